// The library's calibration object: the pipeline's view of the tables
// (pipeline/calibration.h) with the memory it views, from the file layer.
#pragma once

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
