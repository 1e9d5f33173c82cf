#include "reconstruct/repair.h"

#include <bit>
#include <cstdint>

#include "cpu.h"  // RAWRGB_X86
#include "reconstruct/means.h"

#ifdef RAWRGB_X86
#include <immintrin.h>
#endif

namespace rawrgb {
namespace {

// Columns whose own channel is tested; the two at each end only serve as
// neighbours.
constexpr int kFirstTested = 2;
constexpr int kLastTested = kSensorWidth - 3;

// Replaces the own channel `ch` of pixel c by the mean of the same channel
// two to the left and two to the right, if it reads 0. Returns 1 if it did.
inline int RepairSite(Pixel* row, int c, int ch) {
    if (row[c][ch] != 0) return 0;
    row[c][ch] = MeanOf2(row[c - 2][ch], row[c + 2][ch]);
    return 1;
}

// Columns `from` (even) to `to` (exclusive) of a row, left to right,
// stepping over a pixel pair: kEven is the own channel of the even columns,
// kOdd that of the odd ones. The left neighbour of each test has had its own
// test already, so a run of dead samples decays as it goes.
template <int kEven, int kOdd>
RowCounts RepairColumns(Pixel* row, int from, int to) {
    RowCounts counts;
    for (int c = from; c < to; c += 2) {
        counts.even += RepairSite(row, c, kEven);
        counts.odd += RepairSite(row, c + 1, kOdd);
    }
    return counts;
}

template <int kEven, int kOdd>
RowCounts RepairRow(Pixel* row) {
    return RepairColumns<kEven, kOdd>(row, kFirstTested, kLastTested + 1);
}

// Values `from` to `to` (exclusive) of one half, left to right, as
// RepairColumns does for one parity of columns.
inline int RepairHalf(std::uint16_t* half, int from, int to) {
    int n = 0;
    for (int p = from; p < to; ++p) {
        if (half[p] != 0) continue;
        half[p] = MeanOf2(half[p - 1], half[p + 1]);
        ++n;
    }
    return n;
}

constexpr int kFirstTestedPair = kFirstTested / 2;     // 1: columns 2 and 3
constexpr int kPairsTested = kLastTested / 2;          // to 1670: columns 3340 and 3341

#ifdef RAWRGB_X86
// Dead samples are rare, so the vector pass only looks for them: 16 pixels
// (48 channel values, three registers) at a time, with the other channels
// masked off. Where one of the 16 own channels reads 0, the block is
// repaired by the scalar code, left to right, before the scan goes on: its
// left neighbours are then repaired already and its right neighbours still
// as placed, exactly as in the plain pass.
constexpr int kBlockPixels = 16;
constexpr int kBlocks = kSensorWidth / kBlockPixels;  // 209
static_assert(kBlocks * kBlockPixels == kSensorWidth);

// 0xFFFF in the lanes that are not own channels, for a row whose own
// channels are kEven at even columns and kOdd at odd ones. The pattern
// repeats every two pixels, six lanes.
template <int kEven, int kOdd>
struct NotOwn {
    alignas(32) std::uint16_t lanes[3 * kBlockPixels];
    constexpr NotOwn() : lanes{} {
        for (int e = 0; e < 3 * kBlockPixels; ++e) {
            const int pixel = e / 3, ch = e % 3;
            lanes[e] = ch == (pixel % 2 == 0 ? kEven : kOdd) ? 0 : 0xFFFF;
        }
    }
};

template <int kEven, int kOdd>
__attribute__((target("avx2"))) RowCounts RepairRowAvx2(Pixel* row) {
    static constexpr NotOwn<kEven, kOdd> kMask;
    const __m256i m0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMask.lanes));
    const __m256i m1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMask.lanes + 16));
    const __m256i m2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMask.lanes + 32));
    const __m256i zero = _mm256_setzero_si256();
    RowCounts counts;
    for (int b = 0; b < kBlocks; ++b) {
        const auto* v = reinterpret_cast<const __m256i*>(row[b * kBlockPixels]);
        // Other channels forced to 0xFFFF: a 0 left in the lane-wise
        // minimum of the three registers is a dead own channel.
        const __m256i own0 = _mm256_or_si256(_mm256_loadu_si256(v), m0);
        const __m256i own1 = _mm256_or_si256(_mm256_loadu_si256(v + 1), m1);
        const __m256i own2 = _mm256_or_si256(_mm256_loadu_si256(v + 2), m2);
        const __m256i least = _mm256_min_epu16(_mm256_min_epu16(own0, own1), own2);
        if (_mm256_testz_si256(_mm256_cmpeq_epi16(least, zero), _mm256_set1_epi16(-1))) continue;

        // The block starts at an even column; at the row ends only the
        // tested columns are repaired.
        const int first = b * kBlockPixels;
        const int from = first < kFirstTested ? kFirstTested : first;
        const int to = first + kBlockPixels > kLastTested + 1 ? kLastTested + 1 : first + kBlockPixels;
        const RowCounts block = RepairColumns<kEven, kOdd>(row, from, to);
        counts.even += block.even;
        counts.odd += block.odd;
    }
    return counts;
}

// In a half, the scan takes 16 values a block from value 0. A 0 whose left
// neighbour is no 0 is replaced by the mean of that neighbour and its right
// one (both still as placed, as a neighbour that is no 0 is never
// replaced): all such lanes of a block at once, with no branch. Only a block
// where a 0 follows a 0 (the block before's last value included), to be
// replaced by the mean of the other's replacement, is repaired by the scalar
// code, before the scan goes on.
constexpr int kHalfBlocks = kPairsTested / 16;  // 104, to value 1663
static_assert(kHalfBlocks * 16 >= kFirstTestedPair + 16 && kHalfBlocks * 16 <= kPairsTested + 1);

// The values one to the left of a block's: the block shifted up by one
// value, the last of the block before coming in. (From registers: a load
// that overlapped the block just stored would wait for the store.)
__attribute__((target("avx2"))) inline __m256i ShiftedIn(__m256i before, __m256i block) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(before, block, 0x21), 14);
}

__attribute__((target("avx2"))) int RepairHalfAvx2(std::uint16_t* half) {
    const __m256i zero = _mm256_setzero_si256();
    // Value 0 serves only as a neighbour.
    const __m256i first_block = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i before = zero;  // the block before, as placed
    int n = 0;
    for (int b = 0; b < kHalfBlocks; ++b) {
        std::uint16_t* at = half + 16 * b;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        __m256i dead = _mm256_cmpeq_epi16(v, zero);
        if (b == 0) dead = _mm256_and_si256(dead, first_block);
        const __m256i left = ShiftedIn(before, v);
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        before = v;
        const unsigned dead_bits = static_cast<unsigned>(_mm256_movemask_epi8(dead));
        const unsigned left_dead = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(left, zero)));
        if ((dead_bits & left_dead) != 0) {
            n += RepairHalf(half, b == 0 ? kFirstTestedPair : 16 * b, 16 * b + 16);
            continue;
        }
        const __m256i mean = MeanOf2x16(left, right).mean;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_blendv_epi8(v, mean, dead));
        n += std::popcount(dead_bits) / 2;
    }
    return n + RepairHalf(half, 16 * kHalfBlocks, kPairsTested + 1);
}
#endif

}  // namespace

RowCounts RepairHalvesPlain(MosaicRow& halves) {
    return {RepairHalf(halves.at(0), kFirstTestedPair, kPairsTested + 1),
            RepairHalf(halves.at(1), kFirstTestedPair, kPairsTested + 1)};
}

#ifdef RAWRGB_X86
RowCounts RepairHalvesAvx2(MosaicRow& halves) { return {RepairHalfAvx2(halves.at(0)), RepairHalfAvx2(halves.at(1))}; }
#else
RowCounts RepairHalvesAvx2(MosaicRow& halves) { return RepairHalvesPlain(halves); }
#endif

RowCounts RepairRedRowPlain(PixelRow& row) { return RepairRow<kRed, kGreen>(row); }
RowCounts RepairBlueRowPlain(PixelRow& row) { return RepairRow<kGreen, kBlue>(row); }

#ifdef RAWRGB_X86
RowCounts RepairRedRowAvx2(PixelRow& row) { return RepairRowAvx2<kRed, kGreen>(row); }
RowCounts RepairBlueRowAvx2(PixelRow& row) { return RepairRowAvx2<kGreen, kBlue>(row); }
#else
RowCounts RepairRedRowAvx2(PixelRow& row) { return RepairRedRowPlain(row); }
RowCounts RepairBlueRowAvx2(PixelRow& row) { return RepairBlueRowPlain(row); }
#endif

}  // namespace rawrgb
