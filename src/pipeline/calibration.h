// A conversion's calibration (docs/calibration.md): the compact tables of
// the offsets and gains of every site and the defect map, made once from the
// masters and read, never written, by every conversion and thread that
// shares it.
//
// Holds:  views only; the memory is its owner's (the library's struct
//         rawrgb_calibration, a test's arrays). Row y's compact tables
//         (reconstruct/calibrate.h) are its kCalibrationRowBlocks base
//         offsets at offsets[y * kCalibrationRowBlocks], its base gains at
//         gains[y * kCalibrationRowBlocks], its 2 x 3344 deltas at
//         deltas[y * kCalibrationRowDeltas], and its exceptions, one list
//         sorted by row, row y's from exception_starts[y] to
//         exception_starts[y + 1]. The defects are one list of columns
//         sorted by row (any order within a row), row y's from
//         defect_starts[y] to defect_starts[y + 1].
// Makes:  OffsetOf, GainOf and FillCalibrationRow: the tables from the
//         masters, by the rules of docs/calibration.md: o = round(16 D)
//         (round half away from zero, from the float32 value as a double; 16
//         (D + B) where both a dark and a bias are given, the dark having had
//         the bias taken out; 16 B where only a bias is given; else 0),
//         saturated to int32; and g = round(65536 / max(F, 1/8)) (half away
//         from zero) where a flat is given, else 65536. The masters are 2484
//         rows of 3344 values, row 0 the top one, at the 16-bit scale; they
//         must be finite. Each row's tables depend on its own masters'
//         values only, so rows can be made in any order, by any thread, and
//         give the same tables.
//         SortDefects makes the defect list from the sites.
// Checks: nothing: the caller checks the masters are finite and the sites
//         inside the sensor; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reconstruct/calibrate.h"
#include "sensor.h"

namespace rawrgb {

inline constexpr int kCalibrationRowDeltas = 2 * kCalibrationRowValues;  // 6688
inline constexpr std::size_t kCalibrationValues = static_cast<std::size_t>(kSensorHeight) * kCalibrationRowValues;
inline constexpr std::size_t kCalibrationBases = static_cast<std::size_t>(kSensorHeight) * kCalibrationRowBlocks;
inline constexpr std::size_t kCalibrationDeltas = static_cast<std::size_t>(kSensorHeight) * kCalibrationRowDeltas;

struct Calibration {
    const std::int32_t* offsets = nullptr;  // the bases; null with gains and deltas: defects alone
    const std::int32_t* gains = nullptr;
    const std::int16_t* deltas = nullptr;
    const CalibrationException* exceptions = nullptr;
    const std::uint32_t* exception_starts = nullptr;  // kSensorHeight + 1 of them, or null: no exceptions
    const std::uint16_t* defect_columns = nullptr;
    const std::uint32_t* defect_starts = nullptr;  // kSensorHeight + 1 of them, or null: no defects

    CalibrationRow Row(int y) const {
        CalibrationRow row;
        if (offsets != nullptr) {
            row.offsets = offsets + static_cast<std::size_t>(y) * kCalibrationRowBlocks;
            row.gains = gains + static_cast<std::size_t>(y) * kCalibrationRowBlocks;
            row.deltas = deltas + static_cast<std::size_t>(y) * kCalibrationRowDeltas;
            if (exception_starts != nullptr) {
                row.exceptions = exceptions + exception_starts[y];
                row.exception_count = static_cast<int>(exception_starts[y + 1] - exception_starts[y]);
            }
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
        c.deltas = nullptr;
        c.exceptions = nullptr;
        c.exception_starts = nullptr;
        return c;
    }
};

// The table entries of one site, from its masters' values (float32 taken as
// double). OffsetOf takes the value to subtract at the 16-bit scale (D, or
// D + B, or B).
std::int32_t OffsetOf(double value);
std::uint32_t GainOf(double flat);

// The offsets and gains of one row, laid out as its halves (3344 of each),
// from that row of the masters (3344 values each), any of which may be null.
void CalibrationRowValues(const float* bias, const float* dark, const float* flat, std::int32_t* offsets,
                          std::uint32_t* gains);

// Row y's compact tables from row y of the masters (MakeCalibrationRow of
// CalibrationRowValues): its bases at offsets and gains + y *
// kCalibrationRowBlocks, its deltas at deltas + y * kCalibrationRowDeltas,
// and, where `exceptions` is not null, its exceptions there (up to 3344).
// Returns how many exceptions the row has, with or without `exceptions`.
int FillCalibrationRow(const float* bias, const float* dark, const float* flat, int y, std::int32_t* offsets,
                       std::int32_t* gains, std::int16_t* deltas, CalibrationException* exceptions);
// The same from the whole masters (2484 rows of 3344 values, top row
// first, any of them null).
int FillCalibrationRowOf(const float* bias, const float* dark, const float* flat, int y, std::int32_t* offsets,
                         std::int32_t* gains, std::int16_t* deltas, CalibrationException* exceptions);

// From `count` sites as keys y * 3344 + x (inside the sensor; sorted here,
// in place), the defect list: `columns` (up to count of them) and `starts`
// (kSensorHeight + 1), each site once, sorted by row then column. Returns
// how many sites are kept (the repeated ones dropped).
std::size_t SortDefects(std::uint32_t* keys, std::size_t count, std::uint16_t* columns, std::uint32_t* starts);

}  // namespace rawrgb
