// What the POSIX side's rooms share (posix_open.cpp, posix_write.cpp,
// posix_map.cpp): a file's descriptor, its facts from a stat, the clearing
// of O_NONBLOCK once an open that must not wait is done, and the one list
// of the signals that end a process. For the file layer's own sources only.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>

#include "files/file_layer.h"

namespace rawrgb::files::posix {

// No single transfer is larger than this; the loops do the rest.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

inline int Fd(const File& file) { return static_cast<int>(file.native); }

// The facts of a stat: identity, kind, length and times.
Facts FactsFrom(const struct stat& st);

// Makes reads and writes of an open file wait again, as they usually do;
// false if its flags can't be read or set.
bool ClearNonBlocking(int fd);

// The catchable signals whose default action ends the process, less the
// two that a failed write raises (SIGPIPE, SIGXFSZ), which the programs
// ignore so that the write fails with an error (IgnoreWriteSignals). Two
// kinds:
// - sent ones, which ask the process to end from outside: kill, a
//   terminal's hang-up or Ctrl+\, timeout -s, Slurm's --signal and its
//   time limit, a CPU-time limit (SIGXCPU), a timer; the real-time signals
//   are added at run time;
// - faults, which the kernel raises in the thread whose instruction failed.
//   They must reach that thread: one that is blocked then ends the process
//   at once, handler or not, so only a handler may take them (the one-file
//   form's replacement does, the batch form's waiting thread does not).
inline constexpr int kSentEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
inline constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

enum class Ending { kSent, kSentAndFaults };

// Calls `each` with the number of every ending signal of that kind.
template <typename Each>
void ForEachEndingSignal(Ending which, Each each) {
    for (int s : kSentEndingSignals) each(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
#endif
    if (which == Ending::kSentAndFaults) {
        for (int s : kFaultSignals) each(s);
    }
}

}  // namespace rawrgb::files::posix
