#include "driver/convert.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/file_layer.h"
#include "library/convert_file.h"

namespace rawrgb {
namespace {

constexpr char kUsage[] =
    "usage: rawrgb IN.raw OUT.rgb\n"
    "       rawrgb --help | --version\n"
    "Converts IN.raw, one packed readout of the 3344 x 2484 RGGB sensor, into\n"
    "OUT.rgb, a 16-bit RGB image, and prints the repair report. The exit status\n"
    "is 0, or the failed step, -1 to -9: see rawrgb(1).\n";

// Whether `argv` asks a question rather than naming files: --help or
// --version as the only argument (beside another, each is a path).
bool Asks(int argc, const char* const* argv, const char* question) {
    return argc == 2 && argv[1] != nullptr && std::strcmp(argv[1], question) == 0;
}

// Prints the answer to a question; RAWRGB_REPORT_NOT_WRITTEN if it did not
// reach standard output in full.
int Answer(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? RAWRGB_OK : RAWRGB_REPORT_NOT_WRITTEN;
}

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
    if (Asks(argc, argv, "--help")) return Answer(kUsage);
    if (Asks(argc, argv, "--version")) return Answer(std::string("rawrgb ") + rawrgb_version() + "\n");
    RepairCounts counts;
    const int status = ConvertFile(input, output, files::IfStandardOutput::kRefuse, InputAccess::kMapped, &counts);
    // A run that got as far as the image reports, even if writing it failed.
    if (status != RAWRGB_OK && status != RAWRGB_OUTPUT_NOT_WRITTEN) return status;
    const bool reported = PrintReport(counts);
    if (status != RAWRGB_OK) return status;
    return reported ? RAWRGB_OK : RAWRGB_REPORT_NOT_WRITTEN;
}

}  // namespace rawrgb
