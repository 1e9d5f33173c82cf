// The scenes of rawrgb-chart, for the program and for the benchmarks, which
// convert the same frames.
//
// Writes: every sample of the plane (DrawChart, DrawNoise), or a whole
//         packed readout (Readout). Both are the same on every run and every
//         platform: the chart from its formula and a fixed seed, the noise
//         from std::mt19937 seeded with 1, random readings with one sample in
//         200 dead.
#pragma once

#include <memory>

#include "sensor.h"

namespace rawrgb::chart {

void DrawChart(SamplePlane& plane);
void DrawNoise(SamplePlane& plane);

// The chart's packed readout, or the noise frame's.
std::unique_ptr<PackedReadout> Readout(bool noise);

}  // namespace rawrgb::chart
