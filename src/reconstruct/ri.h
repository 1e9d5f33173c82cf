// The residual-interpolation demosaic ("ri"), as ten row stages: green
// first, from a tentative green fitted along each kind of line and the
// residuals it leaves, the row's and the column's estimates weighted by how
// smooth their colour differences are; then R and B, each from a fit of its
// Laplacian to green's (minimized-Laplacian residual interpolation) and the
// bilinear fill of the residuals.
//
// Units and names. M is a site's repaired sample (16-bit scale); a red row
// is an even row (R G R G ...), a blue row an odd one; C is the colour of a
// row's (or column's) non-green sites. floor(v + 1/2) is "rounded". Windows
// of the fits are clipped to the frame: a sum over a window is over its
// sites inside the frame, and n is how many there are. Every other
// neighbour (x +- 1, x +- 2, y +- 1, y +- 2, and the 5 x 5 gradient sums) is
// taken mirrored about the frame's first and last rows and columns, so the
// colour of a site is kept. Integer sums are 32-bit (their bounds are in
// ri.cpp); the divisions are IEEE double, each of integers that a double
// holds exactly, in the order written here (those by a window's count taken
// as products with its reciprocal, the same integers: ri.cpp).
//
// 1. Green along the rows (and the same turned, along the columns). With
//    N1 = M(x - 1) + M(x + 1) and N2 = M(x - 2) + M(x + 2):
//      guide P2 = 2M at C, N1 at G;   input Q2 = N1 at C, 2M at G;
//      p = P2 >> 6, q = Q2 >> 6.
//    Window: the lines y - 4, y - 2, ..., y + 4 (the same kind of row) by the
//    columns x - 5 ... x + 5 (along the columns: the columns x - 4, x - 2,
//    ..., x + 4 by the rows y - 5 ... y + 5). With sums S over it:
//      a = (n Spq - Sp Sq) / (n Spp - Sp Sp + 4 n n)
//      A = rounded(4096 a), clamped to -32768 ... 32768
//      B = rounded((4096 Sq - A Sp) / (64 n))     (in units of Q2)
//      T = rounded((SA P2 + 4096 SB) / (2048 n))   (SA, SB over the same
//                                                  window: 4 x tentative G)
//      R4 = 4M - T at G sites;
//      D = 8 (G - C):  at C  2T + R4(x - 1) + R4(x + 1) - 8M
//                      at G  2 (2M + N2 - 2 N1)
//    (the tentative G and its residuals filled linearly at C; at G the
//    colour C of the line's Hamilton-Adams estimate).
// 2. Green at C sites. Gh = |Dh(x + 1) - Dh(x - 1)|, Gv = |Dv(y + 1) - Dv(y - 1)|,
//    Sh and Sv their sums over the 5 x 5 window of a site; the directions
//    N, S, E, W have s = Sv(y - 2), Sv(y + 2), Sh(x + 2), Sh(x - 2) and
//    F = Dv(y) + Dv(y - 1) + Dv(y - 2), Dv(y) + Dv(y + 1) + Dv(y + 2),
//        Dh(x) + Dh(x + 1) + Dh(x + 2), Dh(x) + Dh(x - 1) + Dh(x - 2);
//      w = 1 / (s s + 1), num = wN FN + wS FS + wE FE + wW FW (left to right),
//      den = wN + wS + wE + wW, G = rounded(M + num / (24 den)), clamped to
//      0 ... 65535. At G sites G = M.
// 3. R (and B the same). At the R sites, with g = G >> 6, m = M >> 6:
//      Lg = 4 g - g(x - 2) - g(x + 2) - g(y - 2) - g(y + 2), Lm the same of m.
//    Window y - 5 ... y + 5 by x - 5 ... x + 5, sums over its R sites, n
//    their count, at every site:
//      a = Sum(Lg Lm) / (Sum(Lg Lg) + 16)
//      A = rounded(4096 a), clamped to -32768 ... 32768
//      B = rounded((4096 Sum M - A Sum G) / (4096 n))
//      T = rounded((SA G + 4096 SB) / (4096 n'))  (SA, SB over the same
//                                                 window, n' all its sites)
//    The residual r = M - T at R sites; R = T + r at R (that is, M), at
//    other sites T + the mean of r at the nearest R sites: two along the row
//    or the column (sum + 1) >> 1, four diagonal (sum + 2) >> 2; clamped
//    to 0 ... 65535.
//
// The stages, each at a row y: 1 the lines' quantities summed down the
// columns over the fits' windows (from the mosaic rows y - 7 ... y + 6), and
// 2 the green fits from them, summed across; 3 Dh and the tentative green
// along the columns (stage 2 of y - 5 ... y + 5); 4 Dv (stage 3 of y - 1 ...
// y + 1) and the row sums of Gh; 5 the row sums of Gv (stage 4 of y - 1,
// y + 1); 6 green (stages 4 and 5 of y - 4 ... y + 4); 7 the Laplacians'
// products summed down the columns over the colour rows of y - 5 ... y + 5
// (green and the mosaic of y - 8 ... y + 7), and 8 the R and B fits from
// them, summed across; 9 T and the residuals (stage 8 of y - 5 ... y + 5);
// 10 the finished row (stage 9 of y - 1 ... y + 1). Every sum down the
// columns over a window of rows is kept from row to row, the row entering
// added and the one leaving taken away (integers: the same sums as taken
// afresh, which they are where a stage starts). Rows beyond the frame that a
// clipped window would take count for nothing (RiZeroRow()); the mirrored
// ones are the rows they mirror.
//
// Plain and AVX2 give the same bytes: each stage's body is written once and
// compiled twice (reconstruct/mosaic.h), the file with -ffp-contract=off and
// without reassociation, so the vectoriser changes no rounding.
// Checks: nothing; allocates nothing.
#pragma once

#include <cstdint>

#include "reconstruct/directional.h"  // WideRow
#include "reconstruct/mosaic.h"
#include "sensor.h"

namespace rawrgb {

// The averaged fits' row sums of stage 2 (SA, SB), along the rows and along
// the columns.
struct RiFitSums {
    WideRow ah, bh, av, bv;
};

// Stage 8's: SA and SB of R and of B.
struct RiColourFits {
    WideRow ar, br, ab, bb;
};

// Stage 9's: T of R and of B; the residual of the row's colour at its sites.
struct RiTentative {
    WideRow tr, tb, residual;
};

// Stage 1, kept from row to row: the sums of the quantities (p, q, pp, pq)
// along the rows over the lines y - 4 ... y + 4 (step 2), or along
// the columns over the rows y - 5 ... y + 5, at each site (their margins 0):
// window[k] += quantity k of the row entering the window (`enter`: the
// mosaic rows about it, of the table entry's parity) - that of the row
// leaving it (`leave`: of the same parity along the rows, of the other along
// the columns). `enters`, `leaves`: whether each is in the frame (one that
// is not counts for nothing, its rows may be any). `afresh`: the window is
// zeroed first, margins too.
using RiLinesStage = void (*)(const MosaicRow* const enter[3], const MosaicRow* const leave[3], bool enters,
                              bool leaves, bool afresh, WideRow* window);
constexpr int kRiLineQuantities = 4;
// The windows' sums down the columns, kept from row to row: sum += add -
// take, every site of both halves (margins untouched), where add is the row
// entering the window and take the one leaving it (RiZeroRow() for a row
// beyond the frame, or none); and, to start a window afresh, sum = the sum
// of rows[0 ... count - 1]. The sums are integers: a window kept so gives
// what it gives summed afresh.
using RiRunStage = void (*)(const WideRow& add, const WideRow& take, WideRow& sum);
using RiSumStage = void (*)(const WideRow* const rows[], int count, WideRow& sum);
// Stage 2: from stage 1's windows (h along the rows, v along the columns),
// summed across here, how many of their lines or rows are in the frame.
using RiFitStage = void (*)(const WideRow* const h, int line_count, const WideRow* const v, int row_count,
                            RiFitSums& out);
// Stage 3: Dh and the tentative green along the columns (4 T), from the
// windows' sums of stage 2 (ah and bh over the lines, av and bv over the rows).
using RiTentativeStage = void (*)(const WideRow& ah, const WideRow& bh, int line_count, const WideRow& av,
                                  const WideRow& bv, int row_count, const MosaicRow* const m[3], WideRow& dh,
                                  WideRow& tv);
// Stage 4: Dv from tv of rows y - 1 ... y + 1 and the mosaic of y - 2 ... y + 2;
// the row sums of Gh from dh of row y.
using RiVerticalStage = void (*)(const WideRow* const tv[3], const MosaicRow* const m[5], const WideRow& dh,
                                 WideRow& dv, WideRow& gh_sums);
// Stage 5: the row sums of Gv from Dv of rows y - 1 and y + 1.
using RiGradientStage = void (*)(const WideRow& dv_above, const WideRow& dv_below, WideRow& gv_sums);
// Stage 6: green, from gh_sums of y - 2 ... y + 2, gv_sums of y - 4 ... y + 4,
// Dv of y - 2 ... y + 2 and Dh and the mosaic of y.
using RiGreenStage = void (*)(const WideRow* const gh_sums[5], const WideRow* const gv_sums[9],
                              const WideRow* const dv[5], const WideRow& dh, const MosaicRow& m, MosaicRow& green);
// Stage 7, kept from row to row: the sums of the quantities (Lg Lm, Lg Lg,
// M, G) at a colour's sites over its rows in y - 5 ... y + 5, at each site
// (in the colour's half; the other half and the margins 0): window[k] +=
// (or -=, `leaves`) quantity k of a row of the table entry's parity, from
// green and the mosaic of its rows r - 2, r, r + 2. `afresh`: the window is
// zeroed first, margins too.
using RiColourRowStage = void (*)(const MosaicRow* const green[3], const MosaicRow* const m[3], bool leaves,
                                  bool afresh, WideRow* window);
// Stage 8: from stage 7's windows of the red rows and of the blue rows,
// summed across here, how many of their rows are in the frame.
using RiColourFitStage = void (*)(const WideRow* const red, int red_count, const WideRow* const blue, int blue_count,
                                  RiColourFits& out);
// Stage 9: the window's sums of stage 8 over rows y - 5 ... y + 5, how many
// are in the frame; green and the mosaic of y.
using RiTentativeColourStage = void (*)(const RiColourFits& window, int row_count, const MosaicRow& green,
                                        const MosaicRow& m, RiTentative& out);
// Stage 10: stage 9 of rows y - 1 ... y + 1, green and the mosaic of y.
using RiFinishStage = void (*)(const RiTentative* const t[3], const MosaicRow& green, const MosaicRow& m,
                               PixelRow& out);

// The method's kernel table: each stage by the parity of its row.
struct RiKernels {
    RiLinesStage lines[2][2];  // [along the columns][parity]
    RiRunStage run;
    RiSumStage sum;
    RiFitStage fit;
    RiTentativeStage tentative[2];
    RiVerticalStage vertical[2];
    RiGradientStage gradient;
    RiGreenStage green[2];
    RiColourRowStage colour_rows[2];
    RiColourFitStage colour_fit;
    RiTentativeColourStage tentative_colour[2];
    RiFinishStage finish[2];
};

// Zeros: what a clipped window takes for a row beyond the frame.
const WideRow& RiZeroRow();

extern const RiKernels kRiPlainKernels;
// AVX2; only on a processor that has AVX2 (elsewhere a second plain table).
extern const RiKernels kRiAvx2Kernels;

}  // namespace rawrgb
