// Bilinear interpolation from repaired rows of samples kept as halves,
// straight into finished rows of pixels: the converter's demosaic in one
// pass, each finished row written once.
//
// Reads:  the repaired samples of the rows above, at and below the row, as
//         two halves each (a red row is an even row of the filter, R G R G
//         ..., a blue row an odd one, G B G B ...); values 0 to 1671 of each
//         half, never the margins.
// Writes: every channel of every pixel of the finished row: its own channel
//         is its sample; of the two others, at an interior column (1 to
//         3342), the one in the row's other columns is the mean of the left
//         and right neighbours (at a G site) or of the four orthogonal ones
//         (G at an R or B site), the one in the rows above and below the mean
//         of those two (at a G site) or of the four diagonal ones (at an R or
//         B site), each rounded down; at columns 0 and 3343 both are 0.
//         These are the values the interpolation of placed rows
//         (interpolate.h) gives.
// Edge rows (the first and the last of the image, which have no row above
//         or below): own channels only, the two others 0.
// Checks: nothing; allocates nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

void BilinearRedRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);
void BilinearBlueRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);

// AVX2; only on a processor that has AVX2.
void BilinearRedRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);
void BilinearBlueRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);

// The first and the last row: every table takes these two.
void EdgeRedRow(const MosaicRow& row, PixelRow& out);
void EdgeBlueRow(const MosaicRow& row, PixelRow& out);

}  // namespace rawrgb
