// rawrgb-export-manual TEMPLATE OUT VERSION: writes rawrgb-export's manual page, its
// options from the tool's own table (options.h). Run by the build.
#include "command_line.h"
#include "options.h"

int main(int argc, char** argv) {
    return rawrgb::tools::WriteManual(argc, argv, "rawrgb-export", rawrgb::exporter::ManualOptions());
}
