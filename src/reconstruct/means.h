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

}  // namespace rawrgb
