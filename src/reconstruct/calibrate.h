// Calibration of one row of the mosaic, kept as its halves: the dark (or
// the bias) taken out, the flat divided out, and the defect sites cleared
// for the repair (docs/calibration.md).
//
// Reads:  values 0 to 1671 of each half of the row, as unpacked (v = 64 r,
//         r the 10-bit reading), and the row's tables: the offsets o (int32)
//         and the gains g (uint32) of each site, laid out as the halves
//         (half 0 then half 1, 1672 values each), and the columns of its
//         defect sites.
// Writes: the same values in place; the margins are neither read nor
//         written, and no other row is touched.
// Does:   for each site with tables: v = 0 (a dead sample) stays 0; else
//         t = ((16 v - o) g + 2^19) >> 20 in 64 bits (an arithmetic shift:
//         the floor), clamped to 1 ... 65535, so that no calibrated value
//         is 0 and none is taken for a dead sample. Without tables (null)
//         the values are left as they are: that is the same as o = 0 and
//         g = 65536 (16 x 65536 = 2^20). Then each defect site in columns
//         2 to 3341 that holds no 0 is set to 0, for the repair to replace
//         as a dead sample; a defect that reads 0 is a dead sample and is
//         not counted here, and defects in columns 0, 1, 3342 and 3343 (the
//         repair's margins) keep their values and are not counted.
// Returns: the defect sites cleared, at even and at odd columns (the
//         repair's counts of the row include them: the dead samples are the
//         repair's counts less these).
// Narrow: a row whose every offset lies from kNarrowLeast to kNarrowMost
//         (and every gain, as GainOf makes them, at most 2^19) is `narrow`:
//         then 16 v - o fits 32 bits, and the product is taken from 32-bit
//         factors, the same numbers, faster. Any other row is taken in 64
//         bits throughout.
// Checks: nothing: the columns are from 0 to 3343, and a row marked narrow
//         is one; allocates nothing; prints nothing. Every table gives the
//         same bytes.
#pragma once

#include <cstdint>

#include "reconstruct/repair.h"  // RowCounts
#include "sensor.h"

namespace rawrgb {

// The offsets of a narrow row: 16 v - o from -1046529 to 2^31 - 1.
inline constexpr std::int32_t kNarrowMost = 16 * 65472 + 1;           // 1047553
inline constexpr std::int32_t kNarrowLeast = 16 * 65472 - 2147483647;  // -2146436095
static_assert(kNarrowLeast == -2146436095);

// One row's calibration. `offsets` and `gains` are both null (no
// arithmetic: a calibration of defects alone) or both 2 x 1672 values.
struct CalibrationRow {
    const std::int32_t* offsets = nullptr;
    const std::uint32_t* gains = nullptr;
    bool narrow = false;
    const std::uint16_t* defects = nullptr;  // columns, any order, each once
    int defect_count = 0;
};

// The value of one site of reading v (16-bit scale) with offset o and gain
// g: the rule above, the plain reference of the kernels.
inline std::uint16_t CalibratedValue(std::uint16_t v, std::int32_t o, std::uint32_t g) {
    if (v == 0) return 0;
    const std::int64_t t = ((16 * static_cast<std::int64_t>(v) - o) * static_cast<std::int64_t>(g) + (1 << 19)) >> 20;
    return static_cast<std::uint16_t>(t < 1 ? 1 : (t > 65535 ? 65535 : t));
}

RowCounts CalibrateHalvesPlain(MosaicRow& halves, const CalibrationRow& row);

// AVX2; only on a processor that has AVX2.
RowCounts CalibrateHalvesAvx2(MosaicRow& halves, const CalibrationRow& row);

}  // namespace rawrgb
