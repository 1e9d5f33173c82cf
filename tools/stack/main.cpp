// rawrgb-stack: masters, the defect map and stacks of lights (options.h,
// masters.h, reduce.h).
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "failure.h"
#include "files/file_layer.h"
#include "masters.h"
#include "options.h"
#include "rawrgb/rawrgb.h"
#include "reduce.h"
#include "stack.h"

namespace {

// Hands back the status it is given, so a caller can print its one line and leave main in a single
// return statement.
int Say(const std::string& message, int status) {
    std::fprintf(stderr, "rawrgb-stack: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rawrgb::stack;
    namespace files = rawrgb::files;
    files::IgnoreWriteSignals();
    const std::vector<std::string> arguments = files::Arguments(argc, argv);
    // The pointers lead into the strings of arguments, which must therefore stay alive and
    // unchanged until Parse returns. No null pointer ends the list: Parse goes by the count alone.
    std::vector<char*> args;
    for (const std::string& a : arguments) args.push_back(const_cast<char*>(a.c_str()));
    try {
        const Options o = Parse(static_cast<int>(args.size()), args.data());
        // Options leaves threads at 0 when --threads is not given, and only then is the processor
        // count asked for.
        const int threads = o.threads > 0 ? o.threads : files::UsableProcessors();
        switch (o.mode) {
        case Mode::kMaster: {
            MasterJob job;
            job.kind = o.kind;
            job.rule = o.rule;
            job.frames = GatherFrames(o.inputs, o.files_from, o.null_separated);
            // Parse has made sure that INPUTS or --files-from was given, but not that they lead to
            // a frame, so an empty list is caught here as a usage error.
            if (job.frames.empty()) return Say("no frames: the folders given hold no *.raw files", 2);
            job.bias = o.bias;
            job.dark = o.dark;
            job.whole = o.whole;
            job.threads = threads;
            job.output = o.output;
            MakeMaster(job);
            return 0;
        }
        case Mode::kDefects: {
            DefectJob job;
            job.dark = o.dark;
            job.flat = o.flat;
            job.bias = o.bias;
            job.list = o.list;
            job.hot = o.hot;
            job.cold = o.cold;
            job.output = o.output;
            MakeDefects(job);
            return 0;
        }
        case Mode::kStack:
            MakeStack(o, threads);
            // Text still buffered for standard output is flushed here, so that a failed write
            // turns into exit status 1 instead of being lost after main returns.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    } catch (const Usage& u) {
        return Say(u.what(), 2);
    } catch (const Failure& f) {
        return Say(std::string(f.what()) + " (status " + std::to_string(f.status) + ", " + rawrgb_status_name(f.status) + ")", 1);
    } catch (const rawrgb::exporter::Failure& f) {
        // The exporter's Failure is a type of its own and needs its own handler; both kinds print
        // the status as number and name.
        return Say(std::string(f.what()) + " (status " + std::to_string(f.status) + ", " + rawrgb_status_name(f.status) + ")", 1);
    } catch (const std::bad_alloc&) {
        return Say("out of memory", 1);
    }
    // Reached only if the mode is none of the three cases, since each case and each handler
    // returns.
    return 1;
}
