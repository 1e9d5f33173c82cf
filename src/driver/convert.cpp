#include "driver/convert.h"

#include <cstdio>

#include "files/file_layer.h"
#include "library/convert_file.h"

namespace rawrgb {
namespace {

// False if the report did not reach standard output in full.
bool PrintReport(const RepairCounts& n) {
    std::printf("%d pixels remapped\n", n.Total());
    std::printf("   %d pixels in Red channel\n", n.red);
    std::printf("   %d pixels in Green channel\n", n.green);
    std::printf("   %d pixels in Blue channel\n", n.blue);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

int Convert(int argc, const char* const* argv) {
    // A missing argument is a path that can't be opened.
    const char* input = argc > 1 ? argv[1] : nullptr;
    const char* output = argc > 2 ? argv[2] : nullptr;

    // The program owns its process: a failed write ends the run with a
    // status of ours rather than a signal, and a closed standard stream is
    // filled, so that no file of the run becomes the report's stream.
    files::IgnoreWriteSignals();
    if (!files::OpenClosedStandardStreams()) return RAWRGB_OUTPUT_NOT_CREATED;
    RepairCounts counts;
    const int status = ConvertFile(input, output, /*guard_standard_output=*/true, /*map_input=*/true, &counts);
    // A run that got as far as the image reports, even if writing it failed.
    if (status != RAWRGB_OK && status != RAWRGB_OUTPUT_NOT_WRITTEN) return status;
    const bool reported = PrintReport(counts);
    if (status != RAWRGB_OK) return status;
    return reported ? RAWRGB_OK : RAWRGB_REPORT_NOT_WRITTEN;
}

}  // namespace rawrgb
