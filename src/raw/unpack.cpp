#include "raw/unpack.h"

#include <cstdint>

#include "cpu.h"  // RAWRGB_X86

#ifdef RAWRGB_X86
#include <immintrin.h>
#endif

namespace rawrgb {
namespace {

constexpr int kSampleShift = 16 - kSampleBits;

// The eight readings of one group, each shifted into the top of 16 bits.
// Bytes pair up as little-endian words, so the bit stream visits them in the
// order B1 B0 B3 B2 B5 B4 B7 B6 B9 B8.
inline void UnpackGroup(const std::uint8_t* b, std::uint16_t* s) {
    const unsigned b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
    const unsigned b5 = b[5], b6 = b[6], b7 = b[7], b8 = b[8], b9 = b[9];
    s[0] = static_cast<std::uint16_t>(((b1 << 2) | (b0 >> 6)) << kSampleShift);
    s[1] = static_cast<std::uint16_t>((((b0 & 0x3f) << 4) | (b3 >> 4)) << kSampleShift);
    s[2] = static_cast<std::uint16_t>((((b3 & 0x0f) << 6) | (b2 >> 2)) << kSampleShift);
    s[3] = static_cast<std::uint16_t>((((b2 & 0x03) << 8) | b5) << kSampleShift);
    s[4] = static_cast<std::uint16_t>(((b4 << 2) | (b7 >> 6)) << kSampleShift);
    s[5] = static_cast<std::uint16_t>((((b7 & 0x3f) << 4) | (b6 >> 4)) << kSampleShift);
    s[6] = static_cast<std::uint16_t>((((b6 & 0x0f) << 6) | (b9 >> 2)) << kSampleShift);
    s[7] = static_cast<std::uint16_t>((((b9 & 0x03) << 8) | b8) << kSampleShift);
}

// Groups from `first` to the end of the row into the row's halves.
inline void UnpackGroupsToHalves(const std::uint8_t* in, MosaicRow& halves, int first) {
    std::uint16_t* even = halves.at(0);
    std::uint16_t* odd = halves.at(1);
    for (int g = first; g < kRowGroups; ++g) {
        std::uint16_t s[kGroupSamples];
        UnpackGroup(in + g * kGroupBytes, s);
        for (int i = 0; i < kGroupSamples / 2; ++i) {
            even[g * 4 + i] = s[2 * i];
            odd[g * 4 + i] = s[2 * i + 1];
        }
    }
}

#ifdef RAWRGB_X86
// Sample i of a group spans two bytes of the bit stream; in the group's own
// byte order those are, low byte first, the pairs below. As a 16-bit word,
// the sample sits at bits 15 - m to 6 - m, m = 0, 2, 4, 6 in turn: shifting
// left by m (multiplying by 4^i) and clearing the six low bits leaves it
// shifted into the top of 16 bits, as the row holds it.
//
// Lane layout: each 128-bit lane takes one group of ten bytes (loaded as 16,
// the last six unused) and gives its eight samples.
//
// The vector loop stops two groups short of the row's end, so that no
// 16-byte load reaches past the row; the scalar loop does the rest.
constexpr int kVectorGroups = kRowGroups - 2;  // 416, four at a time
static_assert(kVectorGroups % 4 == 0);
static_assert((kVectorGroups - 1) * kGroupBytes + 16 <= kPackedRowBytes);

__attribute__((target("avx2"))) inline __m256i UnpackTwoGroups(const std::uint8_t* b) {
    const __m256i pairs = _mm256_setr_epi8(0, 1, 3, 0, 2, 3, 5, 2, 7, 4, 6, 7, 9, 6, 8, 9,
                                           0, 1, 3, 0, 2, 3, 5, 2, 7, 4, 6, 7, 9, 6, 8, 9);
    const __m256i shifts = _mm256_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64);
    const __m256i top10 = _mm256_set1_epi16(static_cast<short>(0xFFC0));
    const __m256i groups = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + kGroupBytes)), 1);
    const __m256i words = _mm256_shuffle_epi8(groups, pairs);
    return _mm256_and_si256(_mm256_mullo_epi16(words, shifts), top10);
}

// Four groups at a time; in each lane, the even samples are
// moved to its low eight bytes and the odd ones to its high eight, and the
// two registers' quarters are put in column order, evens in one register
// and odds in the other.
__attribute__((target("avx2"))) void UnpackGroupsToHalvesAvx2(const std::uint8_t* in, MosaicRow& halves) {
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                           0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    std::uint16_t* even = halves.at(0);
    std::uint16_t* odd = halves.at(1);
    for (int g = 0; g < kVectorGroups; g += 4) {
        // Quarters (64 bits) of group g: [e o | e o] for groups g, g + 1 ...
        const __m256i a = _mm256_shuffle_epi8(UnpackTwoGroups(in + g * kGroupBytes), split);
        const __m256i b = _mm256_shuffle_epi8(UnpackTwoGroups(in + (g + 2) * kGroupBytes), split);
        // ... [e(g) e(g+2) | e(g+1) e(g+3)], then in order.
        const __m256i evens = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
        const __m256i odds = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + g * 4), evens);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + g * 4), odds);
    }
    UnpackGroupsToHalves(in, halves, kVectorGroups);
}
#endif

}  // namespace

void UnpackHalvesPlain(const PackedRow& packed, MosaicRow& halves) { UnpackGroupsToHalves(packed, halves, 0); }

void UnpackHalvesAvx2(const PackedRow& packed, MosaicRow& halves) {
#ifdef RAWRGB_X86
    UnpackGroupsToHalvesAvx2(packed, halves);
#else
    UnpackHalvesPlain(packed, halves);
#endif
}

void JoinHalves(const MosaicRow& halves, SampleRow& samples) {
    const std::uint16_t* even = halves.at(0);
    const std::uint16_t* odd = halves.at(1);
    for (int p = 0; p < kPairs; ++p) {
        samples[2 * p] = even[p];
        samples[2 * p + 1] = odd[p];
    }
}

void SplitHalves(const SampleRow& samples, MosaicRow& halves) {
    std::uint16_t* even = halves.at(0);
    std::uint16_t* odd = halves.at(1);
    for (int p = 0; p < kPairs; ++p) {
        even[p] = samples[2 * p];
        odd[p] = samples[2 * p + 1];
    }
}

}  // namespace rawrgb
