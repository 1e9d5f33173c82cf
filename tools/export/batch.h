// rawrgb-export's batch form: rawrgb-export [options] -o DIR INPUT...
//
// The inputs (files; folders give their *.raw files, with -r those of their
// subfolders too; --files-from adds names, one a line or NUL-separated) are
// gathered and their outputs named (IN/NAME.raw becomes DIR/NAME.EXT, with
// -r DIR/SUB/NAME.EXT) before anything is written: two inputs that would
// write one output are a usage error; a folder that can't be read is a
// failure of its own. The identity of every input is told then too. Then a
// pool of --jobs threads takes them one at a time. Each job:
//   - skips an output that is done: complete by its own structure
//     (complete.h), written since the input's last modification and last
//     change of any kind and, for the rgb format of a readout, with its
//     report NAME.txt complete beside it and as recent (unless --force);
//   - otherwise refuses it (-2) where the output or its report leads to any
//     input of the run, and writes it under the temporary .NAME.rawrgb-part
//     in its folder, claimed for this run (files::CreateClaimedReplacement:
//     another run writing it meanwhile makes it fail, -2; one left by a
//     killed run is taken over), and renames it into place once it is
//     complete and flushed (the rgb report first, under its own claim,
//     while the image's is still held);
//   - on failure, lists the input, its status and the message in
//     DIR/failed.tsv, and goes on with the next.
// Every file written, failed.tsv too, goes through the one check against
// the inputs. Names on standard error have their control bytes escaped
// (ForTerminal, failure.h).
// Every stop signal of the file layer (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGXCPU, ...: file_layer.h) removes every temporary in flight,
// writes the failures so far and the summary, and ends the run with 128 +
// the signal.
//
// The processors are shared out between the jobs and the threads of a
// finer method (--threads): with several jobs, one thread each unless
// --threads says otherwise; with one job (--jobs 1, or a single file), the
// library's default, every processor; --threads alone makes as many jobs
// as leave each job its threads. So jobs x threads is at most the
// processors this process may use, unless --jobs and --threads both say
// otherwise.
//
// Memory: a job holds one readout (10 MB), a 1 MiB stream buffer and its
// writer's state, whatever the number of files, and with threads the
// library's bands ahead (rawrgb.h).
#pragma once

#include <algorithm>
#include <cstddef>

#include "options.h"

namespace rawrgb::exporter {

// The processors shared out: the jobs, and each job's threads (0: the
// library's default, the processors this process may use). Given neither,
// a job a processor, one thread each, or every processor for one job (a
// single file, or --jobs 1); given --threads alone, as many jobs as leave
// each its threads; given both, what they say. Never more jobs than files.
struct Shares {
    std::size_t jobs;
    int threads;
};
inline Shares SharesOf(const Options& o, std::size_t files, int processors) {
    std::size_t jobs = static_cast<std::size_t>(processors);
    if (o.jobs > 0) {
        jobs = static_cast<std::size_t>(o.jobs);
    } else if (o.threads > 0) {
        jobs = static_cast<std::size_t>(std::max(1, processors / o.threads));
    }
    jobs = std::min(jobs, std::max<std::size_t>(files, 1));
    return {jobs, o.threads > 0 ? o.threads : jobs == 1 ? 0 : 1};
}

// The run's exit status: 0 when every input converted (or was done), 1 when
// some failed or failed.tsv could not be written, 2 when the inputs can't
// be gathered (a collision, an unreadable --files-from, or one in UTF-16).
int RunBatch(const Options& o);

}  // namespace rawrgb::exporter
