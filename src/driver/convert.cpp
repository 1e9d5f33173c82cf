#include "driver/convert.h"

#include <cstdio>

#include "driver/file_layer.h"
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

    if (!files::PrepareProcess()) return kOutputNotCreated;
    RepairCounts counts;
    const int status = ConvertFile(input, output, /*guard_standard_output=*/true, &counts);
    // A run that got as far as the image reports, even if writing it failed.
    if (status != kSuccess && status != kOutputNotWritten) return status;
    const bool reported = PrintReport(counts);
    if (status != kSuccess) return status;
    return reported ? kSuccess : kReportNotWritten;
}

}  // namespace rawrgb
