// One conversion from file to file: the converter's run without its
// command line and its report, shared by the program and the library.
//
// Reads:  the packed readout at `input`, which must be exactly one readout.
// Writes: the image to `output`, band by band as the rows are done,
//         creating or replacing it; `counts` for RAWRGB_OK and
//         RAWRGB_OUTPUT_NOT_WRITTEN.
// Returns: RAWRGB_OK or one of the failure statuses of rawrgb/rawrgb.h,
//         -1 to -8; prints nothing. The input is never written, whatever
//         the two paths are; with IfStandardOutput::kRefuse, neither file
//         may be standard output (-2), so that a report printed there can't
//         land in either. With InputAccess::kMapped (a program's choice, as
//         it takes over SIGBUS) the input is mapped rather than read where
//         it can be; a page of it that is lost during the run (the file cut short
//         by another process) ends the run with -7 and an empty output.
#pragma once

#include "files/file_layer.h"
#include "pipeline/pipeline.h"
#include "rawrgb/rawrgb.h"

namespace rawrgb {

// How the input is taken: read into a buffer of the call's, or mapped.
enum class InputAccess { kRead, kMapped };

int ConvertFile(const char* input, const char* output, files::IfStandardOutput if_standard_output,
                InputAccess access, RepairCounts* counts);

}  // namespace rawrgb
