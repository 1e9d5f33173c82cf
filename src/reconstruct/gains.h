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
// Balance (the channels balanced for a finer method, and restored after it)
// Gives:  from the grey world's sums, a gain b for each of R, G, B (the two
//         kinds of G site share G's), in 16.16, that brings each channel's
//         mean down to the least of them, exactly in integers: each mean in
//         16.16, M = floor(2^16 sum / count); M0 the least M above 0;
//         b = floor((2^16 M0 + floor(M / 2)) / M) (M0 / M rounded to nearest,
//         halves up), at least kLeastBalance (1/64); 65536 (1) for a channel
//         whose M is 0. So b is 1024 to 65536, and no gain is above 1: no
//         balanced value grows, none is clipped. The undoing gains are
//         u = floor((2^32 + floor(b / 2)) / b), 1/b rounded to nearest
//         (65536 to 2^22), applied by ApplyGains.
// BalanceHalves
// Reads and writes: values 0 to 1671 of each half of a repaired mosaic row,
//         in place, the margins neither read nor written: each value times
//         its half's gain (`even` for the even columns, `odd` for the odd
//         ones), value' = (value x b + 2^15) >> 16 in 32 bits (65535 x 65536
//         + 2^15 < 2^32), rounded to nearest, halves up.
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

// The least balancing gain, in 16.16: 1/64, so that a balanced sample keeps
// ten bits of a 16-bit one.
inline constexpr std::uint32_t kLeastBalance = 1024;

struct Balance {
    std::uint32_t q16[kChannels];  // b, by R, G, B: 1024 to 65536
    Gains undo;                    // u, 1/b, by R, G, B
};

void BalanceHalvesPlain(MosaicRow& halves, std::uint32_t even, std::uint32_t odd);

// AVX2; only on a processor that has AVX2.
void BalanceHalvesAvx2(MosaicRow& halves, std::uint32_t even, std::uint32_t odd);

class GreyWorld {
public:
    // Row r (1 to 2482) of the repaired mosaic: its interior sites.
    void Add(int r, const MosaicRow& row);
    // The sums of other rows, measured apart (exact: in any order).
    void Add(const GreyWorld& other);
    void Gains(double (&gains)[kChannels]) const;
    // The balancing gains of these sums (above); false where every gain is 1
    // (then balancing changes nothing).
    bool Balancing(Balance& balance) const;

private:
    std::uint64_t sum_[kChannels] = {}, count_[kChannels] = {};
};

}  // namespace rawrgb
