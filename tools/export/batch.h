// rawrgb-export's batch form: rawrgb-export [options] -o DIR INPUT...
//
// The inputs (files; folders give their *.raw files, with -r those of their
// subfolders too; --files-from adds names, one a line or NUL-separated) are
// gathered and their outputs named (IN/NAME.raw becomes DIR/NAME.EXT, with
// -r DIR/SUB/NAME.EXT) before anything is written: two inputs that would
// write one output are a usage error. Then a pool of --jobs threads takes
// them one at a time. Each job:
//   - skips an output that is done: complete by its own structure
//     (complete.h), no older than its input and, for the rgb format of a
//     readout, with its report NAME.txt complete beside it (unless --force);
//   - otherwise writes it under a temporary name in its folder and renames
//     it into place once it is complete and flushed (the rgb report first);
//   - on failure, lists the input, its status and the message in
//     DIR/failed.tsv, and goes on with the next.
// SIGINT, SIGTERM and SIGHUP remove every temporary in flight, write the
// failures so far and the summary, and end the run with 128 + the signal.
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

#include "options.h"

namespace rawrgb::exporter {

// The run's exit status: 0 when every input converted (or was done), 1 when
// some failed, 2 when the inputs can't be gathered (a collision, an
// unreadable --files-from).
int RunBatch(const Options& o);

}  // namespace rawrgb::exporter
