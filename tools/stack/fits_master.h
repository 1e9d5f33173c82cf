// Masters as FITS files, written and read through cfitsio.
//
// A master is one primary HDU: a 2-D image of NAXIS1 = 3344 columns by
// NAXIS2 = 2484 rows, BITPIX -32 (IEEE float32), at the 16-bit scale (a
// reading r is 64 r), in the export tool's --mosaic orientation: the rows
// bottom-up (ROWORDER = 'BOTTOM-UP', the first data row is the sensor's
// last), BAYERPAT = 'RGGB' with XBAYROFF = YBAYROFF = 0 (the pattern as
// the frame is seen upright). Its keywords: IMAGETYP ('Master Bias',
// 'Master Dark', 'Master Flat'), NCOMBINE, STACKMTH, REJLOW and REJHIGH
// (for sigma and winsorized), BIASSUB (darks and flats), DARKSUB and
// FLATNORM (flats), CREATOR, and CHECKSUM and DATASUM with fixed comments.
// Nothing in it depends on the time: there is no DATE.
//
// A master is written whole into memory and then into its place through
// the file layer's replacement: an existing file of that name stays as it
// was until the new one is complete.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reconstruct/combine.h"

namespace rawrgb::stack {

enum class Kind { kBias, kDark, kFlat };
const char* KindWord(Kind kind);       // "bias", "dark", "flat"
const char* ImageType(Kind kind);      // "Master Bias", ...

struct Master {
    Kind kind = Kind::kBias;
    std::vector<float> values;  // 2484 x 3344, row 0 (the top) first
    int combined = 0;           // NCOMBINE
    StackRule rule;
    bool bias_subtracted = false;  // BIASSUB
    bool dark_subtracted = false;  // DARKSUB (flats)
    bool whole = false;            // FLATNORM = 'whole' (else 'channel'; flats)
};

// Writes `size` bytes at `path` through the file layer's replacement (a
// master, the defect map's text); throws Failure.
void WriteWhole(const std::string& path, const void* data, std::size_t size);

// Writes the master as its FITS file at `path`; throws Failure.
void WriteMaster(const std::string& path, const Master& master);

// Reads the master of `kind` given to `option` ("--bias"): a FITS file as
// written above. Anything else (no FITS, another shape or kind) throws Usage
// with one line naming the option and the file.
Master ReadMaster(const std::string& path, const char* option, Kind kind);

}  // namespace rawrgb::stack
