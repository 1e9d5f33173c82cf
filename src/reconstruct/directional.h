// The directional demosaic, as five row stages: green is interpolated along
// the row or the column (or both), whichever the colour differences around
// the site say is smoother; the choice refines green once; then R and B
// follow from colour differences to the refined green.
//
// Planes, each a row of half rows (reconstruct/mosaic.h); a red row is an
// even row of the filter (R G R G ...), a blue row an odd one. M is a site's
// repaired sample and C a site's own colour where it is R or B (a "C site");
// W, E, N, S are the sites one column left, right, one row up, down (WW ...
// two away). Every quantity below is defined at every site (y, x) of the
// mosaic taken as mirrored about its first and last rows and columns, the
// edge not repeated: row -k is row k, row 2483 + k is row 2483 - k, column
// -k is column k, column 3343 + k is column 3343 - k; so the colour of a
// mirrored site follows from its row and column as inside, and each stage
// near the border is computed from the mirrored mosaic, not mirrored
// itself. A finished pixel reads the mosaic at most 8 rows and 8 columns
// away. Sums are in 32 bits; >> is the floor of the division (for
// negative values too); clamp(v) is v limited to 0 ... 65535.
//   Eh, Ev   4 x the green estimate along the row / column at a C site, or
//            of the row's / column's other colour at a G site:
//              Eh = 2(W + E) + 2 M - WW - EE   (Ev the same turned:
//              2(N + S) + 2 M - NN - SS)
//   Dh, Dv   4 x (C - G) by that estimate, at every site: 4M - Eh at a C
//            site, Eh - 4M at a G site (Dv the same with Ev).
//   Hh       at (y, x): sum of |Dh(y, x + k) - Dh(y, x + k + 2)| for
//            k = -3 ... 1, in the row
//   Hv       at (y, x): sum of |Dv(y, c) - Dv(y + 2, c)| over the columns
//            c = x - 2 ... x + 2
//   decision at a C site (y, x), with ch the sum of Hh(y + j, x) for
//            j = -2 ... 2 and cv the sum of Hv(y + j, x) for j = -3 ... 1
//            (both in the site's own column): along the row when
//            3 ch < 2 cv, along the column when 3 cv < 2 ch, else both.
//   G        at a C site clamp((Eh + 2) >> 2), clamp((Ev + 2) >> 2) or
//            clamp((Eh + Ev + 4) >> 3) as decided; at a G site its sample.
//   G'       at a C site clamp(M - ((Kh + 2) >> 2)), clamp(M - ((Kv + 2) >> 2))
//            or clamp(M - ((Kh + Kv + 4) >> 3)) as decided, where, with
//            d = M - G at C sites (G clamped), Kh = d(y, x - 2) + 2 d(y, x) +
//            d(y, x + 2) and Kv = d(y - 2, x) + 2 d(y, x) + d(y + 2, x); at a
//            G site its sample.
//   output   with d' = M - G' at C sites: at a C site its sample, G', and as
//            the third colour clamp(G' + ((d'NW + d'NE + d'SW + d'SE + 2) >> 2));
//            at a G site its sample, as the colour of its row
//            clamp(M + ((d'W + d'E + 1) >> 1)), as the colour of its column
//            clamp(M + ((d'N + d'S + 1) >> 1)). So each mean of d' rounds
//            half up, and every value that is stored is clamped to
//            0 ... 65535.
// Each stage computes the sites (pairs p of the half rows) that the next
// needs, into the margins: the ranges below.
// Checks: nothing; allocates nothing.
#pragma once

#include <cstdint>

#include "reconstruct/mosaic.h"
#include "sensor.h"

namespace rawrgb {

using WideRow = HalfRows<std::int32_t>;
using ChoiceRow = HalfRows<std::uint8_t>;

// Stage 1, at row y: Hh of row y and Dv of row y, from the mosaic rows
// y - 2 ... y + 2. Hh for p in [-5, 1677), Dv for p in [-8, 1680).
using EstimateStage = void (*)(const MosaicRow* const rows[5], WideRow& hh, WideRow& dv);
// Stage 2, at row y: Hv of row y from Dv of rows y and y + 2, p in [-7, 1679).
using VerticalStage = void (*)(const WideRow& dv, const WideRow& dv_below2, WideRow& hv);
// Stage 3, at row y: the decision and G, p in [-5, 1677), from Hh of rows
// y - 2 ... y + 2, Hv of rows y - 3 ... y + 1 and the mosaic rows y - 2 ... y + 2.
using GreenStage = void (*)(const WideRow* const hh[5], const WideRow* const hv[5],
                            const MosaicRow* const rows[5], ChoiceRow& choice, MosaicRow& green);
// Stage 4, at row y: G', p in [-4, 1676), from G and the mosaic of rows
// y - 2 ... y + 2 and the decision of row y.
using RefineStage = void (*)(const MosaicRow* const green[5], const ChoiceRow& choice,
                             const MosaicRow* const rows[5], MosaicRow& refined);
// Stage 5, at row y: the finished row, from G' and the mosaic of rows
// y - 1 ... y + 1.
using FinishStage = void (*)(const MosaicRow* const refined[3], const MosaicRow* const rows[3], PixelRow& out);

// The directional method's kernel table: its five stages.
struct DirectionalKernels {
    EstimateStage estimate[2];
    VerticalStage vertical;
    GreenStage green[2];
    RefineStage refine[2];
    FinishStage finish[2];
};

void EstimateRedRowPlain(const MosaicRow* const rows[5], WideRow& hh, WideRow& dv);
void EstimateBlueRowPlain(const MosaicRow* const rows[5], WideRow& hh, WideRow& dv);
void VerticalRowPlain(const WideRow& dv, const WideRow& dv_below2, WideRow& hv);
void GreenRedRowPlain(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const rows[5],
                      ChoiceRow& choice, MosaicRow& green);
void GreenBlueRowPlain(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const rows[5],
                       ChoiceRow& choice, MosaicRow& green);
void RefineRedRowPlain(const MosaicRow* const green[5], const ChoiceRow& choice, const MosaicRow* const rows[5],
                       MosaicRow& refined);
void RefineBlueRowPlain(const MosaicRow* const green[5], const ChoiceRow& choice, const MosaicRow* const rows[5],
                        MosaicRow& refined);
void FinishRedRowPlain(const MosaicRow* const refined[3], const MosaicRow* const rows[3], PixelRow& out);
void FinishBlueRowPlain(const MosaicRow* const refined[3], const MosaicRow* const rows[3], PixelRow& out);

// AVX2; only on a processor that has AVX2.
void EstimateRedRowAvx2(const MosaicRow* const rows[5], WideRow& hh, WideRow& dv);
void EstimateBlueRowAvx2(const MosaicRow* const rows[5], WideRow& hh, WideRow& dv);
void VerticalRowAvx2(const WideRow& dv, const WideRow& dv_below2, WideRow& hv);
void GreenRedRowAvx2(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const rows[5],
                     ChoiceRow& choice, MosaicRow& green);
void GreenBlueRowAvx2(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const rows[5],
                      ChoiceRow& choice, MosaicRow& green);
void RefineRedRowAvx2(const MosaicRow* const green[5], const ChoiceRow& choice, const MosaicRow* const rows[5],
                      MosaicRow& refined);
void RefineBlueRowAvx2(const MosaicRow* const green[5], const ChoiceRow& choice, const MosaicRow* const rows[5],
                       MosaicRow& refined);
void FinishRedRowAvx2(const MosaicRow* const refined[3], const MosaicRow* const rows[3], PixelRow& out);
void FinishBlueRowAvx2(const MosaicRow* const refined[3], const MosaicRow* const rows[3], PixelRow& out);

}  // namespace rawrgb
