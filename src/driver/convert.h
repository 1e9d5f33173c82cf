// One conversion, from the command line to the exit status.
//
// Reads:  argv[1], the packed raw file, which must be exactly one readout
//         (10,383,120 bytes); argv[2], the path of the image to write. Further
//         arguments are ignored.
// Writes: the finished image to argv[2], 49,838,976 bytes, replacing any
//         file of that name, band by band as the rows are done; then the
//         repair report on standard output.
// Returns: 0, or one of the failure statuses below. No failure prints
//         anything. The input is never written, whatever the two paths are.
#pragma once

namespace rawrgb {

enum ExitStatus : int {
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
    kReportNotWritten = -9,   // the image was written, the report could not be
};

int Convert(int argc, const char* const* argv);

}  // namespace rawrgb
