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

// Columns tested; the two at each end only serve as neighbours.
constexpr int kFirstTested = 2;
constexpr int kLastTested = kSensorWidth - 3;

// Values `from` to `to` (exclusive) of one half, left to right: the left
// neighbour of each test has had its own test already, so a run of dead
// samples decays as it goes.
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
// In a half, the scan takes 16 values a block from value 0. A 0 whose left
// neighbour is no 0 is replaced by the mean of that neighbour and its right
// one (both still as unpacked, as a neighbour that is no 0 is never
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
    __m256i before = zero;  // the block before, as unpacked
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

}  // namespace rawrgb
