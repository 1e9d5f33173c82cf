// The file layer on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/file_layer.h"

namespace rawrgb::files {
namespace {

// No single transfer is larger than this; the loops do the rest.
constexpr std::size_t kMaxTransfer = 1 << 30;

int Fd(const File& file) { return static_cast<int>(file.native); }

bool ClearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

Facts FactsFrom(const struct stat& st) {
    Facts facts;
    facts.volume = static_cast<std::uint64_t>(st.st_dev);
    facts.index = static_cast<std::uint64_t>(st.st_ino);
    facts.kind = S_ISREG(st.st_mode)    ? Kind::kRegular
                 : S_ISDIR(st.st_mode)  ? Kind::kDirectory
                 : S_ISFIFO(st.st_mode) ? Kind::kPipe
                 : S_ISCHR(st.st_mode)  ? Kind::kCharacterDevice
                 : S_ISBLK(st.st_mode)  ? Kind::kBlockDevice
                                        : Kind::kOther;
    return facts;
}


// Removes the file that a path led to when it was created, also through a
// symbolic link: the link stays, as it was before the run.
void RemoveCreated(const char* path) {
    char* real = realpath(path, nullptr);
    unlink(real != nullptr ? real : path);
    std::free(real);
}

// Takes a regular file for this run, or fails at once if another run has
// it. flock's lock belongs to this open file, so that another open of it (in
// this process too) is refused, and ends when the file is closed or the
// process ends. A file system that keeps no locks is written unlocked, as
// before there were any.
bool Lock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

// Empties a file that holds anything. An empty one, newly created, is left
// alone: truncating it makes ext4 start writeback of the whole file when it
// is closed, which costs a run more than a millisecond and, under a batch on
// every core, halves the throughput.
bool Empty(int fd, const struct stat& st) { return st.st_size == 0 || ftruncate(fd, 0) == 0; }

}  // namespace

bool FactsOf(const File& file, Facts* facts) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return false;
    *facts = FactsFrom(st);
    return true;
}

bool FactsOfPath(const char* path, Facts* facts) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *facts = FactsFrom(st);
    return true;
}

bool IsTerminal(const File& file) { return isatty(Fd(file)) == 1; }

File StandardInput() { return File{STDIN_FILENO}; }

File StandardOutput() { return File{STDOUT_FILENO}; }

namespace {

constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

}  // namespace

// `held` has two bits a signal: blocked before the hold, pending before it.
int HoldWriteSignals() {
    sigset_t write_signals, before, pending;
    sigemptyset(&write_signals);
    for (int s : kWriteSignals) sigaddset(&write_signals, s);
    pthread_sigmask(SIG_BLOCK, &write_signals, &before);
    sigpending(&pending);
    int held = 0;
    for (int i = 0; i < 2; ++i) {
        if (sigismember(&before, kWriteSignals[i]) == 1) held |= 1 << (2 * i);
        if (sigismember(&pending, kWriteSignals[i]) == 1) held |= 2 << (2 * i);
    }
    return held;
}

void ReleaseWriteSignals(int held) {
    sigset_t pending, release;
    sigpending(&pending);
    sigemptyset(&release);
    for (int i = 0; i < 2; ++i) {
        const int s = kWriteSignals[i];
        const bool was_blocked = (held >> (2 * i)) & 1, was_pending = (held >> (2 * i)) & 2;
        if (was_blocked) continue;  // the caller's to deal with, as before
        if (!was_pending && sigismember(&pending, s) == 1) {
            // Raised by a write of ours, which has failed with its error:
            // taken back, so that it is not delivered when let through.
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, s);
            const timespec now{};
            while (sigtimedwait(&one, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        sigaddset(&release, s);
    }
    pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

void IgnoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

bool OpenClosedStandardStreams() {
    // A closed standard stream would hand its number to the next file
    // opened, and a report printed there would go into that file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null == -1) return false;
        if (null != fd) {  // a lower one was free after all
            close(null);
            return false;
        }
    }
    return true;
}

bool OpenInput(const char* path, File* input) {
    // O_NONBLOCK: opening a pipe that has no writer must not wait for one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !ClearNonBlocking(fd)) {
        close(fd);
        return false;
    }
    input->native = fd;
    return true;
}

bool IsStandardOutput(const File& file) {
    Facts out, facts;
    if (!FactsOf(StandardOutput(), &out)) return false;  // then nothing is written there either
    if (out.kind != Kind::kRegular && out.kind != Kind::kPipe) return false;
    return !FactsOf(file, &facts) || SameFile(facts, out);
}

bool CreateOutput(const char* path, const File& input, bool guard_standard_output, File* output) {
    // Opened without O_TRUNC: nothing is emptied until every check has
    // passed. A file that this call creates is removed again if one fails.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool created = false;
    int fd = open(path, flags);
    if (fd == -1 && errno == ENOENT) {
        // O_EXCL: of two runs that find no file, one creates it; the other
        // opens what the first created, and can't take it from it.
        fd = open(path, flags | O_CREAT | O_EXCL, 0666);
        created = fd != -1;
        if (fd == -1 && errno == EEXIST) fd = open(path, flags);
    }
    if (fd == -1) return false;

    struct stat st;
    Facts in;
    bool ok = fstat(fd, &st) == 0 && FactsOf(input, &in);
    const Facts facts = ok ? FactsFrom(st) : Facts{};
    const bool regular = facts.kind == Kind::kRegular;
    // Taken first, so that what follows, a removal included, is this run's
    // alone. Another run's file is left to it as it is.
    if (ok && regular && !Lock(fd)) {
        close(fd);
        return false;
    }
    ok = ok && !SameFile(facts, in) &&                                 // never into the input
         facts.kind != Kind::kBlockDevice &&                           // nor onto a disk
         !(guard_standard_output && IsStandardOutput(File{fd})) &&     // nor where the report goes
         ClearNonBlocking(fd) && (!regular || Empty(fd, st));
    if (!ok) {
        if (created) RemoveCreated(path);
        close(fd);
        return false;
    }
    output->native = fd;
    return true;
}

bool FileLength(const File& file, std::uint64_t* length) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool ReadAll(const File& file, void* buffer, std::size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = read(Fd(file), at, size < kMaxTransfer ? size : kMaxTransfer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(const File& file, const void* buffer, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = write(Fd(file), at, size < kMaxTransfer ? size : kMaxTransfer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Close(File& file) {
    const int fd = Fd(file);
    file.native = -1;
    // Linux closes the descriptor even when close reports EINTR; retrying
    // could close a descriptor opened since.
    return close(fd) == 0;
}

namespace {

// The signals that end a run unless caught: Ctrl-C, kill, a closed
// terminal, the quit key.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The replacement being written, for the signal handler: an interrupted run
// removes it before it ends as the signal would end it. A fixed array, as
// a handler may not allocate.
char g_temporary[PATH_MAX + 16];

void RemoveTemporaryAndDie(int signal_number) {
    if (g_temporary[0] != '\0') unlink(g_temporary);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Handlers for the ending signals, or the defaults again; a signal ignored
// from the start stays ignored either way.
void HandleEndingSignals(void (*handler)(int)) {
    for (int s : kEndingSignals) {
        if (signal(s, handler) == SIG_IGN) signal(s, SIG_IGN);
    }
}

void Forget(Replacement* replacement) {
    HandleEndingSignals(SIG_DFL);
    g_temporary[0] = '\0';
    replacement->temporary.clear();
}

// The permissions a file created now gets: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool CreateReplacement(const char* path, Replacement* replacement, File* file) {
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    replacement->target = path;
    if (exists) {
        if (char* real = realpath(path, nullptr)) {
            replacement->target = real;
            std::free(real);
        }
    }
    std::string name = replacement->target + ".XXXXXX";
    if (name.size() >= sizeof g_temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Signals that would end the run wait until the name is known.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int s : kEndingSignals) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int fd = mkstemp(name.data());
    if (fd != -1) {
        std::memcpy(g_temporary, name.c_str(), name.size() + 1);
        HandleEndingSignals(RemoveTemporaryAndDie);
        replacement->temporary = name;
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd == -1) {
        errno = error;
        return false;
    }
    // mkstemp's file is private to its owner: it gets the permissions the
    // target has, or those a file created the usual way would have. (Only
    // advice where the file system keeps none.)
    fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
    file->native = fd;
    return true;
}

bool PutInPlace(Replacement* replacement) {
    if (std::rename(replacement->temporary.c_str(), replacement->target.c_str()) != 0) return false;
    Forget(replacement);
    return true;
}

void Abandon(Replacement* replacement) {
    if (replacement->temporary.empty()) return;
    unlink(replacement->temporary.c_str());
    Forget(replacement);
}

#ifdef RAWRGB_HEAP_BUFFERS
// For checking builds: buffers from the C heap, where AddressSanitizer and
// Valgrind see every byte past their ends and every buffer not given back.
void* ObtainBuffer(std::size_t size) { return std::calloc(1, size); }

void ReleaseBuffer(void* buffer, std::size_t) { std::free(buffer); }
#else
// Fresh anonymous pages are zero already, so nothing is cleared here.
//
// The input's buffer is touched once from end to end, so the cost of its
// page faults is a large part of a run. A large buffer therefore starts on a 2 MiB
// boundary and asks for transparent huge pages: a fault then brings in 2 MiB
// instead of 4 KiB. The last, partial 2 MiB of a buffer stays in ordinary
// pages, so no more memory becomes resident than the buffer's size. Where
// huge pages are not to be had, the same memory comes in ordinary pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t PageRounded(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

void* MapAnonymous(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* ObtainBuffer(std::size_t size) {
    const std::size_t used = PageRounded(size);
    if (used < kHugePage) return MapAnonymous(used);
    auto* span = static_cast<unsigned char*>(MapAnonymous(used + kHugePage));
    if (span == nullptr) return MapAnonymous(used);  // no room to align: ordinary pages
    const auto at = reinterpret_cast<std::uintptr_t>(span);
    const std::size_t head = ((at + kHugePage - 1) & ~(kHugePage - 1)) - at;
    if (head > 0) munmap(span, head);
    const std::size_t tail = kHugePage - head;
    if (tail > 0) munmap(span + head + used, tail);
#ifdef MADV_HUGEPAGE
    madvise(span + head, used, MADV_HUGEPAGE);  // only advice: without it, ordinary pages
#endif
    return span + head;
}

void ReleaseBuffer(void* buffer, std::size_t size) { munmap(buffer, PageRounded(size)); }
#endif

}  // namespace rawrgb::files
