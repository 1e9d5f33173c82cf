#include "reconstruct/interpolate.h"

#include <cstdint>

#include "cpu.h"  // RAWRGB_X86
#include "reconstruct/means.h"

#ifdef RAWRGB_X86
#include <immintrin.h>
#endif

namespace rawrgb {
namespace {

// A row of the filter alternates G with one other colour, its own (R on even
// rows, B on odd rows). The third colour lies in the rows above and below, at
// the columns of this row's G sites.

// At a site of the row's own colour: the third colour from the four
// diagonals, G from the four orthogonal neighbours.
template <int kThird>
inline void FillColourSite(const Pixel* above, Pixel* row, const Pixel* below, int c) {
    row[c][kThird] = MeanOf4(above[c - 1][kThird], above[c + 1][kThird],
                             below[c - 1][kThird], below[c + 1][kThird]);
    row[c][kGreen] = MeanOf4(above[c][kGreen], row[c - 1][kGreen],
                             row[c + 1][kGreen], below[c][kGreen]);
}

// At a G site: the third colour from above and below, the row's own colour
// from left and right.
template <int kOwn, int kThird>
inline void FillGreenSite(const Pixel* above, Pixel* row, const Pixel* below, int c) {
    row[c][kThird] = MeanOf2(above[c][kThird], below[c][kThird]);
    row[c][kOwn] = MeanOf2(row[c - 1][kOwn], row[c + 1][kOwn]);
}

// Interior columns run from 1 to 3342 and so pair up as (odd, even): an even
// row steps over (G, R), an odd row over (B, G). `from` is odd.
void FillRedRow(const Pixel* above, Pixel* row, const Pixel* below, int from = 1) {
    for (int c = from; c < kSensorWidth - 1; c += 2) {
        FillGreenSite<kRed, kBlue>(above, row, below, c);
        FillColourSite<kBlue>(above, row, below, c + 1);
    }
}

void FillBlueRow(const Pixel* above, Pixel* row, const Pixel* below, int from = 1) {
    for (int c = from; c < kSensorWidth - 1; c += 2) {
        FillColourSite<kRed>(above, row, below, c);
        FillGreenSite<kBlue, kRed>(above, row, below, c + 1);
    }
}

#ifdef RAWRGB_X86
// The vector pass treats a row as a flat run of channel values, so that the
// same channel of the pixel to the left or right lies three values away,
// and the same channel of the pixel above or below at the same place in the
// next row. Every value is then one of five things, fixed by its place in a
// pixel pair:
//   own   the pixel's own sample, kept
//   H     mean of left and right         (the row's own colour at a G site)
//   V     mean of above and below        (the third colour at a G site)
//   X     mean of the four orthogonals   (G at an R or B site)
//   D     mean of the four diagonals     (the third colour at an R or B site)
// X is the mean of H's pair and V's pair; D is the same mean taken over the
// diagonal pairs (above left with below left, above right with below right).
// So one pass computes, for 16 values at a time, the mean of a first pair,
// of a second pair, and of all four, with the diagonals put in the place of
// the orthogonals in the D lanes, and each lane keeps the one it needs. A
// lane reads own channels wherever it keeps a result; elsewhere it may read
// computed values, and throws them away.
//
// Exact floor means in 16 bits, as means.h takes them.
enum Kind : std::uint8_t { kOwn, kH, kV, kX, kD };

// One block is 16 pixels, 48 values, three registers, starting at an odd
// column. Per pixel pair (odd column first), R G B each:
//   even row (G site, then R site):  H own V  own X D
//   odd row  (B site, then G site):  D X own  V own H
constexpr Kind kRedRowKinds[6] = {kH, kOwn, kV, kOwn, kX, kD};
constexpr Kind kBlueRowKinds[6] = {kD, kX, kOwn, kV, kOwn, kH};
constexpr int kBlockValues = 48;

// Lane masks (0xFFFF where true) for the three registers of a block: H, V,
// a mean of four (X or D), and D.
struct KindMasks {
    alignas(32) std::uint16_t h[kBlockValues], v[kBlockValues], four[kBlockValues], d[kBlockValues];
    constexpr explicit KindMasks(const Kind (&kinds)[6]) : h{}, v{}, four{}, d{} {
        for (int e = 0; e < kBlockValues; ++e) {
            const Kind k = kinds[e % 6];
            h[e] = k == kH ? 0xFFFF : 0;
            v[e] = k == kV ? 0xFFFF : 0;
            four[e] = k == kX || k == kD ? 0xFFFF : 0;
            d[e] = k == kD ? 0xFFFF : 0;
        }
    }
};

constexpr KindMasks kRedRowMasks(kRedRowKinds);
constexpr KindMasks kBlueRowMasks(kBlueRowKinds);

__attribute__((target("avx2"))) inline __m256i Load(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i Mask(const std::uint16_t* lanes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// 16 values starting at `at` (flat index in the row): lane part `part` of
// the block.
__attribute__((target("avx2"))) inline __m256i FillValues(const std::uint16_t* above, const std::uint16_t* row,
                                                           const std::uint16_t* below, int at,
                                                           const KindMasks& masks, int part) {
    const int left = at - kChannels, right = at + kChannels, lane = part * 16;
    const __m256i d = Mask(masks.d + lane);
    const HalfSum first = MeanOf2x16(_mm256_blendv_epi8(Load(row + left), Load(above + left), d),
                               _mm256_blendv_epi8(Load(row + right), Load(below + left), d));
    const HalfSum second = MeanOf2x16(_mm256_blendv_epi8(Load(above + at), Load(above + right), d),
                                _mm256_blendv_epi8(Load(below + at), Load(below + right), d));
    __m256i out = Load(row + at);
    out = _mm256_blendv_epi8(out, first.mean, Mask(masks.h + lane));
    out = _mm256_blendv_epi8(out, second.mean, Mask(masks.v + lane));
    return _mm256_blendv_epi8(out, MeanOf4x16(first, second), Mask(masks.four + lane));
}

struct Block {
    __m256i part[3];
};

__attribute__((target("avx2"))) inline Block FillBlock(const std::uint16_t* above, const std::uint16_t* row,
                                                        const std::uint16_t* below, int block,
                                                        const KindMasks& masks) {
    const int at = (1 + 16 * block) * kChannels;
    return {{FillValues(above, row, below, at, masks, 0), FillValues(above, row, below, at + 16, masks, 1),
             FillValues(above, row, below, at + 32, masks, 2)}};
}

__attribute__((target("avx2"))) inline void Store(std::uint16_t* row, int block, const Block& values) {
    auto* at = reinterpret_cast<__m256i*>(row + (1 + 16 * block) * kChannels);
    for (int i = 0; i < 3; ++i) _mm256_storeu_si256(at + i, values.part[i]);
}

// Blocks start at column 1 and stop where a block's right neighbours would
// reach past the row; the scalar loop finishes the row from there.
constexpr int kVectorBlocks = (kSensorWidth - 2) / 16;  // 208 blocks: columns 1 to 3328
constexpr int kScalarFrom = 1 + 16 * kVectorBlocks;     // 3329, odd
static_assert(kScalarFrom * kChannels + kChannels <= kSensorWidth * kChannels);  // last right neighbour

// A block is stored only once the next one has been read: a load that
// overlaps a store just made, at another offset, stalls until the store is
// done, and the left neighbours of a block are the end of the one before.
__attribute__((target("avx2"))) void FillRowAvx2(const Pixel* above, Pixel* row, const Pixel* below,
                                                  const KindMasks& masks) {
    const std::uint16_t* a = above[0];
    std::uint16_t* r = row[0];
    const std::uint16_t* b = below[0];
    Block done = FillBlock(a, r, b, 0, masks);
    for (int block = 1; block < kVectorBlocks; ++block) {
        const Block next = FillBlock(a, r, b, block, masks);
        Store(r, block - 1, done);
        done = next;
    }
    Store(r, kVectorBlocks - 1, done);
}
#endif

}  // namespace

void InterpolateRedRowPlain(const PixelRow& above, PixelRow& row, const PixelRow& below) {
    FillRedRow(above, row, below);
}
void InterpolateBlueRowPlain(const PixelRow& above, PixelRow& row, const PixelRow& below) {
    FillBlueRow(above, row, below);
}

#ifdef RAWRGB_X86
void InterpolateRedRowAvx2(const PixelRow& above, PixelRow& row, const PixelRow& below) {
    FillRowAvx2(above, row, below, kRedRowMasks);
    FillRedRow(above, row, below, kScalarFrom);
}
void InterpolateBlueRowAvx2(const PixelRow& above, PixelRow& row, const PixelRow& below) {
    FillRowAvx2(above, row, below, kBlueRowMasks);
    FillBlueRow(above, row, below, kScalarFrom);
}
#else
void InterpolateRedRowAvx2(const PixelRow& above, PixelRow& row, const PixelRow& below) {
    FillRedRow(above, row, below);
}
void InterpolateBlueRowAvx2(const PixelRow& above, PixelRow& row, const PixelRow& below) {
    FillBlueRow(above, row, below);
}
#endif

}  // namespace rawrgb
