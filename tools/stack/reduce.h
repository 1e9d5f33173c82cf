// The frames of a master or a stack, and the band loop that combines them.
//
// The frames are opened, each checked to be a regular file of exactly one
// readout's length, before anything is read: the first that is not is
// named with its status (rawrgb.h). Then the sensor's rows are taken band
// by band: a band of R rows of every frame at once, read by positioned
// reads (the file layer's ReadAt), unpacked into one array of
// N x R x 3344 values of 16 bits (a site's N values side by side), and
// combined site by site. R is the largest multiple of 8 rows (or, for very
// many frames, the largest number from 2 up) for which that array stays
// within 64 MiB: 96 rows for 100 frames, the whole sensor's 2484 for 3 or
// fewer. The rows are shared out between the threads as chunks (R / threads
// rows, at most 16), each thread reading and combining one chunk after the
// other as it is free: at most R rows are in flight at once, so the band is
// all the memory the frames take, whatever their number.
//
// Every site is combined from its own values alone, in the same order, so
// the results are the same bits at any number of threads. The combine and
// the band loop are the library's (reconstruct/combine.h,
// pipeline/combine_bands.h), which its stack call runs too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/file_layer.h"
#include "pipeline/combine_bands.h"
#include "reconstruct/combine.h"
#include "sensor.h"

namespace rawrgb::stack {

// A failure of the run: its one-line message and its status (rawrgb.h);
// the run ends with exit status 1 and writes nothing.
struct Failure : std::runtime_error {
    Failure(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// A command line that can't be run: exit status 2.
struct Usage : std::runtime_error {
    explicit Usage(const std::string& message) : std::runtime_error(message) {}
};

// A method's word ("median", "mean", "sigma", "winsorized": the library's
// table, rawrgb_stack_method_name), and back (false for a word that names
// none).
const char* MethodWord(StackMethod method);
bool MethodNamed(const std::string& word, StackMethod* method);

// The paths as the export tool's batch form takes them: files as given, a
// folder's *.raw files sorted by name, then the names of --files-from (one
// a line, or NUL-separated; "-" standard input).
std::vector<std::string> GatherFrames(const std::vector<std::string>& given, const std::string& files_from,
                                      bool null_separated);

class Frames {
public:
    // Opens and checks every frame; throws Failure naming the first bad one.
    explicit Frames(const std::vector<std::string>& paths);
    std::size_t size() const { return paths_.size(); }
    const std::string& path(std::size_t i) const { return paths_[i]; }
    const files::Facts& facts(std::size_t i) const { return facts_[i]; }
    const files::File& file(std::size_t i) const { return files_[i]->get(); }

private:
    std::vector<std::string> paths_;
    std::vector<files::Facts> facts_;
    std::vector<std::unique_ptr<files::FileOwner>> files_;
};

// What the band loop calls, from its threads (each call for one row, rows
// never shared): `prepare` may change frame j's row y of samples (16-bit
// scale, as unpacked into its halves: sensor.h) before it is combined (a
// light's calibration); `take` gets row y's combined values, one double a
// column.
using Prepare = PrepareRow;
using Take = TakeRow;

// Combines every site of the frames by `rule` (zeros missing or not) on
// `threads` threads (at least 1). Throws Failure if a frame can't be read.
void Reduce(const Frames& frames, const StackRule& rule, bool zeros_missing, int threads, const Prepare& prepare,
            const Take& take);

}  // namespace rawrgb::stack
