// Gradient-corrected linear interpolation of one row: each missing channel
// is the bilinear estimate from its nearest samples, corrected by the
// Laplacian of the site's own colour (the published 5 x 5 filters).
//
// Reads:  `rows[0]` to `rows[4]`, the mosaic rows two above to two below
//         the row, margins included; the row is red (even) or blue (odd).
// Writes: all three channels of every pixel of the row, columns 0 to 3343:
//         the own channel is the site's repaired sample. The image is taken
//         as mirrored about its first and last rows and columns, the edge
//         itself not repeated: row -k is row k and row 2483 + k is row
//         2483 - k, column -k is column k and column 3343 + k is column
//         3343 - k (k = 1, 2), so a mirrored site has the colour its row
//         and column give as inside, and the border pixels are filled as
//         any other.
// Does:   with M(y, x) the repaired sample at row y, column x, C the site's
//         colour, T the third colour, and N, S, W, E the sites one row up,
//         one down, one column left, one right (NN ... two away; NW ... the
//         diagonals); every sum in 32 bits, of the samples as they are (0 to
//         65472):
//           L = 4M - (NN + SS + WW + EE)        (the site's own colour)
//           at a C site (R or B):  G = (2(N + S + W + E) + L) / 8
//                                  T = (4(NW + NE + SW + SE) + 3L) / 16
//               i.e. (4C + 2(GN+GS+GW+GE) - (CNN+CSS+CWW+CEE)) / 8 and
//               (12C + 4(T of the diagonals) - 3(CNN+CSS+CWW+CEE)) / 16
//           at a G site, with D = 10M - 2(NW + NE + SW + SE):
//             the colour of its row (left and right):
//                 (D + 8(W + E) - 2(WW + EE) + (NN + SS)) / 16
//             the colour of its column (above and below):
//                 (D + 8(N + S) - 2(NN + SS) + (WW + EE)) / 16
//         Each "s / 2^k" is rounded half up, for negative sums too: the
//         floor of (s + 2^(k-1)) / 2^k; the result is then clamped to 0 ...
//         65535 (reconstruct/mosaic.h's Scaled and Clamp16).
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
