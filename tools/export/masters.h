// rawrgb-export's calibration (docs/calibration.md): the masters named by
// --bias, --dark and --flat, read from FITS with cfitsio, and the defect
// list of --defects, made into the library's calibration once, before the
// first conversion, and shared by every job of a batch.
//
// Reads:  each master, a 2-D 3344 x 2484 image of any BITPIX (converted to
//         float32) in its file's first HDU that has one, its rows bottom-up
//         (the FITS convention, as the tool writes its own) unless ROWORDER =
//         'TOP-DOWN'; the defect list, lines `x y` (a third column read and
//         ignored; `#` starts a comment; blank lines skipped).
// Refuses, with one line (a Usage: nothing is converted): a file it can't
//         open or read, an image of another shape, a master whose IMAGETYP
//         names another kind than its option (a value without the word
//         bias, dark or flat, in any case; a file without IMAGETYP is taken
//         as given), a dark made with the bias taken out (BIASSUB = T)
//         without --bias and one with the bias in it (BIASSUB = F, or none)
//         with --bias, a value that is not a finite number, and a defect
//         line that is not two or three decimal numbers or names a site
//         outside the sensor (by its line number).
#pragma once

#include <memory>

#include "options.h"
#include "rawrgb/rawrgb.h"

namespace rawrgb::exporter {

struct CalibrationFree {
    void operator()(rawrgb_calibration* c) const { rawrgb_calibration_free(c); }
};
using CalibrationOwner = std::unique_ptr<rawrgb_calibration, CalibrationFree>;

// The calibration the options name, or null when they name none.
CalibrationOwner LoadCalibration(const Options& o);

// The defect list's sites as x, y pairs (exposed for its tests).
std::vector<std::uint32_t> ReadDefects(const std::string& path, bool batch);

}  // namespace rawrgb::exporter
