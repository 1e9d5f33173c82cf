// The input the benchmarks convert: rawrgb-chart's noise frame, random
// readings with one sample in 200 dead, the worst case for every stage.
#pragma once

#include <memory>

#include "chart_scene.h"

namespace rawrgb::bench {

inline std::unique_ptr<PackedReadout> RandomReadout() { return chart::Readout(/*noise=*/true); }

}  // namespace rawrgb::bench
