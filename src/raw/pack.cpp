/*
 * Drops each sample to its ten-bit reading and lays eight of them end to end over ten bytes, group
 * after group along each row. The bytes of each pair are swapped, the earlier bits going to the
 * odd address.
 */
#include "raw/pack.h"

#include <cstdint>

namespace rawrgb {
namespace {

inline void PackGroup(const std::uint16_t* samples, std::uint8_t* b) {
    unsigned s[kGroupSamples];
    for (int i = 0; i < kGroupSamples; ++i) s[i] = samples[i] >> (16 - kSampleBits);
    b[1] = static_cast<std::uint8_t>(s[0] >> 2);
    // Sample 1 straddles two bytes: 0x155 leaves 0x15 in the low six bits here and 5 in the top
    // four of b[3].
    b[0] = static_cast<std::uint8_t>(((s[0] & 0x03) << 6) | (s[1] >> 4));
    b[3] = static_cast<std::uint8_t>(((s[1] & 0x0f) << 4) | (s[2] >> 6));
    b[2] = static_cast<std::uint8_t>(((s[2] & 0x3f) << 2) | (s[3] >> 8));
    b[5] = static_cast<std::uint8_t>(s[3] & 0xff);
    b[4] = static_cast<std::uint8_t>(s[4] >> 2);
    b[7] = static_cast<std::uint8_t>(((s[4] & 0x03) << 6) | (s[5] >> 4));
    b[6] = static_cast<std::uint8_t>(((s[5] & 0x0f) << 4) | (s[6] >> 6));
    b[9] = static_cast<std::uint8_t>(((s[6] & 0x3f) << 2) | (s[7] >> 8));
    b[8] = static_cast<std::uint8_t>(s[7] & 0xff);
}

}  // namespace

void PackSamples(const SamplePlane& plane, PackedReadout& bytes) {
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int g = 0; g < kRowGroups; ++g) {
            PackGroup(plane.rows[r] + g * kGroupSamples, bytes.rows[r] + g * kGroupBytes);
        }
    }
}

}  // namespace rawrgb
