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
                std::uint32_t* gains) {
    for (int y = 0; y < kSensorHeight; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * kSensorWidth;
        std::int32_t* o = offsets + static_cast<std::size_t>(y) * kCalibrationRowValues;
        std::uint32_t* g = gains + static_cast<std::size_t>(y) * kCalibrationRowValues;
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
            o[slot] = OffsetOf(subtracted);
            g[slot] = flat != nullptr ? GainOf(static_cast<double>(flat[at])) : 65536u;
        }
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
