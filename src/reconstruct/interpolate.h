// Bilinear interpolation of the two channels that a row's colour filter did
// not measure.
//
// A red row is an even row of the filter (R G R G ...), a blue row an odd
// one (G B G B ...). The row must be an interior one (1 to 2482): `above`
// and `below` are the rows next to it.
//
// Reads:  own channels only, of the row and of the rows above and below.
// Writes: the two other channels of the row's interior pixels (columns 1 to
//         3342), in place. Own channels, columns 0 and 3343, and the rows
//         above and below are left as they are.
// Does:   each missing channel is the mean, rounded down, of the nearest
//         samples of that colour:
//           at an R site:        B of the 4 diagonals, G of the 4 orthogonals
//           at a B site:         R of the 4 diagonals, G of the 4 orthogonals
//           at G on a red row:   R of left and right, B of above and below
//           at G on a blue row:  B of left and right, R of above and below
//         No value written is read again, so rows can be filled in any
//         order once their neighbours are repaired.
// Checks: nothing; allocates nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

void InterpolateRedRowPlain(const PixelRow& above, PixelRow& row, const PixelRow& below);
void InterpolateBlueRowPlain(const PixelRow& above, PixelRow& row, const PixelRow& below);

// AVX2; only on a processor that has AVX2.
void InterpolateRedRowAvx2(const PixelRow& above, PixelRow& row, const PixelRow& below);
void InterpolateBlueRowAvx2(const PixelRow& above, PixelRow& row, const PixelRow& below);

}  // namespace rawrgb
