// The file layer on POSIX systems: opening, identity and kinds, the
// standard streams, folders, paths as strings and the arguments.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "files/file_layer.h"
#include "files/posix.h"

namespace rawrgb::files {

using posix::Fd;
using posix::FactsFrom;

namespace posix {

// Wraps POSIX descriptors in File values and reduces what fstat and stat report to Facts, the form
// in which files are compared and their kind is judged. The opening calls use O_NONBLOCK so that
// open can't hang, check what they got, then clear the flag, and hand over the descriptor only
// once all of that has passed. Most calls return false on failure, and the caller's result is
// written only on success; ListFolder is the exception, as it appends while it reads.
Facts FactsFrom(const struct stat& st) {
    Facts facts;
    facts.volume = static_cast<std::uint64_t>(st.st_dev);
    facts.index = static_cast<std::uint64_t>(st.st_ino);
    facts.length = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since the epoch in one number: 2 s and 5 ns become 2000000005. The cast comes
    // before the multiplication so that it is done in 64 bits.
    facts.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.kind = S_ISREG(st.st_mode)    ? Kind::kRegular
                 : S_ISDIR(st.st_mode)  ? Kind::kDirectory
                 : S_ISFIFO(st.st_mode) ? Kind::kPipe
                 : S_ISCHR(st.st_mode)  ? Kind::kCharacterDevice
                 : S_ISBLK(st.st_mode)  ? Kind::kBlockDevice
                                        : Kind::kOther;
    return facts;
}

// Reads the flags first and writes them back less one bit, so that others, such as O_APPEND,
// survive.
bool ClearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

}  // namespace posix

namespace {

// Closes a descriptor that a failed call opened, keeping the errno that
// tells why it failed.
bool CloseAndFail(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
}

}  // namespace

bool FactsOf(const File& file, Facts* facts) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return false;
    *facts = FactsFrom(st);
    return true;
}

// stat follows symbolic links: a link yields its target's facts, and one that leads nowhere fails.
bool FactsOfPath(const char* path, Facts* facts) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *facts = FactsFrom(st);
    return true;
}

bool IsTerminal(const File& file) { return isatty(Fd(file)) == 1; }

void AllowTerminalEscapes(const File&) {}

File StandardInput() { return File{STDIN_FILENO}; }

File StandardOutput() { return File{STDOUT_FILENO}; }

File StandardError() { return File{STDERR_FILENO}; }

bool OpenClosedStandardStreams() {
    // A closed standard stream would hand its number to the next file
    // opened, and a report printed there would go into that file.
    for (int fd = 0; fd <= 2; ++fd) {
        // Any result but EBADF means that the descriptor is open, so it is left alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number. As the loop goes upwards and has filled those
        // below, that number is fd itself. There is no O_CLOEXEC, so the stream stays open in a
        // program started by exec.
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
    // A folder can be opened for reading, so it is refused here. Blocking mode comes back so that
    // a read from a slow pipe waits for data instead of failing with EAGAIN.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !posix::ClearNonBlocking(fd)) {
        close(fd);
        return false;
    }
    input->native = fd;
    return true;
}

bool IsStandardOutput(const File& file) {
    Facts out, facts;
    if (!FactsOf(StandardOutput(), &out)) return false;  // then nothing is written there either
    // Terminals and devices such as /dev/null don't count, so output sent to one of them is not
    // taken for a clash.
    if (out.kind != Kind::kRegular && out.kind != Kind::kPipe) return false;
    // A file whose facts can't be read counts as standard output, the cautious answer.
    return !FactsOf(file, &facts) || SameFile(facts, out);
}

// Only a regular file has a length to tell; for a pipe or a device this is false and *length stays
// as it was.
bool FileLength(const File& file, std::uint64_t* length) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool Close(File& file) {
    const int fd = Fd(file);
    // Cleared before the close, whatever its result, so that a second Close gets -1 and fails
    // rather than closing a number that has been reused.
    file.native = -1;
    // Linux closes the descriptor even when close reports EINTR; retrying
    // could close a descriptor opened since.
    return close(fd) == 0;
}

bool OpenExistingForWriting(const char* path, File* file) {
    // Neither O_CREAT nor O_TRUNC: a missing file is an error, and the content stays. With
    // O_NONBLOCK, a pipe without a reader fails at once instead of waiting for one.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) return false;
    if (!posix::ClearNonBlocking(fd)) return CloseAndFail(fd);
    file->native = fd;
    return true;
}

bool IsRewritable(const File& file) {
    struct stat st;
    const int flags = fcntl(Fd(file), F_GETFL);
    // With O_APPEND, as after a shell's >>, each write would land at the end wherever the position
    // is. The lseek moves nothing and only tells the position: after 2 bytes from an earlier
    // command it is 2, and the answer is false.
    return fstat(Fd(file), &st) == 0 && S_ISREG(st.st_mode) && flags != -1 && (flags & O_APPEND) == 0 &&
           lseek(Fd(file), 0, SEEK_CUR) == 0;
}

// The stream takes over the descriptor, so fclose closes it and Close must not be called as well.
// Unlike fopen, fdopen with "wb" doesn't empty the file.
std::FILE* OutputStream(const File& file) { return fdopen(Fd(file), "wb"); }

File FileOf(std::FILE* stream) { return File{fileno(stream)}; }

std::FILE* BinaryStandardOutput() { return stdout; }

std::FILE* Spool() { return std::tmpfile(); }

bool ListFolder(const char* path, std::vector<FolderEntry>* entries) {
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir == -1) return false;
    DIR* listing = fdopendir(dir);
    // Until fdopendir succeeds the descriptor is ours to close; afterwards it belongs to the
    // listing, and closedir closes it.
    if (listing == nullptr) return CloseAndFail(dir);
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be 0 before each call.
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat link, target;
        FolderEntry e{name, Kind::kOther};
        if (fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
            // A link takes its target's kind, except that a link to a folder stays kOther, as does
            // one that leads nowhere or an entry that can't be examined.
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
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = EEXIST;  // as mkdir would tell
        return false;
    }
    // Finds the slash before the last component, past any trailing ones: for "a/b/c/" the last
    // other character is at 4 and the slash at 3, so the parent is "a/b".
    const std::size_t slash = path.find_last_not_of('/') == std::string::npos
                                  ? std::string::npos
                                  : path.rfind('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
    if (mkdir(path.c_str(), 0777) == 0) return true;
    // Another process may have made the folder since the stat above; that counts as success, but a
    // file of that name doesn't.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Paths as strings ----

bool IsSeparator(char c) { return c == '/'; }

char Separator() { return '/'; }

std::size_t RootLength(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

std::string NameKey(const std::string& path) { return path; }

std::string ProgramName(const char* argv0) { return argv0 != nullptr ? NameOf(argv0) : std::string(); }

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    // A null argument becomes an empty string, so that the others keep their positions.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
}

}  // namespace rawrgb::files
