// The library's calibration object: the pipeline's view of the tables
// (pipeline/calibration.h) with the memory it views, from the file layer.
#pragma once

#include "pipeline/calibration.h"
#include "rawrgb/rawrgb.h"

struct rawrgb_calibration {
    rawrgb::Calibration view;
    void* tables = nullptr;  // the offsets then the gains, or null
    std::size_t tables_bytes = 0;
    void* defects = nullptr;  // the starts, the sites' keys and the columns, or null
    std::size_t defects_bytes = 0;
};
