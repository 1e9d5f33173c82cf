// rawrgb-export's command line: one option table (CLI11) from which the
// parser, --help and the manual page's options are all made.
//
// Two forms: rawrgb-export [options] IN OUT, one file; and rawrgb-export
// [options] -o DIR INPUT..., the batch form (batch.h). Parse reads either,
// checks every value and every combination, and throws Usage for anything
// wrong; it prints nothing but --help and --version (and exits after them).
// The table's rules hold for every option in it: given at most once, no
// empty value, no value for a flag, counts in decimal digits only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "format.h"
#include "rawrgb/rawrgb.h"
#include "writer.h"

namespace rawrgb::exporter {

struct Options {
    Format format = Format::kNone;
    bool compress = false;
    int level = -1;  // -1: the format's default
    bool crop = false, preview = false, unrepaired = false;
    double gamma = 2.2;
    bool gamma_given = false;
    int shrink = 1;
    bool detail = false;
    int detail_box[4] = {};
    int zoom = 4;
    bool zoom_given = false;
    DngTags dng;
    bool mosaic = false;  // FITS: the mosaic, not the image
    bool verify = false;  // the batch's done rule reads a FITS's data to check its DATASUM
    FitsKeys fits;
    bool dng_tags_given = false;
    int demosaic = RAWRGB_BILINEAR;
    bool demosaic_given = false, half = false;
    int white_balance = RAWRGB_WB_NONE;
    double gains[3] = {1, 1, 1};
    // The threads of a finer method; 0 when not given: the library's default
    // (the processors this process may use), and in a batch of several jobs
    // 1 a job (batch.h).
    int threads = 0;
    // The calibration's files (masters.h), "" for none, and the calibration
    // made from them once the command line is read (null: none).
    std::string bias, dark, flat, defects;
    const rawrgb_calibration* calibration = nullptr;
    bool Calibrated() const { return !bias.empty() || !dark.empty() || !flat.empty() || !defects.empty(); }

    // The one-file form.
    std::string in, out;

    // The batch form.
    bool batch = false;
    std::string output_dir;
    std::vector<std::string> inputs;
    bool recursive = false;
    std::string files_from;  // "" for none, "-" for standard input
    bool null_separated = false;
    int jobs = 0;  // 0: the processors this process may use
    bool progress = false, quiet = false, force = false;
};

// A command line that can't be run: its one-line message, and the exit
// status (2 for the batch form, 1 for the one-file form, as it always had).
struct Usage : std::runtime_error {
    Usage(const std::string& message, int status) : std::runtime_error(message), status(status) {}
    int status;
};

// The magnitudes a DNG's rational tags (AsShotNeutral, ColorMatrix1) are
// given in: small enough for 32 bits over a denominator of 1, large enough
// not to be written as 0.
inline constexpr double kDngLeast = 1e-6, kDngMost = 1e6;
inline bool DngRationalHolds(double v) { return v >= kDngLeast && v <= kDngMost; }
inline std::string DngRange() { return "0.000001 to 1000000"; }

// `as_png`: run as rawrgb-png, whose format is PNG whatever OUT is called.
Options Parse(int argc, char** argv, bool as_png);

// The manual page's OPTIONS section, in roff, from the same table.
std::string ManualOptions();

}  // namespace rawrgb::exporter
