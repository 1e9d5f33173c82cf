// Calibration of one row of the mosaic, kept as its halves: the dark (or
// the bias) taken out, the flat divided out, and the defect sites cleared
// for the repair (docs/calibration.md).
//
// Reads:  values 0 to 1671 of each half of the row, as unpacked (v = 64 r,
//         r the 10-bit reading, so at most 65472), and the row's compact
//         tables (CalibrationRow below): the offset o (int32) and the gain g
//         of each site, held as a base of its block and a 16-bit delta from
//         it, or, for the sites that do not fit so (exceptions), whole; and
//         the columns of its defect sites.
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
// Layout: each half of the row is cut into blocks of kCalibrationBlock
//         sites (half 0's blocks, then half 1's: kCalibrationRowBlocks in
//         all); block b has a base offset and a base gain, and site p of
//         half q (column 2p + q, slot s = q x 1672 + p) has a delta of its
//         offset, deltas[s], and of its gain, deltas[3344 + s]: o = base +
//         delta, g = base + delta. A site is held so when its offset lies
//         from kNarrowLeast to kNarrowMost (the `narrow` range: then 16 v - o
//         fits 32 bits and the product is taken from 32-bit factors, the
//         same numbers, faster), its gain is at most 2^20 and both deltas
//         fit 16 bits; any other site is an exception, whose o and g are
//         listed whole, its deltas 0, and which is taken in 64 bits after
//         the vector pass, from the value it read. MakeCalibrationRow is the one
//         writer of this layout: the tables are 4 bytes a site (33 MB for
//         the sensor) and a few exceptions, where the two whole tables of
//         32-bit integers were 8 (66 MB), and a conversion streams half the
//         bytes from memory.
// Checks: nothing: the columns are from 0 to 3343, gains below 2^31 (any
//         that GainOf makes is at most 2^19), offsets any int32; allocates
//         nothing; prints nothing. Every table gives the same bytes.
#pragma once

#include <cstdint>

#include "reconstruct/repair.h"  // RowCounts
#include "sensor.h"

namespace rawrgb {

// The offsets of a narrow site: 16 v - o from -1047553 to 2^31 - 1.
inline constexpr std::int32_t kNarrowMost = 16 * 65472 + 1;           // 1047553
inline constexpr std::int32_t kNarrowLeast = 16 * 65472 - 2147483647;  // -2146436095
static_assert(kNarrowLeast == -2146436095);

inline constexpr int kCalibrationRowValues = 2 * kPairs;  // 3344
inline constexpr int kCalibrationBlock = 88;              // sites of one half
inline constexpr int kCalibrationRowBlocks = kCalibrationRowValues / kCalibrationBlock;  // 38
static_assert(kPairs % kCalibrationBlock == 0 && kCalibrationBlock % 8 == 0);

// A site whose offset or gain is held whole: its slot q x 1672 + p.
struct CalibrationException {
    std::int32_t offset;
    std::uint32_t gain;
    std::uint16_t slot;
};

// One row's calibration. `offsets`, `gains` and `deltas` are all null (no
// arithmetic: a calibration of defects alone) or the row's compact tables:
// kCalibrationRowBlocks base offsets and base gains, 2 x 3344 deltas (the
// offsets' then the gains'), and its exceptions, each slot once.
struct CalibrationRow {
    const std::int32_t* offsets = nullptr;
    const std::int32_t* gains = nullptr;
    const std::int16_t* deltas = nullptr;
    const CalibrationException* exceptions = nullptr;
    int exception_count = 0;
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

// Writes one row's compact tables from its offsets and gains, laid out as
// the halves (slot q x 1672 + p for column 2p + q, 3344 of each):
// kCalibrationRowBlocks bases of each into `offset_bases` and
// `gain_bases`, 2 x 3344 deltas, and, where `exceptions` is not null, the
// row's exceptions in slot order (up to 3344). Returns how many exceptions
// the row has, the same with or without `exceptions`: a caller may count
// first and list after. The same values give the same tables.
int MakeCalibrationRow(const std::int32_t* offsets, const std::uint32_t* gains, std::int32_t* offset_bases,
                       std::int32_t* gain_bases, std::int16_t* deltas, CalibrationException* exceptions);

RowCounts CalibrateHalvesPlain(MosaicRow& halves, const CalibrationRow& row);

// AVX2; only on a processor that has AVX2.
RowCounts CalibrateHalvesAvx2(MosaicRow& halves, const CalibrationRow& row);

}  // namespace rawrgb
