// Packing of 16-bit samples into the packed readout: the exact inverse of
// unpacking (raw/unpack.h), for tests and for making raw files without a
// camera.
//
// Reads:  every sample of the plane; only its upper ten bits are kept (the
//         six low bits, zero in any unpacked plane, are dropped).
// Writes: every byte of the readout exactly once.
// Checks: nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

void PackSamples(const SamplePlane& plane, PackedReadout& bytes);

}  // namespace rawrgb
