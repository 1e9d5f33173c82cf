// rawrgb-stack's command line: one option table (CLI11) from which the
// parser, --help and the manual page's options are all made.
//
// Three forms:
//   rawrgb-stack --master bias|dark|flat -o OUT.fits [options] INPUTS...
//   rawrgb-stack --defects -o defects.txt [--dark D] [--flat F] [--list L]
//   rawrgb-stack -o OUT.EXT [--bias B] [--dark D] [--flat F] [--defects L] LIGHTS...
// --defects alone asks for the map; followed by a word that is no option,
// it names the map a stack repairs. Parse checks every value and every
// combination and throws Usage for anything wrong; it prints nothing but
// --help and --version (and exits after them).
#pragma once

#include <string>
#include <vector>

#include "reconstruct/combine.h"
#include "fits_master.h"

namespace rawrgb::stack {

enum class Mode { kMaster, kDefects, kStack };

struct Options {
    Mode mode = Mode::kStack;
    Kind kind = Kind::kBias;
    StackRule rule;
    std::string output;
    std::string bias, dark, flat, defects, list;  // "" for none
    bool whole = false;
    double hot = 5, cold = 0.5;
    int threads = 0;  // 0: the processors this process may use
    std::vector<std::string> inputs;
    std::string files_from;
    bool null_separated = false;
    // The stack's output.
    int demosaic = 3;  // RAWRGB_RI, set in Parse
    std::string format;
    bool mosaic = false;
};

Options Parse(int argc, char** argv);

// The manual page's OPTIONS section, in roff, from the same table.
std::string ManualOptions();

}  // namespace rawrgb::stack
