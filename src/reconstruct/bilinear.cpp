#include "reconstruct/bilinear.h"

#include <cstdint>

#include "cpu.h"  // RAWRGB_X86
#include "reconstruct/means.h"
#include "reconstruct/mosaic.h"


namespace rawrgb {
namespace {

// The rows around the sites of one parity q of a row: the site itself, its
// left and right neighbours, those above and below it and the four diagonal
// ones, each as the half that holds it, indexed by the pair.
struct Around {
    const std::uint16_t *own, *left, *right, *above, *below, *above_left, *above_right, *below_left, *below_right;
};

template <int kQ>
RAWRGB_BODY Around AroundSites(const MosaicRow& a, const MosaicRow& s, const MosaicRow& b) {
    return {Shifted<kQ, 0>(s),  Shifted<kQ, -1>(s), Shifted<kQ, 1>(s),  Shifted<kQ, 0>(a), Shifted<kQ, 0>(b),
            Shifted<kQ, -1>(a), Shifted<kQ, 1>(a),  Shifted<kQ, -1>(b), Shifted<kQ, 1>(b)};
}

// At a colour site (R or B): G from the four orthogonal neighbours, the
// third colour from the four diagonal ones.
RAWRGB_BODY void ColourSite(const Around& n, int p, FinishedPair& v) {
    v.own = n.own[p];
    v.green_at_colour = MeanOf4Narrow(n.above[p], n.below[p], n.left[p], n.right[p]);
    v.third = MeanOf4Narrow(n.above_left[p], n.above_right[p], n.below_left[p], n.below_right[p]);
}

// At a G site: the row's colour from left and right, the column's from
// above and below.
RAWRGB_BODY void GreenSite(const Around& n, int p, FinishedPair& v) {
    v.green = n.own[p];
    v.row_colour = MeanOf2Narrow(n.left[p], n.right[p]);
    v.column_colour = MeanOf2Narrow(n.above[p], n.below[p]);
}

// The interior pairs [from, to) of a row whose colour sites are at columns
// 2p + kQ.
template <int kQ>
RAWRGB_BODY void InteriorPairs(const Around& colour, const Around& green, Pixel* __restrict out, int from, int to) {
    for (int p = from; p < to; ++p) {
        FinishedPair v;
        ColourSite(colour, p, v);
        GreenSite(green, p, v);
        PutPair<kQ>(out, p, v);
    }
}

// The two pairs at the ends, whose outer site keeps only its own channel
// (and whose neighbours beyond the row are never read).
template <int kQ>
RAWRGB_BODY void EndPairs(const Around& colour, const Around& green, Pixel* __restrict out) {
    // Column 0 is the first pair's colour site on a red row (kQ 0), its G
    // site on a blue row; column 3343 is the last pair's other site.
    FinishedPair first{}, last{};
    if constexpr (kQ == 0) {
        first.own = colour.own[0];
        GreenSite(green, 0, first);
        ColourSite(colour, kPairs - 1, last);
        last.green = green.own[kPairs - 1];
    } else {
        ColourSite(colour, 0, first);
        first.green = green.own[0];
        GreenSite(green, kPairs - 1, last);
        last.own = colour.own[kPairs - 1];
    }
    PutPair<kQ>(out, 0, first);
    PutPair<kQ>(out, kPairs - 1, last);
}

template <int kQ>
RAWRGB_BODY void BilinearRow(const MosaicRow& a, const MosaicRow& s, const MosaicRow& b, Pixel* __restrict out) {
    const Around colour = AroundSites<kQ>(a, s, b), green = AroundSites<1 - kQ>(a, s, b);
    InteriorPairs<kQ>(colour, green, out, 1, kPairs - 1);
    EndPairs<kQ>(colour, green, out);
}

#ifdef RAWRGB_X86
// The same row in AVX2 by hand, 16 pairs at a time, with the same means in
// the same 16-bit steps. A pair's six values are three 32-bit words (as
// PutPair writes them); the words of 16 pairs are made by interleaving
// their halves, then put in pair order four pairs to a 128-bit lane.
__attribute__((target("avx2"))) inline __m256i Load16(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Words x of pairs 0-3 | 8-11 (or 4-7 | 12-15), y and z likewise: in each
// lane, x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
struct Three {
    __m256i first, second, third;
};
__attribute__((target("avx2"))) inline Three Interleave(__m256i x, __m256i y, __m256i z) {
    const __m256i xs = _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 2, 3, 0));  // x0 x3 x2 x1
    const __m256i ys = _mm256_shuffle_epi32(y, _MM_SHUFFLE(2, 3, 0, 1));  // y1 y0 y3 y2
    const __m256i zs = _mm256_shuffle_epi32(z, _MM_SHUFFLE(3, 0, 1, 2));  // z2 z1 z0 z3
    return {_mm256_blend_epi32(_mm256_blend_epi32(xs, ys, 0x22), zs, 0x44),
            _mm256_blend_epi32(_mm256_blend_epi32(xs, ys, 0x99), zs, 0x22),
            _mm256_blend_epi32(_mm256_blend_epi32(xs, ys, 0x44), zs, 0x99)};
}

template <int kQ>
__attribute__((target("avx2"))) void BilinearRowAvx2(const MosaicRow& a, const MosaicRow& s, const MosaicRow& b,
                                                      Pixel* __restrict out) {
    const Around c = AroundSites<kQ>(a, s, b), g = AroundSites<1 - kQ>(a, s, b);
    constexpr int kBlocks = (kPairs - 2) / 16;  // 104: pairs 1 to 1664
    for (int k = 0; k < kBlocks; ++k) {
        const int p = 1 + 16 * k;
        const __m256i own = Load16(c.own + p), green = Load16(g.own + p);
        const __m256i green_at_colour =
            MeanOf4x16(MeanOf2x16(Load16(c.above + p), Load16(c.below + p)), MeanOf2x16(Load16(c.left + p), Load16(c.right + p)));
        const HalfSum column = MeanOf2x16(Load16(g.above + p), Load16(g.below + p));
        // The third colour's diagonals: left and right of the colour site
        // are the G sites' columns of this pair and of its neighbour.
        const __m256i third = MeanOf4x16(MeanOf2x16(Load16(c.above_left + p), Load16(c.below_left + p)),
                                      MeanOf2x16(Load16(c.above_right + p), Load16(c.below_right + p)));
        const __m256i row = MeanOf2x16(Load16(g.left + p), Load16(g.right + p)).mean;
        // The words of PutPair: (R G) (B R) (G B) of the pair's two pixels.
        __m256i w0, w1, w2;
        if constexpr (kQ == 0) {
            w0 = own, w1 = third, w2 = green;
        } else {
            w0 = column.mean, w1 = row, w2 = green_at_colour;
        }
        const __m256i h0 = kQ == 0 ? green_at_colour : green, h1 = kQ == 0 ? row : third,
                      h2 = kQ == 0 ? column.mean : own;
        const Three low = Interleave(_mm256_unpacklo_epi16(w0, h0), _mm256_unpacklo_epi16(w1, h1),
                                     _mm256_unpacklo_epi16(w2, h2));  // pairs 0-3 | 8-11
        const Three high = Interleave(_mm256_unpackhi_epi16(w0, h0), _mm256_unpackhi_epi16(w1, h1),
                                      _mm256_unpackhi_epi16(w2, h2));  // pairs 4-7 | 12-15
        auto* to = reinterpret_cast<__m256i*>(reinterpret_cast<PairWord*>(out) + 3 * p);
        _mm256_storeu_si256(to + 0, _mm256_permute2x128_si256(low.first, low.second, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(low.third, high.first, 0x20));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(high.second, high.third, 0x20));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(low.first, low.second, 0x31));
        _mm256_storeu_si256(to + 4, _mm256_permute2x128_si256(low.third, high.first, 0x31));
        _mm256_storeu_si256(to + 5, _mm256_permute2x128_si256(high.second, high.third, 0x31));
    }
    InteriorPairs<kQ>(c, g, out, 1 + 16 * kBlocks, kPairs - 1);
    EndPairs<kQ>(c, g, out);
}
#endif

template <int kQ>
void EdgeRow(const MosaicRow& s, Pixel* out) {
    const std::uint16_t* own = Shifted<kQ, 0>(s);
    const std::uint16_t* green = Shifted<1 - kQ, 0>(s);
    for (int p = 0; p < kPairs; ++p) {
        FinishedPair v{};
        v.own = own[p];
        v.green = green[p];
        PutPair<kQ>(out, p, v);
    }
}

}  // namespace

void BilinearRedRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRow<0>(above, row, below, out);
}
void BilinearBlueRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRow<1>(above, row, below, out);
}

#ifdef RAWRGB_X86
void BilinearRedRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRowAvx2<0>(above, row, below, out);
}
void BilinearBlueRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRowAvx2<1>(above, row, below, out);
}
#else
void BilinearRedRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRow<0>(above, row, below, out);
}
void BilinearBlueRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRow<1>(above, row, below, out);
}
#endif

void EdgeRedRow(const MosaicRow& row, PixelRow& out) { EdgeRow<0>(row, out); }
void EdgeBlueRow(const MosaicRow& row, PixelRow& out) { EdgeRow<1>(row, out); }

}  // namespace rawrgb
