/*
 * Turns windows of mosaic rows into finished pixels through stages chained only by the rows they
 * are handed, with no state kept between calls. Finishing row y needs Refine up to row y + 1,
 * hence Green up to y + 3, Vertical up to y + 4 and Estimate up to y + 6, which reads the mosaic
 * down to y + 8; a caller must run the stages in that staggered order. The parity parameter is the
 * half holding the row's C sites, 0 in a red row and 1 in a blue one. The plain and AVX2 entry
 * points instantiate the same templates.
 */
#include "reconstruct/directional.h"


namespace rawrgb {
namespace {

using std::int32_t;
using std::uint16_t;
using std::uint8_t;

// The ranges of pairs each stage fills (see the header).
constexpr int kDhFrom = -7, kDhTo = kPairs + 7;
// One pair shorter than Dh on the right, because each gradient also reads pair p + 1.
constexpr int kGhFrom = -7, kGhTo = kPairs + 6;
// RowSums reaches from pair p - 2 to p + 1 once both halves are counted: pair -5 reads Gh at -7,
// and the last pair, kPairs + 4, reads kPairs + 5, exactly the ends of Gh's range.
constexpr int kHhFrom = -5, kHhTo = kPairs + 5;
// Dv reads only its own column, so it can fill the margins completely; ColumnSums then uses up one
// pair on each side.
constexpr int kDvFrom = -kHalfMargin, kDvTo = kPairs + kHalfMargin;
constexpr int kHvFrom = -7, kHvTo = kPairs + 7;
// Refine reads one pair to either side, so this range must stay at least one pair wider at both
// ends than Refine's.
constexpr int kGreenFrom = -5, kGreenTo = kPairs + 5;
constexpr int kRefineFrom = -4, kRefineTo = kPairs + 4;

// Negating the lowest int32_t would overflow, but the differences passed here come from 16-bit
// samples and stay within 524280 of zero.
RAWRGB_BODY int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The choice of direction at a C site.
constexpr uint8_t kAlongRow = 0, kBoth = 1, kAlongColumn = 2;

// Dh of the half kQ of the row, and its Dv; kColour: whether the half holds
// the row's C sites.
template <int kQ, bool kColour>
RAWRGB_BODY void EstimateHalf(const MosaicRow* const rows[5], WideRow& dh, WideRow& dv) {
    const uint16_t *m = rows[2]->at(kQ), *w1 = Shifted<kQ, -1>(*rows[2]), *e1 = Shifted<kQ, 1>(*rows[2]),
                   *w2 = Shifted<kQ, -2>(*rows[2]), *e2 = Shifted<kQ, 2>(*rows[2]);
    const uint16_t *n1 = rows[1]->at(kQ), *s1 = rows[3]->at(kQ), *n2 = rows[0]->at(kQ), *s2 = rows[4]->at(kQ);
    // The __restrict pointers promise that the outputs overlap neither each other nor the rows
    // read, so dh and dv must be separate rows.
    int32_t* __restrict h = dh.at(kQ);
    int32_t* __restrict v = dv.at(kQ);
    for (int p = kDhFrom; p < kDhTo; ++p) {
        const int32_t e = 2 * (w1[p] + e1[p]) + 2 * m[p] - w2[p] - e2[p];
        // Both halves end up holding the same quantity. With C = 100 and G = 120 throughout, a C
        // site has e = 480 and gives 400 - 480 = -80; a G site has e = 400 and gives 400 - 480 =
        // -80 too.
        h[p] = kColour ? 4 * m[p] - e : e - 4 * m[p];
    }
    for (int p = kDvFrom; p < kDvTo; ++p) {
        const int32_t e = 2 * (n1[p] + s1[p]) + 2 * m[p] - n2[p] - s2[p];
        v[p] = kColour ? 4 * m[p] - e : e - 4 * m[p];
    }
}

template <int kQ>
RAWRGB_BODY void RowGradients(const WideRow& dh, WideRow& gh) {
    const int32_t* d = dh.at(kQ);
    int32_t* __restrict g = gh.at(kQ);
    // Pair p + 1 of the same half is two columns to the right, so a site is compared with one of
    // its own kind.
    for (int p = kGhFrom; p < kGhTo; ++p) g[p] = Abs(d[p] - d[p + 1]);
}

// The offsets -3 to 1 look lopsided, but each gradient already spans two columns, so the sum
// covers Dh from x - 3 to x + 3, centred on the site.
template <int kQ>
RAWRGB_BODY void RowSums(const WideRow& gh, WideRow& hh) {
    const int32_t *a = Shifted<kQ, -3>(gh), *b = Shifted<kQ, -2>(gh), *c = Shifted<kQ, -1>(gh),
                  *d = Shifted<kQ, 0>(gh), *e = Shifted<kQ, 1>(gh);
    int32_t* __restrict h = hh.at(kQ);
    for (int p = kHhFrom; p < kHhTo; ++p) h[p] = a[p] + b[p] + c[p] + d[p] + e[p];
}

template <int kParity>
RAWRGB_BODY void Estimate(const MosaicRow* const rows[5], WideRow& hh, WideRow& dv) {
    WideRow dh, gh;
    EstimateHalf<0, kParity == 0>(rows, dh, dv);
    EstimateHalf<1, kParity == 1>(rows, dh, dv);
    // Both halves of each plane must be complete before the next step, since RowSums mixes
    // gradients from even and odd columns.
    RowGradients<0>(dh, gh);
    RowGradients<1>(dh, gh);
    RowSums<0>(gh, hh);
    RowSums<1>(gh, hh);
}

template <int kQ>
RAWRGB_BODY void VerticalHalf(const WideRow& dv, const WideRow& dv_below2, WideRow& gv) {
    const int32_t *a = dv.at(kQ), *b = dv_below2.at(kQ);
    int32_t* __restrict g = gv.at(kQ);
    for (int p = kDvFrom; p < kDvTo; ++p) g[p] = Abs(a[p] - b[p]);
}

template <int kQ>
RAWRGB_BODY void ColumnSums(const WideRow& gv, WideRow& hv) {
    const int32_t *a = Shifted<kQ, -2>(gv), *b = Shifted<kQ, -1>(gv), *c = Shifted<kQ, 0>(gv),
                  *d = Shifted<kQ, 1>(gv), *e = Shifted<kQ, 2>(gv);
    int32_t* __restrict h = hv.at(kQ);
    for (int p = kHvFrom; p < kHvTo; ++p) h[p] = a[p] + b[p] + c[p] + d[p] + e[p];
}

// No parity is needed: rows y and y + 2 have the same filter pattern, and both halves get the same
// treatment. Both halves of gv must be filled before either sum, as ColumnSums reads across them.
RAWRGB_BODY void Vertical(const WideRow& dv, const WideRow& dv_below2, WideRow& hv) {
    WideRow gv;
    VerticalHalf<0>(dv, dv_below2, gv);
    VerticalHalf<1>(dv, dv_below2, gv);
    ColumnSums<0>(gv, hv);
    ColumnSums<1>(gv, hv);
}

template <int kParity>
RAWRGB_BODY void Green(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const rows[5],
                       ChoiceRow& choice, MosaicRow& green) {
    constexpr int kC = kParity, kG = 1 - kParity;
    {
        const uint16_t* m = rows[2]->at(kG);
        uint16_t* __restrict g = green.at(kG);
        for (int p = kGreenFrom; p < kGreenTo; ++p) g[p] = m[p];
    }
    const int32_t *h0 = hh[0]->at(kC), *h1 = hh[1]->at(kC), *h2 = hh[2]->at(kC), *h3 = hh[3]->at(kC),
                  *h4 = hh[4]->at(kC);
    const int32_t *v0 = hv[0]->at(kC), *v1 = hv[1]->at(kC), *v2 = hv[2]->at(kC), *v3 = hv[3]->at(kC),
                  *v4 = hv[4]->at(kC);
    const uint16_t *m = rows[2]->at(kC), *w1 = Shifted<kC, -1>(*rows[2]), *e1 = Shifted<kC, 1>(*rows[2]),
                   *w2 = Shifted<kC, -2>(*rows[2]), *e2 = Shifted<kC, 2>(*rows[2]);
    const uint16_t *n1 = rows[1]->at(kC), *s1 = rows[3]->at(kC), *n2 = rows[0]->at(kC), *s2 = rows[4]->at(kC);
    uint8_t* __restrict c = choice.at(kC);
    uint16_t* __restrict g = green.at(kC);
    for (int p = kGreenFrom; p < kGreenTo; ++p) {
        // Sums of 25 gradients each; even tripled, they stay below 40 million, well inside 32
        // bits.
        const int32_t ch = h0[p] + h1[p] + h2[p] + h3[p] + h4[p];
        // The five Hv rows start at y - 3, not y - 2, because each already compares its row with
        // the one two below; together they span Dv from y - 3 to y + 3, centred on y.
        const int32_t cv = v0[p] + v1[p] + v2[p] + v3[p] + v4[p];
        const int32_t eh = 2 * (w1[p] + e1[p]) + 2 * m[p] - w2[p] - e2[p];
        const int32_t ev = 2 * (n1[p] + s1[p]) + 2 * m[p] - n2[p] - s2[p];
        // A direction wins only if the other sum is more than one and a half times its own: 100
        // against 160 gives 300 < 320 and picks the row, while 100 against 150 gives 300 < 300 and
        // falls to both, as do two zero sums. The sums are never negative, so the two tests cannot
        // both hold.
        const bool row = 3 * ch < 2 * cv, column = 3 * cv < 2 * ch;
        c[p] = row ? kAlongRow : (column ? kAlongColumn : kBoth);
        // The correction terms can push an estimate out of range, so it is clamped: M = 10 with W
        // = E = 0 and WW = EE = 100 gives eh = -180, which becomes 0.
        g[p] = Clamp16(row ? Scaled<2>(eh) : (column ? Scaled<2>(ev) : Scaled<3>(eh + ev)));
    }
}

template <int kParity>
RAWRGB_BODY void Refine(const MosaicRow* const green[5], const ChoiceRow& choice, const MosaicRow* const rows[5],
                        MosaicRow& refined) {
    constexpr int kC = kParity, kG = 1 - kParity;
    {
        const uint16_t* m = rows[2]->at(kG);
        uint16_t* __restrict g = refined.at(kG);
        for (int p = kRefineFrom; p < kRefineTo; ++p) g[p] = m[p];
    }
    const uint16_t *m = rows[2]->at(kC), *g = green[2]->at(kC);
    const uint16_t *mn = rows[0]->at(kC), *gn = green[0]->at(kC), *ms = rows[4]->at(kC), *gs = green[4]->at(kC);
    const uint8_t* c = choice.at(kC);
    // Must not be the row g points to: kh reads the unrefined green of pair p - 1, which writing
    // in place would already have replaced.
    uint16_t* __restrict out = refined.at(kC);
    for (int p = kRefineFrom; p < kRefineTo; ++p) {
        const int32_t d = m[p] - g[p];
        // Pairs p - 1 and p + 1 are the nearest sites of the same colour in the row, two columns
        // away.
        const int32_t kh = (m[p - 1] - g[p - 1]) + 2 * d + (m[p + 1] - g[p + 1]);
        // Rows y - 2 and y + 2 carry the same colour in this column; the rows between hold G here,
        // so they are not read.
        const int32_t kv = (mn[p] - gn[p]) + 2 * d + (ms[p] - gs[p]);
        const int32_t k = c[p] == kAlongRow ? Scaled<2>(kh) : (c[p] == kAlongColumn ? Scaled<2>(kv) : Scaled<3>(kh + kv));
        // Differences of 8, 12 and 8 give kh = 40 and k = 10, so a sample of 100 gets green 90
        // where the first estimate was 88.
        out[p] = Clamp16(m[p] - k);
    }
}

// d = M - G' of a half, as a run over p.
struct Differences {
    // Borrowed pointers: nothing is computed until an index is asked for, so both rows must stay
    // alive and unchanged while this is in use.
    const uint16_t *m, *g;
    RAWRGB_BODY int32_t operator[](int p) const { return m[p] - g[p]; }
};

// Both planes are shifted alike, so sample and green belong to one site. The refined row comes
// first in the arguments but second in the result.
template <int kQ, int kDx>
RAWRGB_BODY Differences D(const MosaicRow& refined, const MosaicRow& row) {
    return {Shifted<kQ, kDx>(row), Shifted<kQ, kDx>(refined)};
}

template <int kParity>
RAWRGB_BODY void Finish(const MosaicRow* const refined[3], const MosaicRow* const rows[3], Pixel* __restrict out) {
    constexpr int kC = kParity, kG = 1 - kParity;
    // C sites: own, G', and the third colour from the diagonals.
    const uint16_t *mc = rows[1]->at(kC), *gc = refined[1]->at(kC);
    // The adjacent rows have the opposite parity, so their C sites lie in the other half, diagonal
    // to this row's, and carry the third colour.
    const Differences nw = D<kC, -1>(*refined[0], *rows[0]), ne = D<kC, 1>(*refined[0], *rows[0]),
                      sw = D<kC, -1>(*refined[2], *rows[2]), se = D<kC, 1>(*refined[2], *rows[2]);
    // G sites: the row's colour from left and right, the column's from above
    // and below.
    const uint16_t* mg = rows[1]->at(kG);
    // The left and right neighbours are this row's own C sites; those above and below are the C
    // sites of the opposite-parity rows, which hold the other colour.
    const Differences w = D<kG, -1>(*refined[1], *rows[1]), e = D<kG, 1>(*refined[1], *rows[1]),
                      n = D<kG, 0>(*refined[0], *rows[0]), s = D<kG, 0>(*refined[2], *rows[2]);
    for (int p = 0; p < kPairs; ++p) {
        FinishedPair v;
        v.own = mc[p], v.green_at_colour = gc[p];
        // Adding a mean colour difference to green gives the colour back: green 90 with
        // differences 10, 12, 9 and 11 gives (42 + 2) >> 2 = 11, so 101.
        v.third = Clamp16(gc[p] + Scaled<2>(nw[p] + ne[p] + sw[p] + se[p]));
        v.green = mg[p];
        // Here green is the measured sample, not an estimate: 90 with differences 10 and 13 gives
        // (23 + 1) >> 1 = 12, so 102.
        v.row_colour = Clamp16(mg[p] + Scaled<1>(w[p] + e[p]));
        v.column_colour = Clamp16(mg[p] + Scaled<1>(n[p] + s[p]));
        PutPair<kC>(out, p, v);
    }
}

}  // namespace

// The stages by parity, plain and AVX2, from the same bodies.
void EstimateRedRowPlain(const MosaicRow* const r[5], WideRow& hh, WideRow& dv) {
    Estimate<0>(r, hh, dv);
}
void EstimateBlueRowPlain(const MosaicRow* const r[5], WideRow& hh, WideRow& dv) {
    Estimate<1>(r, hh, dv);
}
void VerticalRowPlain(const WideRow& a, const WideRow& b, WideRow& hv) {
    Vertical(a, b, hv);
}
void GreenRedRowPlain(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const r[5],
                      ChoiceRow& c, MosaicRow& g) {
    Green<0>(hh, hv, r, c, g);
}
void GreenBlueRowPlain(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const r[5],
                       ChoiceRow& c, MosaicRow& g) {
    Green<1>(hh, hv, r, c, g);
}
void RefineRedRowPlain(const MosaicRow* const g[5], const ChoiceRow& c, const MosaicRow* const r[5],
                       MosaicRow& o) {
    Refine<0>(g, c, r, o);
}
void RefineBlueRowPlain(const MosaicRow* const g[5], const ChoiceRow& c, const MosaicRow* const r[5],
                        MosaicRow& o) {
    Refine<1>(g, c, r, o);
}
void FinishRedRowPlain(const MosaicRow* const g[3], const MosaicRow* const r[3], PixelRow& out) {
    Finish<0>(g, r, out);
}
void FinishBlueRowPlain(const MosaicRow* const g[3], const MosaicRow* const r[3], PixelRow& out) {
    Finish<1>(g, r, out);
}

// The arithmetic is all integer, so these entry points give the same values as the plain ones.
RAWRGB_AVX2 void EstimateRedRowAvx2(const MosaicRow* const r[5], WideRow& hh, WideRow& dv) {
    Estimate<0>(r, hh, dv);
}
RAWRGB_AVX2 void EstimateBlueRowAvx2(const MosaicRow* const r[5], WideRow& hh, WideRow& dv) {
    Estimate<1>(r, hh, dv);
}
RAWRGB_AVX2 void VerticalRowAvx2(const WideRow& a, const WideRow& b, WideRow& hv) {
    Vertical(a, b, hv);
}
RAWRGB_AVX2 void GreenRedRowAvx2(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const r[5],
                                 ChoiceRow& c, MosaicRow& g) {
    Green<0>(hh, hv, r, c, g);
}
RAWRGB_AVX2 void GreenBlueRowAvx2(const WideRow* const hh[5], const WideRow* const hv[5], const MosaicRow* const r[5],
                                  ChoiceRow& c, MosaicRow& g) {
    Green<1>(hh, hv, r, c, g);
}
RAWRGB_AVX2 void RefineRedRowAvx2(const MosaicRow* const g[5], const ChoiceRow& c, const MosaicRow* const r[5],
                                  MosaicRow& o) {
    Refine<0>(g, c, r, o);
}
RAWRGB_AVX2 void RefineBlueRowAvx2(const MosaicRow* const g[5], const ChoiceRow& c, const MosaicRow* const r[5],
                                   MosaicRow& o) {
    Refine<1>(g, c, r, o);
}
RAWRGB_AVX2 void FinishRedRowAvx2(const MosaicRow* const g[3], const MosaicRow* const r[3], PixelRow& out) {
    Finish<0>(g, r, out);
}
RAWRGB_AVX2 void FinishBlueRowAvx2(const MosaicRow* const g[3], const MosaicRow* const r[3], PixelRow& out) {
    Finish<1>(g, r, out);
}
}  // namespace rawrgb
