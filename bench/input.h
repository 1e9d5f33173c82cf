// The input the benchmarks convert: random readings, one sample in 200 dead.
#pragma once

#include <memory>
#include <random>

#include "raw/pack.h"
#include "rawrgb/sensor.h"

namespace rawrgb::bench {

inline std::unique_ptr<PackedReadout> RandomReadout() {
    auto plane = std::make_unique<SamplePlane>();
    std::mt19937 rng(1);
    for (auto& row : plane->rows) {
        for (auto& s : row) s = static_cast<std::uint16_t>(rng() % 200 == 0 ? 0 : (rng() % 1024) << 6);
    }
    auto packed = std::make_unique<PackedReadout>();
    PackSamples(*plane, *packed);
    return packed;
}

}  // namespace rawrgb::bench
