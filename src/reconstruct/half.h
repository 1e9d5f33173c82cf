// Half size: each 2 x 2 cell of the filter (R G / G B) becomes one pixel.
//
// Reads:  values 0 to 1671 of the halves of a red row (even: R G R G ...)
//         and of the blue row below it (G B G B ...), both repaired.
// Writes: the 1672 pixels of one half-size row: R the cell's R sample, G the
//         mean of its two G samples rounded down, B its B sample.
// Checks: nothing; allocates nothing.
#pragma once

#include "sensor.h"

namespace rawrgb {

inline constexpr int kHalfWidth = kSensorWidth / 2;    // 1672
inline constexpr int kHalfHeight = kSensorHeight / 2;  // 1242
using HalfPixelRow = Pixel[kHalfWidth];

// Half size's kernel table.
struct HalfKernels {
    void (*row)(const MosaicRow& red_row, const MosaicRow& blue_row, HalfPixelRow& out);
};

void HalfRowPlain(const MosaicRow& red_row, const MosaicRow& blue_row, HalfPixelRow& out);

// AVX2; only on a processor that has AVX2.
void HalfRowAvx2(const MosaicRow& red_row, const MosaicRow& blue_row, HalfPixelRow& out);

}  // namespace rawrgb
