// The file layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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
#include <random>
#include <string>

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
    facts.length = static_cast<std::uint64_t>(st.st_size);
    facts.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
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
        // EEXIST: the file appeared meanwhile, or the path is a symbolic
        // link whose target is yet to be made (O_EXCL never follows one),
        // which is made through the link.
        if (fd == -1 && errno == EEXIST) fd = open(path, flags);
        if (fd == -1 && errno == ENOENT) {
            fd = open(path, flags | O_CREAT, 0666);
            created = fd != -1;
        }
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

bool ReadToEnd(const File& file, std::string* content) {
    char chunk[1 << 16];
    while (true) {
        const ssize_t n = read(Fd(file), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content->append(chunk, static_cast<std::size_t>(n));
    }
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

bool CutTo(const File& file, std::uint64_t length) {
    return ftruncate(Fd(file), static_cast<off_t>(length)) == 0;
}

bool MapInput(const File& file, std::size_t size, const void** bytes) {
#ifdef MADV_POPULATE_READ
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, Fd(file), 0);
    if (at == MAP_FAILED) return false;
    // Reads every page in now, and says so if one can't be read (where the
    // kernel is older than this advice, the caller reads instead).
    if (madvise(at, size, MADV_POPULATE_READ) != 0) {
        munmap(at, size);
        return false;
    }
    *bytes = at;
    return true;
#else
    (void)file, (void)size, (void)bytes;
    return false;
#endif
}

void UnmapInput(const void* bytes, std::size_t size) { munmap(const_cast<void*>(bytes), size); }

namespace {

// The guarded mapping, for the SIGBUS handler: plain globals, as a handler
// may not allocate.
std::uintptr_t g_mapped_from = 0, g_mapped_to = 0;
volatile sig_atomic_t g_lost = 0;
struct sigaction g_bus_before;

// A page of the mapping that can't be read is replaced by a page of zeros,
// and the access that faulted is made again; a fault anywhere else ends
// the process as SIGBUS would have.
void OnBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (at >= g_mapped_from && at < g_mapped_to) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        void* zeros = mmap(reinterpret_cast<void*>(at & ~(page - 1)), page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            g_lost = 1;
            return;
        }
    }
    signal(SIGBUS, SIG_DFL);  // the access faults again, and ends the process
}

}  // namespace

MappingGuard::MappingGuard(const void* bytes, std::size_t size) {
    g_mapped_from = reinterpret_cast<std::uintptr_t>(bytes);
    g_mapped_to = g_mapped_from + size;
    g_lost = 0;
    struct sigaction on_bus {};
    on_bus.sa_sigaction = OnBusError;
    on_bus.sa_flags = SA_SIGINFO;
    sigemptyset(&on_bus.sa_mask);
    sigaction(SIGBUS, &on_bus, &g_bus_before);
}

MappingGuard::~MappingGuard() {
    sigaction(SIGBUS, &g_bus_before, nullptr);
    g_mapped_from = g_mapped_to = 0;
}

bool MappingGuard::Lost() const { return g_lost != 0; }

void SetAside(const File& file, std::uint64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
    // KEEP_SIZE: a run that stops short leaves only what it wrote.
    fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)file, (void)size;
#endif
}

bool Close(File& file) {
    const int fd = Fd(file);
    file.native = -1;
    // Linux closes the descriptor even when close reports EINTR; retrying
    // could close a descriptor opened since.
    return close(fd) == 0;
}

bool OpenExistingForWriting(const char* path, File* file) {
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) return false;
    if (!ClearNonBlocking(fd)) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    file->native = fd;
    return true;
}

namespace {

// Every catchable signal whose default action ends the process, but the two
// that a failed write raises, which the programs ignore. The real-time ones
// are added at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU,
                                  SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
#ifdef SIGPWR
                                  SIGPWR,
#endif
};

template <typename Each>
void ForEachEndingSignal(Each each) {
    for (int s : kEndingSignals) each(s);
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
#endif
}

// The replacement being written, for the signal handler: an interrupted run
// removes it before it ends as the signal would end it. Plain globals, as a
// handler may not allocate; the name is one within the folder.
volatile sig_atomic_t g_folder = -1;
char g_temporary[NAME_MAX + 1];

void RemoveTemporaryAndDie(int signal_number) {
    if (g_folder != -1) unlinkat(g_folder, g_temporary, 0);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Handlers for the ending signals, or the defaults again; a signal ignored
// from the start stays ignored either way.
void HandleEndingSignals(void (*handler)(int)) {
    ForEachEndingSignal([handler](int s) {
        if (signal(s, handler) == SIG_IGN) signal(s, SIG_IGN);
    });
}

void Forget(Replacement* replacement) {
    if (g_folder != -1 && g_folder == replacement->folder) {
        HandleEndingSignals(SIG_DFL);
        g_folder = -1;
    }
    close(replacement->folder);
    replacement->folder = -1;
    replacement->temporary.clear();
}

// The permissions a file created now gets: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The path a chain of symbolic links ends at, whether or not a file is
// there; the path itself when it is no link. False for a loop or a link
// that can't be read.
bool EndOfLinks(const std::string& path, std::string* end) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *end = at;
            return true;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return false;
        link.resize(static_cast<std::size_t>(n));
        const std::size_t slash = at.rfind('/');
        at = link.front() == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// A name for the temporary: OUT's own name and a random tail where that
// fits in a name, else one of the same length as OUT's.
std::string TemporaryName(const std::string& name, std::uint32_t random) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t kTail = 7;  // a dot and six letters
    std::string temporary;
    if (name.size() + kTail <= NAME_MAX) {
        temporary.append(name).append(1, '.');
    } else {
        temporary.append(1, '.').append(name, 0, name.size() - kTail);
    }
    for (int i = 0; i < 6; ++i, random /= 62) temporary.push_back(kLetters[random % 62]);
    return temporary;
}

}  // namespace

bool CreateReplacement(const char* path, Replacement* replacement, File* file, OnSignal on_signal) {
    std::string end;
    if (!EndOfLinks(path, &end)) return false;
    const std::size_t slash = end.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : end.substr(0, slash);
    const std::string name = slash == std::string::npos ? end : end.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir == -1) return false;
    auto fail = [dir](int error) {
        close(dir);
        errno = error;
        return false;
    };
    struct stat st;
    const bool exists = fstatat(dir, name.c_str(), &st, 0) == 0;
    // The rename would replace a file that this process may not write.
    if (exists && faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);

    // Signals that would end the run wait until the name is known.
    sigset_t ending, before;
    sigemptyset(&ending);
    ForEachEndingSignal([&ending](int s) { sigaddset(&ending, s); });
    sigprocmask(SIG_BLOCK, &ending, &before);
    std::random_device device;
    std::mt19937 random(device());
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
        temporary = TemporaryName(name, random());
        fd = openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd == -1 && errno != EEXIST) break;
    }
    const int error = errno;
    if (fd != -1 && on_signal == OnSignal::kRemoveTemporary) {
        std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
        g_folder = dir;
        HandleEndingSignals(RemoveTemporaryAndDie);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd == -1) return fail(error);

    replacement->target = end;
    replacement->temporary = temporary;
    replacement->folder = dir;
    // Created private to its owner: it gets the permissions the target has,
    // or those a file created the usual way would have. (Only advice where
    // the file system keeps none.)
    fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
    file->native = fd;
    return true;
}

bool PutInPlace(Replacement* replacement) {
    const std::size_t slash = replacement->target.rfind('/');
    const std::string name = slash == std::string::npos ? replacement->target : replacement->target.substr(slash + 1);
    if (renameat(replacement->folder, replacement->temporary.c_str(), replacement->folder, name.c_str()) != 0) {
        return false;
    }
    Forget(replacement);
    return true;
}

void Abandon(Replacement* replacement) {
    if (replacement->temporary.empty()) return;
    unlinkat(replacement->folder, replacement->temporary.c_str(), 0);
    Forget(replacement);
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) {
        struct sigaction now;
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, s);
    }
    return set;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
    const sigset_t set = StopSignalSet();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number;
}

bool ListFolder(const char* path, std::vector<FolderEntry>* entries) {
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir == -1) return false;
    DIR* listing = fdopendir(dir);
    if (listing == nullptr) {
        const int error = errno;
        close(dir);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat link, target;
        FolderEntry e{name, Kind::kOther};
        if (fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISLNK(link.st_mode)) {
                e.kind = FactsFrom(link).kind;
            } else if (fstatat(dir, name.c_str(), &target, 0) == 0 && !S_ISDIR(target.st_mode)) {
                e.kind = FactsFrom(target).kind;
            }
        }
        entries->push_back(std::move(e));
        errno = 0;
    }
    const int error = errno;
    closedir(listing);
    errno = error;
    return error == 0;
}

bool MakeFolders(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = path.find_last_not_of('/') == std::string::npos
                                  ? std::string::npos
                                  : path.rfind('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
    if (mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int UsableProcessors() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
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
