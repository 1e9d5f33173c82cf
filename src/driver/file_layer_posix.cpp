// The file layer on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "driver/file_layer.h"

namespace rawrgb::files {
namespace {

// No single transfer is larger than this; the loops do the rest.
constexpr std::size_t kMaxTransfer = 1 << 30;

int Fd(const File& file) { return static_cast<int>(file.native); }

bool ClearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the file that a path led to when it was created, also through a
// symbolic link: the link stays, as it was before the run.
void RemoveCreated(const char* path) {
    char* real = realpath(path, nullptr);
    unlink(real != nullptr ? real : path);
    std::free(real);
}

// Empties a file that holds anything. An empty one, newly created, is left
// alone: truncating it makes ext4 start writeback of the whole file when it
// is closed, which costs a run more than a millisecond and, under a batch on
// every core, halves the throughput.
bool Empty(int fd, const struct stat& st) { return st.st_size == 0 || ftruncate(fd, 0) == 0; }

}  // namespace

bool PrepareProcess() {
    // A write that fails must fail with a status of ours, not end the
    // process: a pipe whose reader went away (SIGPIPE), a file-size limit
    // (SIGXFSZ).
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // A closed standard stream would hand its number to the next file
    // opened, and the report would go into the image.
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
    struct stat out_st, st;
    if (fstat(STDOUT_FILENO, &out_st) != 0) return false;  // then nothing is written there either
    if (!S_ISREG(out_st.st_mode) && !S_ISFIFO(out_st.st_mode)) return false;
    return fstat(Fd(file), &st) != 0 || SameFile(st, out_st);
}

bool CreateOutput(const char* path, const File& input, bool guard_standard_output, File* output) {
    // Opened without O_TRUNC: nothing is emptied until every check has
    // passed. A file that this call creates is removed again if one fails.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool created = false;
    int fd = open(path, flags);
    if (fd == -1 && errno == ENOENT) {
        fd = open(path, flags | O_CREAT, 0666);
        created = fd != -1;
    }
    if (fd == -1) return false;

    struct stat st, in_st;
    const bool ok = fstat(fd, &st) == 0 && fstat(Fd(input), &in_st) == 0 &&
                    !SameFile(st, in_st) &&         // never into the input
                    !S_ISBLK(st.st_mode) &&         // nor onto a disk
                    !(guard_standard_output && IsStandardOutput(File{fd})) &&  // nor where the report goes
                    ClearNonBlocking(fd) &&
                    (!S_ISREG(st.st_mode) || Empty(fd, st));
    if (!ok) {
        close(fd);
        if (created) RemoveCreated(path);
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
