// A stack of lights: each light calibrated (the dark, or the bias, taken
// out and the flat divided out, as the library's calibration does it:
// docs/calibration.md), the frames combined site by site with the zeros of
// dead readings left out, each result x rounded to floor(x + 0.5) and
// clamped to 0 ... 65535: the stacked mosaic. Then, through the library
// (rawrgb_develop_mosaic), the dead sites (no frame had a reading) and the
// defect map's sites repaired, the method (ri by default), and the export
// tool's writer of the format OUT's extension names; or, with --mosaic (or
// a DNG), the repaired mosaic itself (as FITS in the export tool's --mosaic
// layout, with the counts of both repairs).
//
// The masters: a dark made with the bias taken out (BIASSUB = T) needs that
// --bias, and then both are subtracted; a dark that holds its bias takes no
// --bias. Each is checked to be a master of its kind and shape.
#pragma once

#include "options.h"

namespace rawrgb::stack {

// Writes the stack; throws Failure or Usage. Prints one summary line.
void MakeStack(const Options& o, int threads);

}  // namespace rawrgb::stack
