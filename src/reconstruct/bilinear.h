// Bilinear interpolation from repaired rows of samples kept as halves,
// straight into finished rows of pixels: the converter's demosaic, each
// finished row written once.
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
//         B site), each rounded down (the same 16-bit steps as means.h's
//         MeanOf2 and MeanOf4); at columns 0 and 3343 both are 0. So each
//         missing channel of an interior pixel is the mean of the pixels of
//         that colour among its eight neighbours.
// Edge rows (the first and the last of the image, which have no row above
//         or below): own channels only, the two others 0.
// Checks: nothing; allocates nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

// Bilinear's kernel table: interior rows, and the first and last row.
struct BilinearKernels {
    void (*row[2])(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);
    void (*edge[2])(const MosaicRow& row, PixelRow& out);
};

void BilinearRedRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);
void BilinearBlueRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);

// AVX2; only on a processor that has AVX2.
void BilinearRedRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);
void BilinearBlueRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);

// The first and the last row: every table takes these two.
void EdgeRedRow(const MosaicRow& row, PixelRow& out);
void EdgeBlueRow(const MosaicRow& row, PixelRow& out);

}  // namespace rawrgb
