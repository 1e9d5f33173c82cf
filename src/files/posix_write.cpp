// The file layer on POSIX systems: whole transfers, the output a run takes,
// and replacements put in place by a rename.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "files/file_layer.h"
#include "files/posix.h"

namespace rawrgb::files {

using posix::Fd;
using posix::kMaxTransfer;

bool ReadUpTo(const File& file, void* buffer, std::size_t size, std::size_t* got) {
    auto* at = static_cast<unsigned char*>(buffer);
    *got = 0;
    while (*got < size) {
        const std::size_t left = size - *got;
        const ssize_t n = read(Fd(file), at + *got, left < kMaxTransfer ? left : kMaxTransfer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    auto* at = static_cast<unsigned char*>(buffer);
    *got = 0;
    while (*got < size) {
        const std::size_t left = size - *got;
        const ssize_t n =
            pread(Fd(file), at + *got, left < kMaxTransfer ? left : kMaxTransfer, static_cast<off_t>(offset + *got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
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

void SetAside(const File& file, std::uint64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
    // KEEP_SIZE: a run that stops short leaves only what it wrote.
    fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)file, (void)size;
#endif
}

// ---- The output a run takes ----

namespace {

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

// Opens the output for writing without emptying it, creating it where there
// is none; `created` tells whether this call made it.
int OpenOrCreate(const char* path, bool* created) {
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    *created = false;
    int fd = open(path, flags);
    if (fd == -1 && errno == ENOENT) {
        // O_EXCL: of two runs that find no file, one creates it; the other
        // opens what the first created, and can't take it from it.
        fd = open(path, flags | O_CREAT | O_EXCL, 0666);
        *created = fd != -1;
        // EEXIST: the file appeared meanwhile, or the path is a symbolic
        // link whose target is yet to be made (O_EXCL never follows one),
        // which is made through the link.
        if (fd == -1 && errno == EEXIST) fd = open(path, flags);
        if (fd == -1 && errno == ENOENT) {
            fd = open(path, flags | O_CREAT, 0666);
            *created = fd != -1;
        }
    }
    return fd;
}

}  // namespace

bool CreateOutput(const char* path, const File& input, IfStandardOutput if_standard_output, File* output) {
    // Opened without O_TRUNC: nothing is emptied until every check has
    // passed. A file that this call creates is removed again if one fails.
    bool created = false;
    const int fd = OpenOrCreate(path, &created);
    if (fd == -1) return false;

    struct stat st;
    Facts in;
    bool ok = fstat(fd, &st) == 0 && FactsOf(input, &in);
    const Facts facts = ok ? posix::FactsFrom(st) : Facts{};
    const bool regular = facts.kind == Kind::kRegular;
    // Taken first, so that what follows, a removal included, is this run's
    // alone. Another run's file is left to it as it is.
    if (ok && regular && !Lock(fd)) {
        close(fd);
        return false;
    }
    const bool refuse_standard_output = if_standard_output == IfStandardOutput::kRefuse;
    ok = ok && !SameFile(facts, in) &&                                   // never into the input
         facts.kind != Kind::kBlockDevice &&                             // nor onto a disk
         !(refuse_standard_output && IsStandardOutput(File{fd})) &&      // nor where the report goes
         posix::ClearNonBlocking(fd) && (!regular || Empty(fd, st));
    if (!ok) {
        if (created) RemoveCreated(path);
        close(fd);
        return false;
    }
    output->native = fd;
    return true;
}

// ---- Replacements ----

namespace {

using posix::Ending;
using posix::ForEachEndingSignal;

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
    ForEachEndingSignal(Ending::kSentAndFaults, [handler](int s) {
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
    // A claim ends after its name has gone (renamed or removed): no other
    // run can take the name while this one still uses it.
    if (replacement->held.native != -1) close(Fd(replacement->held));
    replacement->held = File{};
}

// The permissions a file created now gets: 0666 less the umask.
// The umask can only be read by setting it, for the whole process, so it is
// read once, on the first call: a second thread that created a file or a
// folder while it was 0 would get one open to all (the batch's jobs create
// files at once). Linux also shows it in /proc, which changes nothing.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned mask = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status) != nullptr) {
                found = std::sscanf(line, "Umask: %o", &mask) == 1;
            }
            std::fclose(status);
            if (found) return static_cast<mode_t>(0666 & ~mask);
        }
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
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

// The target a replacement of `path` puts in place (links followed), its
// folder, open, and its name there; whether it exists, and its facts. False,
// with errno set, if there is no such folder or the target may not be
// replaced (EACCES: the rename would replace a write-protected file).
struct Target {
    std::string end, name;
    int dir = -1;
    bool exists = false;
    struct stat st {};
};
bool FindTarget(const char* path, Target* t) {
    if (!EndOfLinks(path, &t->end)) return false;
    const std::size_t slash = t->end.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : t->end.substr(0, slash);
    t->name = slash == std::string::npos ? t->end : t->end.substr(slash + 1);
    if (t->name.empty() || t->name == "." || t->name == "..") {
        errno = EISDIR;
        return false;
    }
    t->dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (t->dir == -1) return false;
    t->exists = fstatat(t->dir, t->name.c_str(), &t->st, 0) == 0;
    if (t->exists && faccessat(t->dir, t->name.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        close(t->dir);
        errno = error;
        return false;
    }
    return true;
}

// A replacement's permissions and owner: the target's, where it has them
// and this process may give them; else those of a new file.
void TakeTargetsMode(int fd, const Target& t) {
    // A replaced file keeps its owner and group where this process may set
    // them (root may: as sed -i does), and then its permission bits (after
    // the owner, which would clear set-user-ID ones).
    if (t.exists && (t.st.st_uid != geteuid() || t.st.st_gid != getegid())) {
        if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), t.st.st_gid) != 0) {
            // Not ours to give: the replacement is the writer's, as a new file.
        }
    }
    fchmod(fd, t.exists ? (t.st.st_mode & 07777) : NewFileMode());
}

}  // namespace

bool CreateReplacement(const char* path, Replacement* replacement, File* file, OnSignal on_signal) {
    Target t;
    if (!FindTarget(path, &t)) return false;
    const int dir = t.dir;
    const std::string& end = t.end;
    const std::string& name = t.name;
    auto fail = [dir](int error) {
        close(dir);
        errno = error;
        return false;
    };

    // Signals that would end the run wait until the name is known.
    sigset_t ending, before;
    sigemptyset(&ending);
    ForEachEndingSignal(Ending::kSentAndFaults, [&ending](int s) { sigaddset(&ending, s); });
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
    TakeTargetsMode(fd, t);
    file->native = fd;
    return true;
}

namespace {

// A claimed replacement's temporary: .NAME.rawrgb-part, one name an output.
std::string ClaimedTemporaryName(const std::string& name) {
    constexpr const char* kTail = ".rawrgb-part";
    constexpr std::size_t kTailLength = 12;
    std::string temporary(1, '.');
    if (1 + name.size() + kTailLength <= NAME_MAX) return temporary.append(name).append(kTail);
    // Too long for a name: its start and a digest of the whole (FNV-1a), so
    // that two long names that share their start still differ.
    std::uint64_t digest = 14695981039346656037ull;
    for (const unsigned char c : name) digest = (digest ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    std::size_t keep = NAME_MAX - 1 - 1 - 16 - kTailLength;
    // Never half a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return temporary.append(name, 0, keep).append(1, '-').append(hex).append(kTail);
}

}  // namespace

bool CreateClaimedReplacement(const char* path, Replacement* replacement, File* file) {
    Target t;
    if (!FindTarget(path, &t)) return false;
    auto fail = [&t](int fd, int error) {
        if (fd != -1) close(fd);
        close(t.dir);
        errno = error;
        return false;
    };
    const std::string temporary = ClaimedTemporaryName(t.name);
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        // Never through a link, and never anything but a regular file.
        fd = openat(t.dir, temporary.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd == -1) return fail(-1, errno == ELOOP ? EEXIST : errno);  // a link has the name
        struct stat opened, named;
        if (fstat(fd, &opened) != 0) return fail(fd, errno);
        if (!S_ISREG(opened.st_mode)) return fail(fd, EEXIST);
        // Held by a live run: its own. A lock that can be taken is one whose
        // run has ended, however it ended: the file is taken over.
        if (!Lock(fd)) return fail(fd, EBUSY);
        // The name still leads to the file locked: one that its holder
        // renamed or removed meanwhile is no claim, and the name is tried
        // again.
        if (fstatat(t.dir, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            if (opened.st_size > 0 && ftruncate(fd, 0) != 0) return fail(fd, errno);
            break;
        }
        close(fd);
        if (attempt == 100) return fail(-1, EBUSY);
    }
    const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held == -1) {
        const int error = errno;
        unlinkat(t.dir, temporary.c_str(), 0);
        return fail(fd, error);
    }
    TakeTargetsMode(fd, t);
    replacement->target = t.end;
    replacement->temporary = temporary;
    replacement->folder = t.dir;
    replacement->held.native = held;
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

}  // namespace rawrgb::files
