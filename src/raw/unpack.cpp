#include "raw/unpack.h"

#include <cstdint>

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

}  // namespace

void UnpackPackedRows(const PackedReadout& bytes, SamplePlane& plane) {
    for (int r = 0; r < kSensorHeight; ++r) {
        const std::uint8_t* in = bytes.rows[r];
        std::uint16_t* out = plane.rows[r];
        for (int g = 0; g < kRowGroups; ++g) {
            UnpackGroup(in + g * kGroupBytes, out + g * kGroupSamples);
        }
    }
}

}  // namespace rawrgb
