// Bilinear interpolation of the two channels a pixel's colour filter did not
// measure.
//
// Reads:  own channels only, of each interior pixel and its eight neighbours.
// Writes: the two other channels of every interior pixel (rows 1 to 2482,
//         columns 1 to 3342), in place. Own channels and every channel of the
//         border ring are left as they are.
// Does:   each missing channel is the mean, rounded down, of the nearest
//         samples of that colour:
//           at an R site:        B of the 4 diagonals, G of the 4 orthogonals
//           at a B site:         R of the 4 diagonals, G of the 4 orthogonals
//           at G on an R row:    R of left and right, B of above and below
//           at G on a B row:     B of left and right, R of above and below
//         No value written is read again, so the result does not depend on
//         the order of the pass.
// Checks: nothing; allocates nothing.
#pragma once

#include "rawrgb/sensor.h"

namespace rawrgb {

void InterpolateMissingChannels(RgbFrame& frame);

}  // namespace rawrgb
