// Repair of dead samples, and the repair report.
//
// Reads and writes: own channels only, in place. The other channels are
//         neither read nor written.
// Does:   a dead sample is an own channel that reads exactly 0. Every dead
//         sample in columns 2 to 3341 of every row is replaced by the mean,
//         rounded down, of the same channel two columns to its left and two
//         to its right. One left-to-right pass per row: the left neighbour
//         already holds its own replacement, the right one still its placed
//         value, so a run of dead samples decays towards 0 and then climbs to
//         its live right end. Columns 0, 1, 3342 and 3343 are never replaced
//         and serve as neighbours with their placed values.
// Prints: four lines on standard output, the number of dead samples found, in
//         total and for R, G (both kinds of G site) and B:
//           "%d pixels remapped\n"
//           "   %d pixels in Red channel\n"
//           "   %d pixels in Green channel\n"
//           "   %d pixels in Blue channel\n"
//         A replacement that comes out 0 still counts once.
// Checks: nothing; allocates nothing.
#pragma once

#include "rawrgb/sensor.h"

namespace rawrgb {

void RepairDeadSamples(RgbFrame& frame);

}  // namespace rawrgb
