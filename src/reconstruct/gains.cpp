/*
 * Scales finished pixels and mosaic half rows by 16.16 fixed-point gains, and derives such gains
 * from per-channel sums. The plain and AVX2 entry points call the same integer bodies, so both
 * follow one arithmetic. A GreyWorld gathers sums and counts through its Add calls; Gains and
 * Balancing only read them, so they come after the last Add.
 */
#include "reconstruct/gains.h"

#include "reconstruct/mosaic.h"  // RAWRGB_BODY, RAWRGB_AVX2

namespace rawrgb {
namespace {

// The product needs 64 bits, since a gain near 256 takes 65535 past 32. With q16 = 98304 (1.5),
// 1000 gives 1500, while 50000 gives 75000 and is held at 65535.
RAWRGB_BODY std::uint16_t Gained(std::uint32_t value, std::uint32_t q16) {
    const std::uint64_t v = (static_cast<std::uint64_t>(value) * q16 + (1u << 15)) >> 16;
    return static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
}

RAWRGB_BODY void Apply(const Pixel* in, Pixel* out, int count, const Gains& gains) {
    const std::uint32_t r = gains.q16[kRed], g = gains.q16[kGreen], b = gains.q16[kBlue];
    for (int i = 0; i < count; ++i) {
        out[i][kRed] = Gained(in[i][kRed], r);
        out[i][kGreen] = Gained(in[i][kGreen], g);
        out[i][kBlue] = Gained(in[i][kBlue], b);
    }
}

// There is no clamp, so b must not exceed 65536: a larger one could wrap the 32-bit product or the
// stored value.
RAWRGB_BODY void Scale(std::uint16_t* __restrict half, std::uint32_t b) {
    for (int p = 0; p < kPairs; ++p) half[p] = static_cast<std::uint16_t>((half[p] * b + (1u << 15)) >> 16);
}

RAWRGB_BODY void BalanceBody(MosaicRow& halves, std::uint32_t even, std::uint32_t odd) {
    // A gain of 65536 would give back every value unchanged, so that half is skipped.
    if (even != 65536) Scale(halves.at(0), even);
    if (odd != 65536) Scale(halves.at(1), odd);
}

// The sum of values [from, to) of a half.
std::uint64_t Sum(const std::uint16_t* half, int from, int to) {
    std::uint64_t sum = 0;
    for (int p = from; p < to; ++p) sum += half[p];
    return sum;
}

}  // namespace

void ApplyGainsPlain(const Pixel* in, Pixel* out, int count, const Gains& gains) { Apply(in, out, count, gains); }

RAWRGB_AVX2 void ApplyGainsAvx2(const Pixel* in, Pixel* out, int count, const Gains& gains) {
    Apply(in, out, count, gains);
}

void BalanceHalvesPlain(MosaicRow& halves, std::uint32_t even, std::uint32_t odd) { BalanceBody(halves, even, odd); }

RAWRGB_AVX2 void BalanceHalvesAvx2(MosaicRow& halves, std::uint32_t even, std::uint32_t odd) {
    BalanceBody(halves, even, odd);
}

void GreyWorld::Add(int r, const MosaicRow& row) {
    // Columns 2 to 3342 are values 1 to 1671 of the even half, columns 1 to
    // 3341 values 0 to 1670 of the odd one. A red row holds R G, a blue row
    // G B.
    const int even_colour = r % 2 == 0 ? kRed : kGreen, odd_colour = even_colour + 1;
    sum_[even_colour] += Sum(row.at(0), 1, kPairs);
    sum_[odd_colour] += Sum(row.at(1), 0, kPairs - 1);
    count_[even_colour] += kPairs - 1;
    count_[odd_colour] += kPairs - 1;
}

void GreyWorld::Add(const GreyWorld& other) {
    for (int c = 0; c < kChannels; ++c) sum_[c] += other.sum_[c], count_[c] += other.count_[c];
}

void GreyWorld::Gains(double (&gains)[kChannels]) const {
    const double green = static_cast<double>(sum_[kGreen]) / static_cast<double>(count_[kGreen]);
    for (int c = 0; c < kChannels; ++c) {
        const double mean = static_cast<double>(sum_[c]) / static_cast<double>(count_[c]);
        // With no rows added the mean is 0/0, a NaN, which fails this test too and leaves the gain
        // at 1.
        double gain = mean > 0.0 ? green / mean : 1.0;
        // The largest gain held: just below 256.
        if (!(gain < 255.99998)) gain = 255.99998;
        gains[c] = gain;
    }
    gains[kGreen] = 1.0;
}

bool GreyWorld::Balancing(Balance& balance) const {
    std::uint64_t mean[kChannels], least = 0;
    for (int c = 0; c < kChannels; ++c) {
        mean[c] = count_[c] > 0 ? (sum_[c] << 16) / count_[c] : 0;
        // A zero `least` means none found yet; channels with mean 0 are passed over, or they would
        // pull the others' gains down.
        if (mean[c] > 0 && (least == 0 || mean[c] < least)) least = mean[c];
    }
    bool any = false;
    for (int c = 0; c < kChannels; ++c) {
        std::uint64_t b = 65536;
        if (mean[c] > 0) {
            // Means of 2000, 4000 and 1000 give b = 32768, 16384 and 65536, undone by 131072,
            // 262144 and 65536.
            b = ((least << 16) + mean[c] / 2) / mean[c];
            // This also keeps the divisor of the undoing gain above 0.
            if (b < kLeastBalance) b = kLeastBalance;
        }
        balance.q16[c] = static_cast<std::uint32_t>(b);
        balance.undo.q16[c] = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + b / 2) / b);
        any = any || b != 65536;
    }
    return any;
}

}  // namespace rawrgb
