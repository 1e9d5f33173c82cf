// Repair of the dead samples of one row of the mosaic, kept as its halves.
//
// Reads and writes: values 1 to 1670 of each half in place (columns 2 to
//         3341), reading values 0 to 1671 (columns 0 to 3343); the margins
//         are neither read nor written, and no other row is touched, so rows
//         can be repaired in any order. A red row (R G R G ...) and a blue
//         row (G B G B ...) are repaired alike: each half holds one colour.
// Does:   a dead sample is one that reads exactly 0. Every dead sample in
//         columns 2 to 3341 is replaced by the mean, rounded down, of the
//         samples two columns to its left and two to its right, which are
//         the values next to it in its half. One pass from left to right:
//         the left neighbour already holds its own replacement, the right
//         one still its unpacked value, so a run of dead samples decays
//         towards 0 and then climbs to its live right end. Columns 0, 1,
//         3342 and 3343 are never replaced and serve as neighbours with
//         their unpacked values.
// Returns: how many samples it replaced at even and at odd columns; a
//         replacement that comes out 0 still counts once.
// Checks: nothing; allocates nothing; prints nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

struct RowCounts {
    int even = 0;  // repairs at even columns
    int odd = 0;   // repairs at odd columns
};

RowCounts RepairHalvesPlain(MosaicRow& halves);

// AVX2; only on a processor that has AVX2.
RowCounts RepairHalvesAvx2(MosaicRow& halves);

}  // namespace rawrgb
