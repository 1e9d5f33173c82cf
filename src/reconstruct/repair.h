// Repair of the dead samples of one row.
//
// A red row is an even row of the filter (R G R G ...), a blue row an odd
// one (G B G B ...).
//
// Reads and writes: own channels of the row only, in place. The other
//         channels are neither read nor written; no other row is touched, so
//         rows can be repaired in any order.
// Does:   a dead sample is an own channel that reads exactly 0. Every dead
//         sample in columns 2 to 3341 is replaced by the mean, rounded down,
//         of the same channel two columns to its left and two to its right.
//         One pass from left to right: the left neighbour already holds its
//         own replacement, the right one still its placed value, so a run of
//         dead samples decays towards 0 and then climbs to its live right
//         end. Columns 0, 1, 3342 and 3343 are never replaced and serve as
//         neighbours with their placed values.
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

RowCounts RepairRedRowPlain(PixelRow& row);
RowCounts RepairBlueRowPlain(PixelRow& row);

// AVX2; only on a processor that has AVX2.
RowCounts RepairRedRowAvx2(PixelRow& row);
RowCounts RepairBlueRowAvx2(PixelRow& row);

// The same repair of a row of samples kept as its two halves (a red and a
// blue row alike): in each half the same-colour neighbours two columns away
// are the values next to it, and every value from 1 to 1670 is tested, the
// columns 2 to 3341. Only those values are read and written; the margins
// are not.
RowCounts RepairHalvesPlain(MosaicRow& halves);
RowCounts RepairHalvesAvx2(MosaicRow& halves);

}  // namespace rawrgb
