// White balance: a gain for each channel, applied to finished pixels, and
// the grey-world gains measured on the repaired mosaic.
//
// ApplyGains
// Reads:  `count` pixels of R, G, B at `in`.
// Writes: the same pixels at `out` (which may be `in`): each value times its
//         channel's gain, rounded to nearest (halves up), clamped to 65535.
// Does:   a gain is held as a 16.16 fixed-point number, the nearest to the
//         gain asked for: value' = min(65535, (value * gain + 2^15) >> 16),
//         in 64 bits.
//
// GreyWorld
// Reads:  the repaired samples of the image's interior, rows 1 to 2482 and
//         columns 1 to 3342 (the sites whose every neighbour exists), one
//         row at a time in any order, each row once.
// Gives:  the mean of G over the mean of each channel, in double precision
//         (the means are the exact integer sums over the exact counts): G's
//         gain is 1, a channel whose mean is 0 keeps 1, and no gain is
//         above 255.99998, the largest held in 16.16 below kGainLimit.
//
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

class GreyWorld {
public:
    // Row r (1 to 2482) of the repaired mosaic: its interior sites.
    void Add(int r, const MosaicRow& row);
    void Gains(double (&gains)[kChannels]) const;

private:
    std::uint64_t sum_[kChannels] = {}, count_[kChannels] = {};
};

}  // namespace rawrgb
