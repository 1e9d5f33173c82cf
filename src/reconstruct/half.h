// Half size: each 2 x 2 cell of the filter (R G / G B) becomes one pixel.
//
// Reads:  own channels of a red row (even) and of the blue row below it,
//         both placed and repaired.
// Writes: the 1672 pixels of one half-size row: R the cell's R sample, G the
//         mean of its two G samples rounded down, B its B sample.
// Checks: nothing; allocates nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

inline constexpr int kHalfWidth = kSensorWidth / 2;    // 1672
inline constexpr int kHalfHeight = kSensorHeight / 2;  // 1242
using HalfPixelRow = Pixel[kHalfWidth];

void HalfRowPlain(const PixelRow& red_row, const PixelRow& blue_row, HalfPixelRow& out);

// AVX2; only on a processor that has AVX2.
void HalfRowAvx2(const PixelRow& red_row, const PixelRow& blue_row, HalfPixelRow& out);

}  // namespace rawrgb
