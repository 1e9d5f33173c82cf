#include "pipeline/calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rawrgb {

std::int32_t OffsetOf(double value) {
    const double o = std::round(16.0 * value);  // half away from zero
    constexpr double kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(o < kLow ? kLow : (o > kHigh ? kHigh : o));
}

std::uint32_t GainOf(double flat) {
    const double f = flat < 0.125 ? 0.125 : flat;
    return static_cast<std::uint32_t>(std::round(65536.0 / f));  // at most 524288
}

void FillTables(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                std::uint32_t* gains, std::uint8_t* narrow) {
    FillTableRows(bias, dark, flat, offsets, gains, narrow, 0, kSensorHeight);
}

void FillTables(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                std::uint32_t* gains) {
    FillTableRows(bias, dark, flat, offsets, gains, nullptr, 0, kSensorHeight);
}

void FillTableRows(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                   std::uint32_t* gains, std::uint8_t* narrow, int first, int last) {
    for (int y = first; y < last; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * kSensorWidth;
        std::int32_t* o = offsets + static_cast<std::size_t>(y) * kCalibrationRowValues;
        std::uint32_t* g = gains + static_cast<std::size_t>(y) * kCalibrationRowValues;
        bool row_narrow = true;
        for (int x = 0; x < kSensorWidth; ++x) {
            const std::size_t at = row + x;
            const int slot = (x & 1) * kPairs + (x >> 1);
            double subtracted = 0.0;
            if (dark != nullptr) {
                subtracted = static_cast<double>(dark[at]);
                if (bias != nullptr) subtracted += static_cast<double>(bias[at]);
            } else if (bias != nullptr) {
                subtracted = static_cast<double>(bias[at]);
            }
            std::int32_t offset = OffsetOf(subtracted);
            const std::uint32_t gain = flat != nullptr ? GainOf(static_cast<double>(flat[at])) : 65536u;
            // The same samples from an offset that fits a narrow row: above
            // kNarrowMost, 16 v - o < 0 for every v, so t <= 0, clamped to
            // 1; below kNarrowLeast, 16 v - o > 2^31 - 2^20, which times a
            // gain of 64 or more is above 2^36 (65535 for every v), and
            // times 0 gives 1.
            if (offset > kNarrowMost) offset = kNarrowMost;
            if (offset < kNarrowLeast && (gain == 0 || gain >= 64)) offset = kNarrowLeast;
            o[slot] = offset;
            g[slot] = gain;
            row_narrow = row_narrow && offset >= kNarrowLeast;
        }
        if (narrow != nullptr) narrow[y] = row_narrow ? 1 : 0;
    }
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
