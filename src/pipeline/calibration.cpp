#include "pipeline/calibration.h"

#include <algorithm>
#include <limits>

namespace rawrgb {
namespace {

// round(x), half away from zero, as std::round, for |x| below 2^62 (the
// callers clamp first): the whole part by a conversion, whose remainder
// x - whole is exact.
std::int64_t RoundHalfAway(double x) {
    const auto whole = static_cast<std::int64_t>(x);  // toward zero
    const double rest = x - static_cast<double>(whole);
    return whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

}  // namespace

std::int32_t OffsetOf(double value) {
    // 16 x value is exact; any value rounding beyond the int32 range is
    // held as its nearest end, as are those at or beyond the ends.
    const double o = 16.0 * value;
    constexpr double kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
    if (o <= kLow) return std::numeric_limits<std::int32_t>::min();
    if (o >= kHigh) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(RoundHalfAway(o), std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t GainOf(double flat) {
    const double f = flat < 0.125 ? 0.125 : flat;
    return static_cast<std::uint32_t>(RoundHalfAway(65536.0 / f));  // at most 524288
}

void CalibrationRowValues(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                          std::uint32_t* gains) {
    for (int x = 0; x < kSensorWidth; ++x) {
        const int at = x;
        const int slot = (x & 1) * kPairs + (x >> 1);
        double subtracted = 0.0;
        if (dark != nullptr) {
            subtracted = static_cast<double>(dark[at]);
            if (bias != nullptr) subtracted += static_cast<double>(bias[at]);
        } else if (bias != nullptr) {
            subtracted = static_cast<double>(bias[at]);
        }
        offsets[slot] = OffsetOf(subtracted);
        gains[slot] = flat != nullptr ? GainOf(static_cast<double>(flat[at])) : 65536u;
    }
}

int FillCalibrationRow(const float* bias, const float* dark, const float* flat, int y, std::int32_t* offsets,
                       std::int32_t* gains, std::int16_t* deltas, CalibrationException* exceptions) {
    std::int32_t o[kCalibrationRowValues];
    std::uint32_t g[kCalibrationRowValues];
    CalibrationRowValues(bias, dark, flat, o, g);
    return MakeCalibrationRow(o, g, offsets + static_cast<std::size_t>(y) * kCalibrationRowBlocks,
                              gains + static_cast<std::size_t>(y) * kCalibrationRowBlocks,
                              deltas + static_cast<std::size_t>(y) * kCalibrationRowDeltas, exceptions);
}

int FillCalibrationRowOf(const float* bias, const float* dark, const float* flat, int y, std::int32_t* offsets,
                         std::int32_t* gains, std::int16_t* deltas, CalibrationException* exceptions) {
    const std::size_t row = static_cast<std::size_t>(y) * kSensorWidth;
    const auto at = [&](const float* m) { return m != nullptr ? m + row : nullptr; };
    return FillCalibrationRow(at(bias), at(dark), at(flat), y, offsets, gains, deltas, exceptions);
}

std::size_t SortDefects(std::uint32_t* keys, std::size_t count, std::uint16_t* columns, std::uint32_t* starts) {
    std::sort(keys, keys + count);
    const std::size_t kept = static_cast<std::size_t>(std::unique(keys, keys + count) - keys);
    std::size_t i = 0;
    for (int y = 0; y <= kSensorHeight; ++y) {
        starts[y] = static_cast<std::uint32_t>(i);
        while (i < kept && keys[i] / kSensorWidth == static_cast<std::uint32_t>(y)) {
            columns[i] = static_cast<std::uint16_t>(keys[i] % kSensorWidth);
            ++i;
        }
    }
    return kept;
}

}  // namespace rawrgb
