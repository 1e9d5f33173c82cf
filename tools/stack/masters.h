// The masters and the defect map, from the frames and masters given.
//
// Master bias B = combine(bias frames). Master dark D = combine(darks) - B
// where a master bias is given (BIASSUB = T), else combine(darks). Master
// flat: P = combine(flats) - (the flat-dark master if given, else B if
// given, else 0), then normalised to mean 1, the means summed as doubles in
// row-major order: each CFA position by its own mean (`channel`, the
// default) or every site by the one mean of all (`whole`); a site whose P
// <= 0 is 0. Each value is a double until it is stored as float32 (round to
// nearest); a master's float32 values are read back as doubles.
//
// The defect map: hot where D > med_c + K sd_c (per CFA position c: med_c the
// median of D, sd_c = 1.4826 median |D - med_c|; where sd_c is 0, D > med_c +
// 64, one reading); cold where F < f mean_c (mean_c the mean of F over its
// CFA position); and the sites of the user's list. Written as `x y` lines,
// sorted by y then x, each site once.
#pragma once

#include <string>
#include <vector>

#include "reconstruct/combine.h"
#include "fits_master.h"

namespace rawrgb::stack {

struct MasterJob {
    Kind kind = Kind::kBias;
    StackRule rule;
    std::vector<std::string> frames;
    std::string bias, dark;  // "" for none
    bool whole = false;
    int threads = 1;
    std::string output;
};
void MakeMaster(const MasterJob& job);

struct DefectJob {
    std::string dark, flat, bias, list;  // "" for none
    double hot = 5, cold = 0.5;
    std::string output;
};
void MakeDefects(const DefectJob& job);

// The sites of a user's list: lines `x y` (decimal, column then row), a
// third column (a time, in dcraw's badpixels files) read and ignored, `#` to
// the line's end a comment, blank lines skipped. Anything else, or a site
// off the sensor, throws Usage naming the line. Each site as y * 3344 + x.
std::vector<long> ParseDefectList(const std::string& text, const std::string& name);

// Throws Usage if `output` leads to one of the inputs.
void RefuseInputs(const std::string& output, const std::vector<std::string>& inputs);


}  // namespace rawrgb::stack
