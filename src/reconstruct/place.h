// Placement of one row of samples into the own channels of a row of pixels.
//
// A red row is an even row of the filter (R G R G ...), a blue row an odd
// one (G B G B ...).
//
// Reads:  every sample of the row (not changed).
// Writes: the own channel of every pixel of the row, that is the channel its
//         colour filter measured, with the sample unchanged. The two other
//         channels of every pixel keep what they held.
// Checks: nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

void PlaceRedRowPlain(const SampleRow& samples, PixelRow& pixels);
void PlaceBlueRowPlain(const SampleRow& samples, PixelRow& pixels);

// AVX2; only on a processor that has AVX2.
void PlaceRedRowAvx2(const SampleRow& samples, PixelRow& pixels);
void PlaceBlueRowAvx2(const SampleRow& samples, PixelRow& pixels);

}  // namespace rawrgb
