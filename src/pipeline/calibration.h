// A conversion's calibration (docs/calibration.md): the tables of offsets
// and gains of every site and the defect map, made once from the masters
// and read, never written, by every conversion and thread that shares it.
//
// Holds:  views only; the memory is its owner's (the library's struct
//         rawrgb_calibration, a test's arrays). The tables are laid out as
//         the mosaic's rows are kept, each row as its halves (sensor.h):
//         row y's offsets are offsets[y * kCalibrationRowValues + q * kPairs
//         + p] for column 2p + q, and likewise its gains. The defects are
//         one list of columns sorted by row (any order within a row), row
//         y's from defect_starts[y] to defect_starts[y + 1].
// Makes:  OffsetOf, GainOf and FillTables: the tables from the masters, by
//         the rules of the contract: o = round(16 D) (round half away from
//         zero, from the float32 value as a double; 16 (D + B) where both a
//         dark and a bias are given, the dark having had the bias taken out;
//         16 B where only a bias is given; else 0), saturated to int32; and
//         g = round(65536 / max(F, 1/8)) (half away from zero) where a flat
//         is given, else 65536. The masters are 2484 rows of 3344 values,
//         row 0 the top one, at the 16-bit scale; they must be finite.
//         Offsets that give the same samples are held as the nearest that
//         fits a narrow row (reconstruct/calibrate.h): above kNarrowMost
//         every sample is 1, as at it; below kNarrowLeast with a gain of 0
//         or of 64 and more, every sample is 1, or 65535, as at it. A row
//         is narrow when all its offsets then fit (every row of any master
//         made from frames: only a dark below -134 million, with a flat
//         above 1024, makes a row wide).
//         SortDefects makes the defect list from the sites.
// Checks: nothing: the caller checks the masters are finite and the sites
//         inside the sensor; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reconstruct/calibrate.h"
#include "sensor.h"

namespace rawrgb {

inline constexpr int kCalibrationRowValues = 2 * kPairs;  // 3344
inline constexpr std::size_t kCalibrationValues = static_cast<std::size_t>(kSensorHeight) * kCalibrationRowValues;

struct Calibration {
    const std::int32_t* offsets = nullptr;  // null with gains: defects alone
    const std::uint32_t* gains = nullptr;
    const std::uint16_t* defect_columns = nullptr;
    const std::uint32_t* defect_starts = nullptr;  // kSensorHeight + 1 of them, or null: no defects
    const std::uint8_t* narrow = nullptr;          // kSensorHeight flags, or null: every row wide

    CalibrationRow Row(int y) const {
        CalibrationRow row;
        if (offsets != nullptr) {
            const std::size_t at = static_cast<std::size_t>(y) * kCalibrationRowValues;
            row.offsets = offsets + at;
            row.gains = gains + at;
            row.narrow = narrow != nullptr && narrow[y] != 0;
        }
        if (defect_starts != nullptr) {
            row.defects = defect_columns + defect_starts[y];
            row.defect_count = static_cast<int>(defect_starts[y + 1] - defect_starts[y]);
        }
        return row;
    }

    // The same defect map without the tables: for a mosaic calibrated
    // already (a stack), whose defect sites are still to be repaired.
    Calibration DefectsOnly() const {
        Calibration c = *this;
        c.offsets = nullptr;
        c.gains = nullptr;
        return c;
    }
};

// The table entries of one site, from its masters' values (float32 taken as
// double). OffsetOf takes the value to subtract at the 16-bit scale (D, or
// D + B, or B).
std::int32_t OffsetOf(double value);
std::uint32_t GainOf(double flat);

// Fills `offsets` and `gains` (kCalibrationValues each) and `narrow`
// (kSensorHeight, a row's flag for CalibrationRow::narrow; may be null)
// from the masters, any of which may be null (row-major, 3344 x 2484, top
// row first). Without `narrow` the rows are to be taken as wide: the same
// samples, slower.
void FillTables(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                std::uint32_t* gains, std::uint8_t* narrow);
void FillTables(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                std::uint32_t* gains);
// The same for the rows [first, last) alone: each row's entries depend on
// its own masters' values only, so rows can be filled in any order, by any
// thread.
void FillTableRows(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                   std::uint32_t* gains, std::uint8_t* narrow, int first, int last);

// From `count` sites as keys y * 3344 + x (inside the sensor; sorted here,
// in place), the defect list: `columns` (up to count of them) and `starts`
// (kSensorHeight + 1), each site once, sorted by row then column. Returns
// how many sites are kept (the repeated ones dropped).
std::size_t SortDefects(std::uint32_t* keys, std::size_t count, std::uint16_t* columns, std::uint32_t* starts);

}  // namespace rawrgb
