#include "reconstruct/ri.h"


// Bounds of the 32-bit sums (values 16-bit, p and q 11-bit, Laplacians of
// 10-bit values 13-bit signed): the green fits' Spp and Spq at most
// 55 x 2046^2 < 2^28, Sp and Sq 55 x 2^11; A at most 2^15, SA 55 x 2^15; B
// at most 2^17 + 2^20 = 9 x 2^17, SB 55 x that < 2^27; the colour fits' sums
// of products at most 36 x 4092^2 < 2^30, SA 121 x 2^15, SB 121 x 9 x 2^16 <
// 2^27; D at most 2^21, the gradient sums 25 x 2^22 < 2^27. A window kept
// from row to row holds one row more for a moment (a row enters before one
// leaves): 12/11 of those bounds, still below 2^31. The products with SA
// (SA P2, SA G), A's products with Sp and the fits' second moments are
// taken in double, exactly.

namespace rawrgb {
namespace {

using std::int32_t;
using std::uint16_t;

constexpr int kLastColumn = kSensorWidth - 1;

RAWRGB_BODY int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
RAWRGB_BODY int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
RAWRGB_BODY int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
// floor(v + 1/2), for |v| < 2^31: exact, so the same on every path (the
// vectoriser takes floor as one rounding instruction, since the file is
// built without trapping math).
RAWRGB_BODY int32_t Rounded(double v) { return static_cast<int32_t>(__builtin_floor(v + 0.5)); }
// |4096 a| < 2^31: a green fit's |a| is at most about 2^11 (its covariance
// is 0 where the guide is flat), a colour fit's about 2^13.
RAWRGB_BODY int32_t Slope(double a) {
    return Min(Max(Rounded(4096.0 * a), -32768), 32768);
}

// Sites of the frame's columns in a window centred at column x: the eleven
// x - 5 ... x + 5, the five lines x - 4, x - 2, ..., x + 4, and the columns
// of parity kQc in x - 5 ... x + 5.
RAWRGB_BODY int32_t Across11(int32_t x) { return Min(x + 5, kLastColumn) - Max(x - 5, 0) + 1; }
RAWRGB_BODY int32_t Lines5(int32_t x) { return Min(2, (kLastColumn - x) >> 1) - Max(-2, -(x >> 1)) + 1; }
template <int kQc>
RAWRGB_BODY int32_t ColourColumns(int32_t x) {
    const int32_t lo = Max(0, x - 5), hi = Min(kLastColumn, x + 5);
    return ((hi - kQc) >> 1) - ((lo - 1 - kQc) >> 1);
}

// A quotient rounded, Rounded(x / d), for integers x and d >= 1 with
// |x| < 2^49, without a division: floor((x + d/2 + 1/4) fl(1/d)), from
// c = d/2 + 1/4 and r = fl(1/d) (MakeDivisor). The same integer: x/d + 1/2 is
// k + j/(2d), j in 0 ... 2d - 1; at j = 0 the division and the sum are
// exact (k - 1/2 and k), else the two roundings move the sum by at most
// (2|x| + d) 2^-53 < 1/(2d), never across k or k + 1. And x + c is exact,
// (x + c)/d is k + (2j + 1)/(4d), at least 1/(4d) from either, and its
// product with fl(1/d) within |x + c|/d 2^-52 < 1/(4d) of it.
RAWRGB_BODY int32_t RoundedQuotient(double x, double c, double r) {
    return static_cast<int32_t>(__builtin_floor((x + c) * r));
}

// The margins of a row as mirror images of its first and last 16 sites
// (reconstruct/mosaic.h), or as zeros.
template <typename T>
RAWRGB_BODY void Mirror(HalfRows<T>& row) {
    T* even = row.at(0);
    T* odd = row.at(1);
    for (int j = 1; j <= kHalfMargin; ++j) {
        even[-j] = even[j];
        odd[-j] = odd[j - 1];
        even[kPairs - 1 + j] = even[kPairs - j];
        odd[kPairs - 1 + j] = odd[kPairs - 1 - j];
    }
}

RAWRGB_BODY void ZeroMargins(WideRow& row) {
    for (int q = 0; q < 2; ++q) {
        for (int j = 1; j <= kHalfMargin; ++j) row.at(q)[-j] = 0, row.at(q)[kPairs - 1 + j] = 0;
    }
}

// The sums over the columns x - 5 ... x + 5, of one half's sites from the
// sums of neighbouring pairs u[p] = s[p] + s[p + 1] (the colour fits, their
// sites in one half): of the five sites of x's own half, pairs p - 2 ...
// p + 2, u[p - 2] + u[p] + s[p + 2]; of the six of the other half, pairs
// p - 3 ... p + 2 (x even) or p - 2 ... p + 3 (x odd), three of its u. Of
// both halves' (Sum11Both) from the sums of a column pair, t[p] = s0[p] +
// s1[p] (columns 2p, 2p + 1), and of two, v[p] = t[p] + t[p + 1]: the
// columns 2p - 4 ... 2p + 5 are w = v[p - 2] + v[p] + t[p + 2], at x = 2p
// with s1[p - 3], at x = 2p + 1 with s0[p + 3]. Integers: the same sums in
// another order.
constexpr int kPairMargin = 4;  // u from pair -4 on

// u of half q of in, pairs from - kPairMargin to kPairs + kPairMargin (the
// margins' sites the sums reach are in's margins).
RAWRGB_BODY void PairSums(const WideRow& in, int q, int from, int count, int32_t* __restrict u) {
    const int32_t* s = in.at(q) + from - kPairMargin;
    for (int i = 0; i < count + 2 * kPairMargin; ++i) u[i] = s[i] + s[i + 1];
}

// o0[p], o1[p] = the sums over x - 5 ... x + 5 at pair from + p of halves 0
// and 1, for count (at most kPairs) pairs.
RAWRGB_BODY void Sum11Both(const WideRow& in, int from, int count, int32_t* __restrict o0, int32_t* __restrict o1) {
    const int32_t *s0 = in.at(0) + from, *s1 = in.at(1) + from;
    int32_t t[kPairs + 6], v[kPairs + 4];  // from pairs -3 and -2 on
    for (int i = 0; i < count + 6; ++i) t[i] = s0[i - 3] + s1[i - 3];
    for (int i = 0; i < count + 4; ++i) v[i] = t[i + 1] + t[i + 2];
    for (int p = 0; p < count; ++p) {
        const int32_t w = v[p] + v[p + 2] + t[p + 5];
        o0[p] = s1[p - 3] + w;
        o1[p] = w + s0[p + 3];
    }
}

RAWRGB_BODY void Sum11(const WideRow& in, WideRow& out) {
    Sum11Both(in, 0, kPairs, out.at(0), out.at(1));
}

// out = the sum of in over the columns x - 4, x - 2, ..., x + 4 (both halves).
RAWRGB_BODY void Sum5Lines(const WideRow& in, WideRow& out) {
    for (int q = 0; q < 2; ++q) {
        const int32_t* s = in.at(q);
        int32_t* __restrict o = out.at(q);
        for (int p = 0; p < kPairs; ++p) o[p] = s[p - 2] + s[p - 1] + s[p] + s[p + 1] + s[p + 2];
    }
}

// out = the sum of in over the columns x - 2 ... x + 2 (both halves).
template <int kQ>
RAWRGB_BODY void Sum5Half(const WideRow& in, WideRow& out) {
    const int32_t *a = Shifted<kQ, -2>(in), *b = Shifted<kQ, -1>(in), *c = Shifted<kQ, 0>(in),
                  *d = Shifted<kQ, 1>(in), *e = Shifted<kQ, 2>(in);
    int32_t* __restrict o = out.at(kQ);
    for (int p = 0; p < kPairs; ++p) o[p] = a[p] + b[p] + c[p] + d[p] + e[p];
}

RAWRGB_BODY void Sum5(const WideRow& in, WideRow& out) {
    Sum5Half<0>(in, out);
    Sum5Half<1>(in, out);
}

// ---- The windows' sums down the columns.

RAWRGB_BODY void Run(const WideRow& add, const WideRow& take, WideRow& sum) {
    for (int q = 0; q < 2; ++q) {
        const int32_t *a = add.at(q), *t = take.at(q);
        int32_t* __restrict s = sum.at(q);
        for (int p = 0; p < kPairs; ++p) s[p] = s[p] + a[p] - t[p];
    }
}

RAWRGB_BODY void SumAfresh(const WideRow* const rows[], int count, WideRow& sum) {
    for (int q = 0; q < 2; ++q) {
        int32_t* __restrict s = sum.at(q);
        for (int p = 0; p < kPairs; ++p) s[p] = 0;
        for (int i = 0; i < count; ++i) {
            const int32_t* r = rows[i]->at(q);
            for (int p = 0; p < kPairs; ++p) s[p] += r[p];
        }
    }
}

// ---- Stage 1: the lines' sums.

// p and q of row y (from rows y - 1, y, y + 1, a row of parity kParity)
// along the row or along the column, at the sites of half kQ.
template <int kParity, bool kAlongRow, int kQ>
struct LineRow {
    const uint16_t *m, *a, *b;
    RAWRGB_BODY explicit LineRow(const MosaicRow* const rows[3]) : m(rows[1]->at(kQ)) {
        if constexpr (kAlongRow) {
            a = Shifted<kQ, -1>(*rows[1]), b = Shifted<kQ, 1>(*rows[1]);
        } else {
            a = rows[0]->at(kQ), b = rows[2]->at(kQ);
        }
    }
    // P2 = 2M at the line's colour sites, the neighbours' sum at G; Q2 the
    // other way round.
    RAWRGB_BODY void At(int p, int32_t& small_p, int32_t& small_q) const {
        const int32_t own = 2 * m[p], neighbours = a[p] + b[p];
        small_p = (kQ == kParity ? own : neighbours) >> 6;
        small_q = (kQ == kParity ? neighbours : own) >> 6;
    }
};

// window[k] += quantity k (p, q, pp, pq) of the row entering (rows `enter`,
// parity kParity) - that of the row leaving (rows `leave`, parity kParity
// along the rows, the other along the columns); `enters` and `leaves` (-1
// or 0) say whether each is in the frame (a row that is not counts for
// nothing, its rows any).
template <bool kAlongRow, int kParity, int kQ>
RAWRGB_BODY void SlideHalf(const MosaicRow* const enter[3], const MosaicRow* const leave[3], int32_t enters,
                           int32_t leaves, WideRow* window) {
    constexpr int kLeaving = kAlongRow ? kParity : 1 - kParity;
    const LineRow<kParity, kAlongRow, kQ> in(enter);
    const LineRow<kLeaving, kAlongRow, kQ> out(leave);
    int32_t* __restrict w0 = window[0].at(kQ);
    int32_t* __restrict w1 = window[1].at(kQ);
    int32_t* __restrict w2 = window[2].at(kQ);
    int32_t* __restrict w3 = window[3].at(kQ);
    for (int p = 0; p < kPairs; ++p) {
        int32_t pi, qi, po, qo;
        in.At(p, pi, qi);
        out.At(p, po, qo);
        pi &= enters, qi &= enters, po &= leaves, qo &= leaves;
        w0[p] = w0[p] + pi - po;
        w1[p] = w1[p] + qi - qo;
        w2[p] = w2[p] + pi * pi - po * po;
        w3[p] = w3[p] + pi * qi - po * qo;
    }
}

template <bool kAlongRow, int kParity>
RAWRGB_BODY void SlideLines(const MosaicRow* const enter[3], const MosaicRow* const leave[3], bool enters,
                            bool leaves, bool afresh, WideRow* window) {
    if (afresh) {
        for (int k = 0; k < kRiLineQuantities; ++k) {
            for (int q = 0; q < 2; ++q) {
                int32_t* w = window[k].half[q];
                for (int i = 0; i < kHalfSpan; ++i) w[i] = 0;
            }
        }
    }
    const int32_t e = enters ? -1 : 0, l = leaves ? -1 : 0;
    SlideHalf<kAlongRow, kParity, 0>(enter, leave, e, l, window);
    SlideHalf<kAlongRow, kParity, 1>(enter, leave, e, l, window);
}

// ---- Stage 2: the green fits.

// What a fit divides by, of a window of n sites: n, 4096 n, 4 n n, and c
// and r of RoundedQuotient for d = scale n. The windows' counts, rows x
// columns(2p + q) at pair p of half q, are the same but within 16 columns of
// the frame's edges: a fit takes the inner one at every pair and then its
// first and last eight pairs again with their own.
struct Divisor {
    double n, n4096, nn4, c, r;
};

RAWRGB_BODY Divisor MakeDivisor(int32_t count, double scale) {
    const double n = static_cast<double>(count);
    return {n, 4096.0 * n, 4.0 * n * n, 0.5 * (scale * n) + 0.25, 1.0 / (scale * n)};
}

struct RowDivisors {
    Divisor inner, edge[16];  // edge: pairs 0 ... 7, kPairs - 8 ... kPairs - 1
};

template <class Columns>
RAWRGB_BODY void MakeDivisors(int q, int rows, Columns columns, double scale, RowDivisors& out) {
    out.inner = MakeDivisor(rows * columns(kSensorWidth / 2 + q), scale);
    for (int i = 0; i < 16; ++i) {
        const int p = i < 8 ? i : kPairs - 16 + i;
        out.edge[i] = MakeDivisor(rows * columns(2 * p + q), scale);
    }
}

// A and B of a green fit from its sums (d: scale 64). 4096 cov = 4096 n Spq
// - Sp 4096 Sq, exact, and its quotient by var 4096 times that of cov,
// exactly.
RAWRGB_BODY void GreenFit(const Divisor& d, int32_t sp, int32_t sq, int32_t spp, int32_t spq, int32_t& a_out,
                          int32_t& b_out) {
    const double sq4096 = 4096.0 * sq;
    const double cov4096 = d.n4096 * spq - static_cast<double>(sp) * sq4096;
    const double var = d.n * spp - static_cast<double>(sp) * sp + d.nn4;
    const int32_t a = Min(Max(Rounded(cov4096 / var), -32768), 32768);
    a_out = a;
    b_out = RoundedQuotient(sq4096 - static_cast<double>(a) * sp, d.c, d.r);
}

// The window's sums across, a chunk of pairs at a time, into arrays that
// stay in the first-level cache: over the columns x - 5 ... x + 5 (along
// the rows) or x - 4, x - 2, ..., x + 4 (along the columns).
constexpr int kChunk = 152;
static_assert(kPairs % kChunk == 0 && kChunk % 8 == 0);

// The fit at pair p0 + p for p in a chunk, first with the inner divisor,
// then again at the frame's first and last eight pairs with theirs.
template <int kCount = kChunk, class Fit>
RAWRGB_BODY void FitChunk(const RowDivisors& d, int p0, Fit fit) {
    for (int p = 0; p < kCount; ++p) fit(d.inner, p);
    if (p0 == 0) {
        for (int p = 0; p < 8; ++p) fit(d.edge[p], p);
    }
    if (p0 + kCount == kPairs) {
        for (int p = kCount - 8; p < kCount; ++p) fit(d.edge[p - kCount + 16], p);
    }
}

template <int kQ>
RAWRGB_BODY void Across5Lines(const WideRow& in, int p0, int32_t* __restrict o) {
    const int32_t* s = in.at(kQ) + p0;
    for (int p = 0; p < kChunk; ++p) o[p] = s[p - 2] + s[p - 1] + s[p] + s[p + 1] + s[p + 2];
}

// Along the columns, a half.
template <int kQ>
RAWRGB_BODY void FitHalf(const WideRow* const window, int row_count, WideRow& ta, WideRow& tb) {
    RowDivisors d;
    MakeDivisors(kQ, row_count, Lines5, 64.0, d);
    for (int p0 = 0; p0 < kPairs; p0 += kChunk) {
        int32_t sum[kRiLineQuantities][kChunk];
        for (int k = 0; k < kRiLineQuantities; ++k) Across5Lines<kQ>(window[k], p0, sum[k]);
        int32_t* __restrict a = ta.at(kQ) + p0;
        int32_t* __restrict b = tb.at(kQ) + p0;
        FitChunk(d, p0, [&](const Divisor& e, int p) __attribute__((always_inline)) {
            GreenFit(e, sum[0][p], sum[1][p], sum[2][p], sum[3][p], a[p], b[p]);
        });
    }
}

// Along the rows, both halves a chunk at a time, from the same pair sums.
RAWRGB_BODY void FitAlongRows(const WideRow* const window, int line_count, WideRow& ta, WideRow& tb) {
    RowDivisors d[2];
    for (int q = 0; q < 2; ++q) MakeDivisors(q, line_count, Across11, 64.0, d[q]);
    for (int p0 = 0; p0 < kPairs; p0 += kChunk) {
        int32_t sum[2][kRiLineQuantities][kChunk];
        for (int k = 0; k < kRiLineQuantities; ++k) Sum11Both(window[k], p0, kChunk, sum[0][k], sum[1][k]);
        for (int q = 0; q < 2; ++q) {
            int32_t* __restrict a = ta.at(q) + p0;
            int32_t* __restrict b = tb.at(q) + p0;
            const int32_t(&s)[kRiLineQuantities][kChunk] = sum[q];
            FitChunk(d[q], p0, [&](const Divisor& e, int p) __attribute__((always_inline)) {
                GreenFit(e, s[0][p], s[1][p], s[2][p], s[3][p], a[p], b[p]);
            });
        }
    }
}

RAWRGB_BODY void Fit(const WideRow* const h, int line_count, const WideRow* const v, int row_count, RiFitSums& out) {
    WideRow ta, tb;
    ZeroMargins(ta);
    ZeroMargins(tb);
    FitAlongRows(h, line_count, ta, tb);
    Sum11(ta, out.ah);
    Sum11(tb, out.bh);
    FitHalf<0>(v, row_count, ta, tb);
    FitHalf<1>(v, row_count, ta, tb);
    Sum5Lines(ta, out.av);
    Sum5Lines(tb, out.bv);
}

// ---- Stage 3: Dh, and the tentative green along the columns.

// 4 x the tentative green: rounded((SA P2 + 4096 SB) / (2048 n)), c and r
// Divisors of 2048 n.
RAWRGB_BODY int32_t Tentative4(int32_t sa, int32_t sb, int32_t guide2, double c, double r) {
    return RoundedQuotient(static_cast<double>(sa) * guide2 + 4096.0 * sb, c, r);
}

template <bool kAlongRow>
RAWRGB_BODY void TentativeHalf(const WideRow& window_a, const WideRow& window_b, int row_count,
                               const MosaicRow* const m[3], int q, bool colour, WideRow& t) {
    const int32_t *a = window_a.at(q), *b = window_b.at(q);
    const uint16_t *own = m[1]->at(q), *n = m[0]->at(q), *s = m[2]->at(q);
    const uint16_t *w = q == 0 ? Shifted<0, -1>(*m[1]) : Shifted<1, -1>(*m[1]);
    const uint16_t *e = q == 0 ? Shifted<0, 1>(*m[1]) : Shifted<1, 1>(*m[1]);
    RowDivisors d;
    if constexpr (kAlongRow) {
        MakeDivisors(q, row_count, Across11, 2048.0, d);
    } else {
        MakeDivisors(q, row_count, Lines5, 2048.0, d);
    }
    int32_t* __restrict out = t.at(q);
    FitChunk<kPairs>(d, 0, [&](const Divisor& v, int p) __attribute__((always_inline)) {
        const int32_t neighbours = kAlongRow ? w[p] + e[p] : n[p] + s[p];
        out[p] = Tentative4(a[p], b[p], colour ? 2 * own[p] : neighbours, v.c, v.r);
    });
}

template <int kParity>
RAWRGB_BODY void Tentative(const WideRow& ah, const WideRow& bh, int line_count, const WideRow& av, const WideRow& bv,
                           int row_count, const MosaicRow* const m[3], WideRow& dh, WideRow& tv) {
    constexpr int kC = kParity, kG = 1 - kParity;
    WideRow t;
    TentativeHalf<true>(ah, bh, line_count, m, kC, true, t);
    TentativeHalf<true>(ah, bh, line_count, m, kG, false, t);
    {  // the residual at G sites, 4M - T
        const uint16_t* own = m[1]->at(kG);
        int32_t* __restrict r = t.at(kG);
        for (int p = 0; p < kPairs; ++p) r[p] = 4 * own[p] - r[p];
    }
    Mirror(t);
    {
        const uint16_t* own = m[1]->at(kC);
        const int32_t *tc = t.at(kC), *rw = Shifted<kC, -1>(t), *re = Shifted<kC, 1>(t);
        int32_t* __restrict d = dh.at(kC);
        for (int p = 0; p < kPairs; ++p) d[p] = 2 * tc[p] + rw[p] + re[p] - 8 * own[p];
    }
    {
        const uint16_t *own = m[1]->at(kG), *w1 = Shifted<kG, -1>(*m[1]), *e1 = Shifted<kG, 1>(*m[1]),
                       *w2 = Shifted<kG, -2>(*m[1]), *e2 = Shifted<kG, 2>(*m[1]);
        int32_t* __restrict d = dh.at(kG);
        for (int p = 0; p < kPairs; ++p) d[p] = 2 * (2 * own[p] + w2[p] + e2[p] - 2 * (w1[p] + e1[p]));
    }
    Mirror(dh);
    TentativeHalf<false>(av, bv, row_count, m, kC, true, tv);
    TentativeHalf<false>(av, bv, row_count, m, kG, false, tv);
}

// ---- Stage 4: Dv, and the row sums of Gh.

template <int kParity>
RAWRGB_BODY void Vertical(const WideRow* const tv[3], const MosaicRow* const m[5], const WideRow& dh, WideRow& dv,
                          WideRow& gh_sums) {
    constexpr int kC = kParity, kG = 1 - kParity;
    {
        const uint16_t *own = m[2]->at(kC), *n = m[1]->at(kC), *s = m[3]->at(kC);
        const int32_t *tn = tv[0]->at(kC), *tc = tv[1]->at(kC), *ts = tv[2]->at(kC);
        int32_t* __restrict d = dv.at(kC);
        for (int p = 0; p < kPairs; ++p) {
            d[p] = 2 * tc[p] + (4 * n[p] - tn[p]) + (4 * s[p] - ts[p]) - 8 * own[p];
        }
    }
    {
        const uint16_t *own = m[2]->at(kG), *n1 = m[1]->at(kG), *s1 = m[3]->at(kG), *n2 = m[0]->at(kG),
                       *s2 = m[4]->at(kG);
        int32_t* __restrict d = dv.at(kG);
        for (int p = 0; p < kPairs; ++p) d[p] = 2 * (2 * own[p] + n2[p] + s2[p] - 2 * (n1[p] + s1[p]));
    }
    Mirror(dv);
    WideRow g;
    for (int q = 0; q < 2; ++q) {
        const int32_t *w = q == 0 ? Shifted<0, -1>(dh) : Shifted<1, -1>(dh);
        const int32_t *e = q == 0 ? Shifted<0, 1>(dh) : Shifted<1, 1>(dh);
        int32_t* __restrict o = g.at(q);
        for (int p = 0; p < kPairs; ++p) o[p] = Abs(e[p] - w[p]);
    }
    Mirror(g);
    Sum5(g, gh_sums);
    Mirror(gh_sums);
}

// ---- Stage 5: the row sums of Gv.

RAWRGB_BODY void Gradient(const WideRow& dv_above, const WideRow& dv_below, WideRow& gv_sums) {
    WideRow g;
    for (int q = 0; q < 2; ++q) {
        const int32_t *n = dv_above.at(q), *s = dv_below.at(q);
        int32_t* __restrict o = g.at(q);
        for (int p = 0; p < kPairs; ++p) o[p] = Abs(s[p] - n[p]);
    }
    Mirror(g);
    Sum5(g, gv_sums);
}

// ---- Stage 6: green.

template <int kParity>
RAWRGB_BODY void Green(const WideRow* const gh_sums[5], const WideRow* const gv_sums[9], const WideRow* const dv[5],
                       const WideRow& dh, const MosaicRow& m, MosaicRow& green) {
    constexpr int kC = kParity, kG = 1 - kParity;
    {
        const uint16_t* own = m.at(kG);
        uint16_t* __restrict g = green.at(kG);
        for (int p = 0; p < kPairs; ++p) g[p] = own[p];
    }
    const int32_t *h0 = gh_sums[0]->at(kC), *h1 = gh_sums[1]->at(kC), *h2 = gh_sums[2]->at(kC),
                  *h3 = gh_sums[3]->at(kC), *h4 = gh_sums[4]->at(kC);
    const int32_t* v[9];
    for (int i = 0; i < 9; ++i) v[i] = gv_sums[i]->at(kC);
    const int32_t *d0 = dv[0]->at(kC), *d1 = dv[1]->at(kC), *d2 = dv[2]->at(kC), *d3 = dv[3]->at(kC),
                  *d4 = dv[4]->at(kC);
    const int32_t *hc = dh.at(kC), *hw1 = Shifted<kC, -1>(dh), *he1 = Shifted<kC, 1>(dh), *hw2 = Shifted<kC, -2>(dh),
                  *he2 = Shifted<kC, 2>(dh);
    const uint16_t* own = m.at(kC);
    uint16_t* __restrict g = green.at(kC);
    for (int p = 0; p < kPairs; ++p) {
        const int32_t sn = v[0][p] + v[1][p] + v[2][p] + v[3][p] + v[4][p];
        const int32_t ss = v[4][p] + v[5][p] + v[6][p] + v[7][p] + v[8][p];
        // x + 2 and x - 2 are the neighbouring pairs of the same half.
        const int32_t se = h0[p + 1] + h1[p + 1] + h2[p + 1] + h3[p + 1] + h4[p + 1];
        const int32_t sw = h0[p - 1] + h1[p - 1] + h2[p - 1] + h3[p - 1] + h4[p - 1];
        const int32_t fn = d2[p] + d1[p] + d0[p], fs = d2[p] + d3[p] + d4[p];
        const int32_t fe = hc[p] + he1[p] + he2[p], fw = hc[p] + hw1[p] + hw2[p];
        const double wn = 1.0 / (static_cast<double>(sn) * static_cast<double>(sn) + 1.0);
        const double ws = 1.0 / (static_cast<double>(ss) * static_cast<double>(ss) + 1.0);
        const double we = 1.0 / (static_cast<double>(se) * static_cast<double>(se) + 1.0);
        const double ww = 1.0 / (static_cast<double>(sw) * static_cast<double>(sw) + 1.0);
        const double num = wn * fn + ws * fs + we * fe + ww * fw;
        const double den = wn + ws + we + ww;
        g[p] = Clamp16(Rounded(own[p] + num / (24.0 * den)));
    }
    MirrorMargins(green);
}

// ---- Stage 7: the Laplacians' products, kept down the columns.

// window[k] += (or -=, kLeaves) quantity k (Lg Lm, Lg Lg, M, G) of a row of
// parity kC at its colour sites, half kC.
template <int kC, bool kLeaves>
RAWRGB_BODY void SlideColourRow(const MosaicRow* const green[3], const MosaicRow* const m[3], WideRow* window) {
    const uint16_t *g = green[1]->at(kC), *gn = green[0]->at(kC), *gs = green[2]->at(kC);
    const uint16_t *c = m[1]->at(kC), *cn = m[0]->at(kC), *cs = m[2]->at(kC);
    int32_t* __restrict w0 = window[0].at(kC);
    int32_t* __restrict w1 = window[1].at(kC);
    int32_t* __restrict w2 = window[2].at(kC);
    int32_t* __restrict w3 = window[3].at(kC);
    for (int p = 0; p < kPairs; ++p) {
        const int32_t lg = 4 * (g[p] >> 6) - (g[p - 1] >> 6) - (g[p + 1] >> 6) - (gn[p] >> 6) - (gs[p] >> 6);
        const int32_t lm = 4 * (c[p] >> 6) - (c[p - 1] >> 6) - (c[p + 1] >> 6) - (cn[p] >> 6) - (cs[p] >> 6);
        if constexpr (kLeaves) {
            w0[p] -= lg * lm, w1[p] -= lg * lg, w2[p] -= c[p], w3[p] -= g[p];
        } else {
            w0[p] += lg * lm, w1[p] += lg * lg, w2[p] += c[p], w3[p] += g[p];
        }
    }
}

template <int kParity>
RAWRGB_BODY void SlideColour(const MosaicRow* const green[3], const MosaicRow* const m[3], bool leaves, bool afresh,
                             WideRow* window) {
    if (afresh) {
        for (int k = 0; k < 4; ++k) {
            for (int q = 0; q < 2; ++q) {
                int32_t* w = window[k].half[q];
                for (int i = 0; i < kHalfSpan; ++i) w[i] = 0;
            }
        }
    }
    if (leaves) {
        SlideColourRow<kParity, true>(green, m, window);
    } else {
        SlideColourRow<kParity, false>(green, m, window);
    }
}

// ---- Stage 8: the R and B fits.

// The sums across of a colour's window (its sites in half kQc) over its
// sites in x - 5 ... x + 5, at pairs p0 ... p0 + kChunk - 1 of half kQ, from
// u, the pair sums of half kQc from pair p0 - kPairMargin on (PairSums):
// at the colour's own half pairs p - 2 ... p + 2, at the other pairs p - 3
// ... p + 2 (x even) or p - 2 ... p + 3 (x odd).
template <int kQc, int kQ>
RAWRGB_BODY void ColourAcross(const WideRow& window, const int32_t* u, int p0, int32_t* __restrict o) {
    if constexpr (kQ == kQc) {
        const int32_t* s = window.at(kQc) + p0;
        for (int p = 0; p < kChunk; ++p) o[p] = u[p + kPairMargin - 2] + u[p + kPairMargin] + s[p + 2];
    } else {
        constexpr int kFirst = kQ == 0 ? kPairMargin - 3 : kPairMargin - 2;
        for (int p = 0; p < kChunk; ++p) o[p] = u[p + kFirst] + u[p + kFirst + 2] + u[p + kFirst + 4];
    }
}

// kQc: the colour's columns (R 0, B 1). Both halves a chunk at a time,
// from the same pair sums.
template <int kQc>
RAWRGB_BODY void ColourFitRows(const WideRow* const window, int row_count, WideRow& ta, WideRow& tb) {
    RowDivisors d[2];
    for (int q = 0; q < 2; ++q) MakeDivisors(q, row_count, ColourColumns<kQc>, 4096.0, d[q]);
    for (int p0 = 0; p0 < kPairs; p0 += kChunk) {
        int32_t sum[2][4][kChunk];
        for (int k = 0; k < 4; ++k) {
            int32_t u[kChunk + 2 * kPairMargin];
            PairSums(window[k], kQc, p0, kChunk, u);
            ColourAcross<kQc, 0>(window[k], u, p0, sum[0][k]);
            ColourAcross<kQc, 1>(window[k], u, p0, sum[1][k]);
        }
        for (int q = 0; q < 2; ++q) {
            const int32_t(&s)[4][kChunk] = sum[q];
            int32_t* __restrict a_out = ta.at(q) + p0;
            int32_t* __restrict b_out = tb.at(q) + p0;
            FitChunk(d[q], p0, [&](const Divisor& e, int p) __attribute__((always_inline)) {
                const int32_t a = Slope(static_cast<double>(s[0][p]) / (static_cast<double>(s[1][p]) + 16.0));
                a_out[p] = a;
                b_out[p] = RoundedQuotient(4096.0 * s[2][p] - static_cast<double>(a) * s[3][p], e.c, e.r);
            });
        }
    }
}

RAWRGB_BODY void ColourFit(const WideRow* const red, int red_count, const WideRow* const blue, int blue_count,
                           RiColourFits& out) {
    WideRow ta, tb;
    ZeroMargins(ta);
    ZeroMargins(tb);
    ColourFitRows<0>(red, red_count, ta, tb);
    Sum11(ta, out.ar);
    Sum11(tb, out.br);
    ColourFitRows<1>(blue, blue_count, ta, tb);
    Sum11(ta, out.ab);
    Sum11(tb, out.bb);
}

// ---- Stage 9: T and the residuals.

template <int kParity>
RAWRGB_BODY void TentativeColour(const RiColourFits& window, int row_count, const MosaicRow& green,
                                 const MosaicRow& m, RiTentative& out) {
    constexpr int kC = kParity, kG = 1 - kParity;
    for (int q = 0; q < 2; ++q) {
        const int32_t *sar = window.ar.at(q), *sbr = window.br.at(q), *sab = window.ab.at(q), *sbb = window.bb.at(q);
        const uint16_t* g = green.at(q);
        RowDivisors d;
        MakeDivisors(q, row_count, Across11, 4096.0, d);
        int32_t* __restrict tr = out.tr.at(q);
        int32_t* __restrict tb = out.tb.at(q);
        FitChunk<kPairs>(d, 0, [&](const Divisor& v, int p) __attribute__((always_inline)) {
            tr[p] = RoundedQuotient(static_cast<double>(sar[p]) * g[p] + 4096.0 * sbr[p], v.c, v.r);
            tb[p] = RoundedQuotient(static_cast<double>(sab[p]) * g[p] + 4096.0 * sbb[p], v.c, v.r);
        });
    }
    {
        const uint16_t* own = m.at(kC);
        const int32_t* t = (kC == 0 ? out.tr : out.tb).at(kC);
        int32_t* __restrict r = out.residual.at(kC);
        int32_t* __restrict z = out.residual.at(kG);
        for (int p = 0; p < kPairs; ++p) r[p] = own[p] - t[p], z[p] = 0;
    }
    Mirror(out.residual);
}

// ---- Stage 10: the finished row.

template <int kParity>
RAWRGB_BODY void Finish(const RiTentative* const t[3], const MosaicRow& green, const MosaicRow& m,
                        Pixel* __restrict out) {
    constexpr int kC = kParity, kG = 1 - kParity;
    const RiTentative& here = *t[1];
    // The row's colour C and the other one O.
    const WideRow &tc = kC == 0 ? here.tr : here.tb, &to = kC == 0 ? here.tb : here.tr;
    const uint16_t *mc = m.at(kC), *gc = green.at(kC), *mg = m.at(kG);
    const int32_t *toc = to.at(kC), *tcg = tc.at(kG), *tog = to.at(kG);
    const int32_t *nw = Shifted<kC, -1>(t[0]->residual), *ne = Shifted<kC, 1>(t[0]->residual),
                  *sw = Shifted<kC, -1>(t[2]->residual), *se = Shifted<kC, 1>(t[2]->residual);
    const int32_t *w = Shifted<kG, -1>(here.residual), *e = Shifted<kG, 1>(here.residual),
                  *n = t[0]->residual.at(kG), *s = t[2]->residual.at(kG);
    for (int p = 0; p < kPairs; ++p) {
        FinishedPair v;
        v.own = mc[p], v.green_at_colour = gc[p];
        v.third = Clamp16(toc[p] + Scaled<2>(nw[p] + ne[p] + sw[p] + se[p]));
        v.green = mg[p];
        v.row_colour = Clamp16(tcg[p] + Scaled<1>(w[p] + e[p]));
        v.column_colour = Clamp16(tog[p] + Scaled<1>(n[p] + s[p]));
        PutPair<kC>(out, p, v);
    }
}

const WideRow kZeroRow{};

}  // namespace

const WideRow& RiZeroRow() { return kZeroRow; }

// The stages, plain and AVX2, from the same bodies.
#define RAWRGB_RI_TABLE(SUFFIX, ATTRIBUTE)                                                                        \
    namespace {                                                                                                   \
    template <bool kAlongRow, int kParity>                                                                        \
    ATTRIBUTE void Lines##SUFFIX(const MosaicRow* const enter[3], const MosaicRow* const leave[3], bool enters,   \
                                 bool leaves, bool afresh, WideRow* window) {                                     \
        SlideLines<kAlongRow, kParity>(enter, leave, enters, leaves, afresh, window);                             \
    }                                                                                                             \
    ATTRIBUTE void Run##SUFFIX(const WideRow& add, const WideRow& take, WideRow& sum) { Run(add, take, sum); }    \
    ATTRIBUTE void Sum##SUFFIX(const WideRow* const rows[], int count, WideRow& sum) {                            \
        SumAfresh(rows, count, sum);                                                                              \
    }                                                                                                             \
    ATTRIBUTE void Fit##SUFFIX(const WideRow* const h, int lc, const WideRow* const v, int rc, RiFitSums& out) {  \
        Fit(h, lc, v, rc, out);                                                                                   \
    }                                                                                                             \
    template <int kParity>                                                                                        \
    ATTRIBUTE void Tentative##SUFFIX(const WideRow& ah, const WideRow& bh, int lc, const WideRow& av,             \
                                     const WideRow& bv, int rc, const MosaicRow* const m[3], WideRow& dh,         \
                                     WideRow& tv) {                                                               \
        Tentative<kParity>(ah, bh, lc, av, bv, rc, m, dh, tv);                                                    \
    }                                                                                                             \
    template <int kParity>                                                                                        \
    ATTRIBUTE void Vertical##SUFFIX(const WideRow* const tv[3], const MosaicRow* const m[5], const WideRow& dh,   \
                                    WideRow& dv, WideRow& gh) {                                                   \
        Vertical<kParity>(tv, m, dh, dv, gh);                                                                     \
    }                                                                                                             \
    ATTRIBUTE void Gradient##SUFFIX(const WideRow& a, const WideRow& b, WideRow& gv) { Gradient(a, b, gv); }      \
    template <int kParity>                                                                                        \
    ATTRIBUTE void Green##SUFFIX(const WideRow* const gh[5], const WideRow* const gv[9],                          \
                                 const WideRow* const dv[5], const WideRow& dh, const MosaicRow& m,               \
                                 MosaicRow& green) {                                                              \
        Green<kParity>(gh, gv, dv, dh, m, green);                                                                 \
    }                                                                                                             \
    template <int kParity>                                                                                        \
    ATTRIBUTE void ColourRows##SUFFIX(const MosaicRow* const g[3], const MosaicRow* const m[3], bool leaves,      \
                                      bool afresh, WideRow* window) {                                             \
        SlideColour<kParity>(g, m, leaves, afresh, window);                                                       \
    }                                                                                                             \
    ATTRIBUTE void ColourFit##SUFFIX(const WideRow* const red, int rc, const WideRow* const blue, int bc,         \
                                     RiColourFits& out) {                                                         \
        ColourFit(red, rc, blue, bc, out);                                                                        \
    }                                                                                                             \
    template <int kParity>                                                                                        \
    ATTRIBUTE void TentativeColour##SUFFIX(const RiColourFits& window, int rc, const MosaicRow& g,                \
                                           const MosaicRow& m, RiTentative& out) {                                \
        TentativeColour<kParity>(window, rc, g, m, out);                                                          \
    }                                                                                                             \
    template <int kParity>                                                                                        \
    ATTRIBUTE void Finish##SUFFIX(const RiTentative* const t[3], const MosaicRow& g, const MosaicRow& m,          \
                                  PixelRow& out) {                                                                \
        Finish<kParity>(t, g, m, out);                                                                            \
    }                                                                                                             \
    }                                                                                                             \
    const RiKernels kRi##SUFFIX##Kernels{                                                                         \
        {{Lines##SUFFIX<true, 0>, Lines##SUFFIX<true, 1>}, {Lines##SUFFIX<false, 0>, Lines##SUFFIX<false, 1>}},     \
        Run##SUFFIX,                                                                                              \
        Sum##SUFFIX,                                                                                              \
        Fit##SUFFIX,                                                                                              \
        {Tentative##SUFFIX<0>, Tentative##SUFFIX<1>},                                                             \
        {Vertical##SUFFIX<0>, Vertical##SUFFIX<1>},                                                               \
        Gradient##SUFFIX,                                                                                         \
        {Green##SUFFIX<0>, Green##SUFFIX<1>},                                                                     \
        {ColourRows##SUFFIX<0>, ColourRows##SUFFIX<1>},                                                           \
        ColourFit##SUFFIX,                                                                                        \
        {TentativeColour##SUFFIX<0>, TentativeColour##SUFFIX<1>},                                                 \
        {Finish##SUFFIX<0>, Finish##SUFFIX<1>},                                                                   \
    };

RAWRGB_RI_TABLE(Plain, )
RAWRGB_RI_TABLE(Avx2, RAWRGB_AVX2)

}  // namespace rawrgb
