// Gradient-corrected linear interpolation of one row: each missing channel
// is the bilinear estimate from its nearest samples, corrected by the
// Laplacian of the site's own colour (the published 5 x 5 filters).
//
// Reads:  `rows[0]` to `rows[4]`, the mosaic rows two above to two below
//         the row, margins included; the row is red (even) or blue (odd).
// Writes: all three channels of every pixel of the row, columns 0 to 3343:
//         the own channel is the site's sample; the image is taken as
//         mirrored about its first and last rows and columns, so the border
//         pixels are filled as any other.
// Does:   with C the site's colour, T the third colour, sums over the
//         5 x 5 window (N, S, W, E one site away, NN ... two away):
//           at a C site:  G = (4C + 2(GN+GS+GW+GE) - (CNN+CSS+CWW+CEE)) / 8
//                         T = (12C + 4(T of the 4 diagonals)
//                              - 3(CNN+CSS+CWW+CEE)) / 16
//           at a G site, the colour of its row (left and right):
//                 (10G + 8(W+E) - 2(GWW+GEE) - 2(G of the diagonals) + GNN+GSS) / 16
//           and the colour of its column (above and below), the same turned.
//         Each rounded half up and clamped (reconstruct/mosaic.h).
// Checks: nothing; allocates nothing.
#pragma once

#include "reconstruct/mosaic.h"
#include "sensor.h"

namespace rawrgb {

// The five rows from two above to two below.
using MosaicWindow = const MosaicRow* const[5];

// Gradient's kernel table.
struct GradientKernels {
    void (*row[2])(MosaicWindow rows, PixelRow& out);
};

void GradientRedRowPlain(MosaicWindow rows, PixelRow& out);
void GradientBlueRowPlain(MosaicWindow rows, PixelRow& out);

// AVX2; only on a processor that has AVX2.
void GradientRedRowAvx2(MosaicWindow rows, PixelRow& out);
void GradientBlueRowAvx2(MosaicWindow rows, PixelRow& out);

}  // namespace rawrgb
