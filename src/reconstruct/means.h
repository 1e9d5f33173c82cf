// The averaging rule shared by repair and interpolation: the sum of 16-bit
// values is taken in 32 bits and divided by the count, the remainder
// discarded. Sums are never negative, so the mean rounds down, and it never
// exceeds the largest value averaged, so it fits back into 16 bits.
#pragma once

#include <cstdint>

namespace rawrgb {

inline std::uint16_t MeanOf2(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint16_t>((a + b) >> 1);
}

inline std::uint16_t MeanOf4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return static_cast<std::uint16_t>((a + b + c + d) >> 2);
}

}  // namespace rawrgb
