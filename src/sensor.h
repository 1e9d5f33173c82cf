// Geometry of the sensor, the whole-readout types and the row types.
//
// The sensor reads 2484 rows of 3344 samples, 10 bits each, behind an RGGB
// colour filter: even rows read R G R G ..., odd rows G B G B ... . Rows and
// columns count from 0 at the top left.
//
// The geometry is fixed, so every buffer type carries it and no stage is
// told a size. The whole-readout types are plain arrays with no constructor:
// they are too large for the stack and are obtained from the heap by their
// owner.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace rawrgb {

inline constexpr int kSensorWidth = 3344;   // samples a row
inline constexpr int kSensorHeight = 2484;  // rows
inline constexpr int kSampleBits = 10;
inline constexpr int kGroupSamples = 8;     // samples packed into one group
inline constexpr int kGroupBytes = 10;      // bytes of one group
inline constexpr int kRowGroups = kSensorWidth / kGroupSamples;     // 418
inline constexpr int kPackedRowBytes = kRowGroups * kGroupBytes;    // 4180
inline constexpr int kChannels = 3;         // R, G, B
inline constexpr int kRed = 0;
inline constexpr int kGreen = 1;
inline constexpr int kBlue = 2;

// The packed readout as it lies in the raw file: row 0 first, 418 groups of
// ten bytes a row, no header and no gap.
struct PackedReadout {
    std::uint8_t rows[kSensorHeight][kPackedRowBytes];
};

// One 16-bit sample a sensor site: the 10-bit reading shifted left by 6,
// so 0 to 65472 in steps of 64.
struct SamplePlane {
    std::uint16_t rows[kSensorHeight][kSensorWidth];
};

// The RGB image: R, G, B a pixel, row-major with no gap between rows. The
// pixel at (row, column) has the same index as the sample at (row, column).
// Written to the output file as it lies in memory, each value low byte first.
struct RgbFrame {
    std::uint16_t rows[kSensorHeight][kSensorWidth][kChannels];
};

// One row of each, as the row kernels take them: the types carry the width,
// so no kernel is told one.
using PackedRow = std::uint8_t[kPackedRowBytes];
using SampleRow = std::uint16_t[kSensorWidth];
using Pixel = std::uint16_t[kChannels];
using PixelRow = Pixel[kSensorWidth];

// A row of one value a site, kept as its two halves, the even columns and
// the odd ones, so that the sites of one colour lie next to each other and a
// kernel that steps over pixel pairs reads each neighbour with one load.
// Each half has a margin of kHalfMargin values on either side.
inline constexpr int kPairs = kSensorWidth / 2;  // 1672
inline constexpr int kHalfMargin = 8;            // 16 sites on each side
inline constexpr int kHalfSpan = kPairs + 2 * kHalfMargin;

template <typename T>
struct HalfRows {
    T half[2][kHalfSpan];
    // The values at columns 2p + q, for p from -kHalfMargin to 1671 + kHalfMargin.
    const T* at(int q) const { return half[q] + kHalfMargin; }
    T* at(int q) { return half[q] + kHalfMargin; }
};

// One row of samples as its two halves.
using MosaicRow = HalfRows<std::uint16_t>;

inline constexpr std::size_t kPackedBytes = sizeof(PackedReadout);  // 10,383,120
inline constexpr std::size_t kPlaneBytes = sizeof(SamplePlane);     // 16,612,992
inline constexpr std::size_t kFrameBytes = sizeof(RgbFrame);        // 49,838,976
inline constexpr std::size_t kPixelRowBytes = sizeof(PixelRow);     // 20,064

static_assert(kRowGroups * kGroupSamples == kSensorWidth);
static_assert(kPackedBytes == 10'383'120);
static_assert(kPlaneBytes == 16'612'992);
static_assert(kFrameBytes == 49'838'976);
// The output file is the frame's storage written out unchanged; its format
// is little-endian, so the host must be too.
static_assert(std::endian::native == std::endian::little);

}  // namespace rawrgb
