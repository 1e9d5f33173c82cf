// One conversion from file to file: the converter's run without its
// command line and its report, shared by the program and the library.
//
// Reads:  the packed readout at `input`, which must be exactly one readout.
// Writes: the image to `output`, band by band as the rows are done,
//         creating or replacing it; `counts` for 0 and -8.
// Returns: 0 or one of the failure statuses below, -1 to -8; prints
//         nothing. The input is never written, whatever the two paths are;
//         with `guard_standard_output`, neither file may be standard output
//         (-2), so that a report printed there can't land in either.
#pragma once

#include "pipeline/pipeline.h"

namespace rawrgb {

enum Status : int {
    kSuccess = 0,
    kInputNotOpened = -1,     // missing, not a file, or no input path given
    kOutputNotCreated = -2,   // can't be created, is the input, a disk, standard
                              // output, or no path given
    kBytesNotObtained = -3,   // no memory for the input, or its length unknown
    kPlaneNotObtained = -4,   // no memory for the row of samples
    kFrameNotObtained = -5,   // no memory for the rows of the image
    kInputWrongLength = -6,   // the input is not exactly one readout long
    kInputNotRead = -7,       // the input could not be read in full
    kOutputNotWritten = -8,   // the image could not be written in full or closed
    kReportNotWritten = -9,   // (the program only) the image was written, the report could not be
};

int ConvertFile(const char* input, const char* output, bool guard_standard_output, RepairCounts* counts);

}  // namespace rawrgb
