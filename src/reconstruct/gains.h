// White balance: a gain for each channel, applied to finished pixels.
//
// Reads:  `count` pixels of R, G, B at `in`.
// Writes: the same pixels at `out` (which may be `in`): each value times its
//         channel's gain, rounded to nearest (halves up), clamped to 65535.
// Does:   a gain is held as a 16.16 fixed-point number, the nearest to the
//         gain asked for: value' = min(65535, (value * gain + 2^15) >> 16),
//         in 64 bits.
// Checks: nothing; allocates nothing.
#pragma once

#include <cstdint>

#include "sensor.h"

namespace rawrgb {

// Gains below this, in 16.16: 256.
inline constexpr std::uint32_t kGainLimit = 256u << 16;

struct Gains {
    std::uint32_t q16[kChannels];  // 65536 is 1
};

void ApplyGainsPlain(const Pixel* in, Pixel* out, int count, const Gains& gains);

// AVX2; only on a processor that has AVX2.
void ApplyGainsAvx2(const Pixel* in, Pixel* out, int count, const Gains& gains);

}  // namespace rawrgb
