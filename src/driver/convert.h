// One run of the program, from the command line to the exit status.
//
// Reads:  argv[1], the packed raw file, which must be exactly one readout
//         (10,383,120 bytes); argv[2], the path of the image to write. Further
//         arguments are ignored. Alone, "--help" prints the usage and
//         "--version" the version on standard output, and nothing is
//         converted (RAWRGB_OK, or -9 if it could not be written in full);
//         beside another argument, each is a path like any other.
// Writes: the finished image to argv[2], 49,838,976 bytes, replacing any
//         file of that name, band by band as the rows are done; then the
//         repair report on standard output.
// Returns: RAWRGB_OK, or one of the failure statuses of rawrgb/rawrgb.h:
//         -1 to -8 as the file call gives them, or -9 when the report could
//         not be written in full. No failure
//         prints anything. The input is never written, whatever the paths.
#pragma once

#include "library/convert_file.h"

namespace rawrgb {

int Convert(int argc, const char* const* argv);

}  // namespace rawrgb
