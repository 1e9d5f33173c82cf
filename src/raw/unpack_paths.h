// The code paths behind UnpackPackedRows, for the tests and benchmarks that
// compare them. Both give the same plane from the same bytes.
#pragma once

#include "rawrgb/sensor.h"

namespace rawrgb::paths {

// Plain C++, group by group: the reference, and the path on any processor.
void UnpackScalar(const PackedReadout& bytes, SamplePlane& plane);

// AVX2, two groups a register; only where HasAvx2() says so.
void UnpackAvx2(const PackedReadout& bytes, SamplePlane& plane);

}  // namespace rawrgb::paths
