// The library's calibration object: the pipeline's view of the tables
// (pipeline/calibration.h) with the memory it views, from the file layer;
// and the way to make one from masters given a band of rows at a time
// (the export tool reads its FITS masters so, without whole images of them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/calibration.h"
#include "rawrgb/rawrgb.h"

struct rawrgb_calibration {
    rawrgb::Calibration view;
    void* tables = nullptr;  // the deltas, the base offsets, the base gains and the exceptions' starts, or null
    std::size_t tables_bytes = 0;
    void* exceptions = nullptr;  // the exceptions, or null: none
    std::size_t exceptions_bytes = 0;
    void* defects = nullptr;  // the starts, the sites' keys and the columns, or null
    std::size_t defects_bytes = 0;
};

namespace rawrgb {

// Where a calibration's masters come from (0 the bias, 1 the dark, 2 the
// flat). Band gives the values of the rows [first, last) of one (3344
// floats a row, top row first, the rows one after the other, all finite),
// from memory of its own or read into `room` (room for kMasterBandRows
// rows), or null if they can't be had. It is asked for bands of at most
// kMasterBandRows rows, in any order, from several threads at once, each
// with a room of its own, and for a band again where the tables need it.
inline constexpr int kMasterBandRows = 4;
class MasterRows {
public:
    virtual bool Has(int master) const = 0;
    virtual const float* Band(int master, int first, int last, float* room) const = 0;

protected:
    ~MasterRows() = default;
};

// rawrgb_calibration_new from `masters`: the same object, the same tables.
// Checks the defect sites as rawrgb_calibration_new does; a band that can't
// be had gives RAWRGB_INVALID_ARGUMENT (the source knows why), memory that
// can't be had RAWRGB_NO_MEMORY_CALIBRATION.
int NewCalibration(const MasterRows& masters, const std::uint32_t* defects_xy, std::size_t defects,
                   rawrgb_calibration** out);

}  // namespace rawrgb
