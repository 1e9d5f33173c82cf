// rawrgb-export [options] IN OUT: writes a converter output, or the image of
// a raw readout, in a format other tools open: TIFF, PNG, PPM, PAM, NumPy
// or the converter's own; or a raw readout's mosaic as a DNG. With -o DIR,
// a folder's worth of them at once (batch.h). Run as rawrgb-png, it writes
// PNG whatever OUT is called.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "destination.h"
#include "failure.h"
#include "files/file_layer.h"
#include "job.h"
#include "masters.h"
#include "options.h"
#include "source.h"

namespace {

using namespace rawrgb::exporter;

int Fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "rawrgb-export: %s\n", message.c_str());
    return status;
}

// The one-file form. The converter's format prints the converter's report
// once the image is in place, as rawrgb does.
void RunOne(const Options& o) {
    Input input(o.in.c_str());
    const bool report_follows = o.format == Format::kRgb && input.kind() == Input::Kind::kReadout;
    if (report_follows && o.out == "-") {
        throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "the rgb format prints its report on standard output: give OUT a file");
    }
    Destination out(o.out, input.identity());
    rawrgb_report report{}, defects{};
    Export(o, input, out.stream(), out.name(), &report, &defects);
    out.Commit();
    // A calibrated conversion says what its defect map repaired, apart from
    // the dead samples (which the rgb format's report gives, unchanged).
    if (o.calibration != nullptr) std::fprintf(stderr, "rawrgb-export: %s: %s\n", o.in.c_str(), DefectsText(defects).c_str());
    if (report_follows) {
        const std::string text = ReportText(report);
        if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
            throw Failure(RAWRGB_REPORT_NOT_WRITTEN, "can't write the report on standard output");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A full disk, a file-size limit or a closed pipe make a write fail,
    // which is reported, rather than end the program with a partial file.
    // (The ending signals are taken over only while a replacement is being
    // written: see Destination, and the batch's own in batch.h. Closed
    // standard streams are left as they are: the tool writes to standard
    // output only when told to, and checks it then.)
    rawrgb::files::IgnoreWriteSignals();
    // The arguments in UTF-8 on every platform (on Windows, from the UTF-16
    // command line), and the program's name without its folder (or .exe).
    std::vector<std::string> args = rawrgb::files::Arguments(argc, argv);
    std::vector<char*> utf8;
    for (std::string& a : args) utf8.push_back(a.data());
    utf8.push_back(nullptr);
    const bool as_png = !args.empty() && rawrgb::files::ProgramName(args[0].c_str()) == "rawrgb-png";
    Options o;
    try {
        o = Parse(static_cast<int>(args.size()), utf8.data(), as_png);
    } catch (const Usage& usage) {
        return Fail(usage.what(), usage.status);
    }
    // The calibration, made once and shared by every job.
    CalibrationOwner calibration;
    try {
        calibration = LoadCalibration(o);
    } catch (const Usage& usage) {
        return Fail(usage.what(), usage.status);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory for the calibration", o.batch ? 2 : 1);
    }
    o.calibration = calibration.get();
    if (o.batch) return RunBatch(o);
    try {
        RunOne(o);
    } catch (const Failure& failure) {
        return Fail(failure.what());
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    return 0;
}
