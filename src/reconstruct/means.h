// The averaging rule shared by repair and interpolation: the sum of 16-bit
// values is taken in 32 bits and divided by the count, the remainder
// discarded. Sums are never negative, so the mean rounds down, and it never
// exceeds the largest value averaged, so it fits back into 16 bits.
#pragma once

#include <cstdint>

#include "cpu.h"  // RAWRGB_X86

#ifdef RAWRGB_X86
#include <immintrin.h>
#endif

namespace rawrgb {

inline std::uint16_t MeanOf2(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint16_t>((a + b) >> 1);
}

inline std::uint16_t MeanOf4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return static_cast<std::uint16_t>((a + b + c + d) >> 2);
}

// The same two means taken in 16-bit steps, which a vectoriser keeps in
// 16-bit lanes: half of a sum is the common bits plus half the differing
// ones, and a quarter is half of the two halves, plus one where the three
// halvings all dropped a one (a + b, c + d and their halves all odd).
inline std::uint16_t MeanOf2Narrow(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>((a & b) + ((a ^ b) >> 1));
}

inline std::uint16_t MeanOf4Narrow(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    const std::uint16_t ab = MeanOf2Narrow(a, b), cd = MeanOf2Narrow(c, d);
    const auto dropped = static_cast<std::uint16_t>((a ^ b) & (c ^ d) & (ab ^ cd) & 1);
    return static_cast<std::uint16_t>(MeanOf2Narrow(ab, cd) + dropped);
}

#ifdef RAWRGB_X86
// The same 16-bit steps in AVX2, 16 values at a time: a pair's mean with
// its odd bits (a ^ b), and the mean of four from two pairs'.
struct HalfSum {
    __m256i mean;  // floor((a + b) / 2)
    __m256i odd;   // bit 0: a + b is odd
};

__attribute__((target("avx2"))) inline HalfSum MeanOf2x16(__m256i a, __m256i b) {
    const __m256i odd = _mm256_xor_si256(a, b);
    return {_mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srli_epi16(odd, 1)), odd};
}

__attribute__((target("avx2"))) inline __m256i MeanOf4x16(const HalfSum& ab, const HalfSum& cd) {
    const HalfSum m = MeanOf2x16(ab.mean, cd.mean);
    const __m256i dropped = _mm256_and_si256(_mm256_and_si256(ab.odd, cd.odd), m.odd);
    return _mm256_add_epi16(m.mean, _mm256_and_si256(dropped, _mm256_set1_epi16(1)));
}
#endif

}  // namespace rawrgb
