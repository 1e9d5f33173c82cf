// The code paths behind the reconstruction stages, for the tests and
// benchmarks that compare them. Each pair gives the same frame (and the same
// repair counts) from the same frame.
#pragma once

#include "rawrgb/sensor.h"

namespace rawrgb::paths {

// Placement alone, without the repair and interpolation that PlaceMosaic
// runs after it.
void PlaceScalar(const SamplePlane& plane, RgbFrame& frame);
void PlaceAvx2(const SamplePlane& plane, RgbFrame& frame);  // only where HasAvx2() says so

// Repairs, as RepairDeadSamples does, without printing; the counts of
// repaired samples in R, G and B.
struct RepairCounts {
    int red = 0, green = 0, blue = 0;
};
RepairCounts RepairScalar(RgbFrame& frame);
RepairCounts RepairAvx2(RgbFrame& frame);  // only where HasAvx2() says so

void InterpolateScalar(RgbFrame& frame);
void InterpolateAvx2(RgbFrame& frame);  // only where HasAvx2() says so

}  // namespace rawrgb::paths
