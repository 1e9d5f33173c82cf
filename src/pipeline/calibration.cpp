#include "pipeline/calibration.h"

#include <algorithm>
#include <limits>

namespace rawrgb {
namespace {

// round(x), half away from zero, as std::round, for x from -2^31 to 2^31 - 1
// (the callers clamp first): the whole part by a conversion toward zero,
// whose remainder x - whole is exact. Inline, without the call of
// std::round.
inline std::int32_t RoundHalfAway(double x) {
    const auto whole = static_cast<std::int32_t>(x);
    const double rest = x - static_cast<double>(whole);
    return whole + static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);
}

// 16 x value rounded and held within int32: at or beyond an end, that end
// (as round, then saturate, gives); 16 x value is exact.
inline std::int32_t Offset(double value) {
    constexpr double kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
    const double o = 16.0 * value;
    return RoundHalfAway(std::max(kLow, std::min(kHigh, o)));
}

inline std::uint32_t Gain(double flat) {
    const double f = std::max(0.125, flat);
    return static_cast<std::uint32_t>(RoundHalfAway(65536.0 / f));  // at most 524288
}

// The offsets (or gains) of one row from one or two of its masters' rows,
// in column order, then into the halves' slots.
template <class Value>
void Halves(Value value, std::int32_t* to) {
    std::int32_t row[kSensorWidth];
    for (int x = 0; x < kSensorWidth; ++x) row[x] = value(x);
    for (int p = 0; p < kPairs; ++p) {
        to[p] = row[2 * p];
        to[kPairs + p] = row[2 * p + 1];
    }
}

}  // namespace

std::int32_t OffsetOf(double value) { return Offset(value); }

std::uint32_t GainOf(double flat) { return Gain(flat); }

void CalibrationRowValues(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                          std::uint32_t* gains) {
    if (dark != nullptr && bias != nullptr) {
        Halves([&](int x) { return Offset(static_cast<double>(dark[x]) + static_cast<double>(bias[x])); }, offsets);
    } else if (dark != nullptr || bias != nullptr) {
        const float* m = dark != nullptr ? dark : bias;
        Halves([&](int x) { return Offset(static_cast<double>(m[x])); }, offsets);
    } else {
        std::fill(offsets, offsets + kCalibrationRowValues, 0);
    }
    auto* g = reinterpret_cast<std::int32_t*>(gains);  // at most 524288: the same bits
    if (flat != nullptr) {
        Halves([&](int x) { return static_cast<std::int32_t>(Gain(static_cast<double>(flat[x]))); }, g);
    } else {
        std::fill(g, g + kCalibrationRowValues, 65536);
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
