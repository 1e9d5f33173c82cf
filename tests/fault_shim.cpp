// Preloaded into the converter (LD_PRELOAD) to make one kind of call fail on
// one file, as a disk, a driver or a signal can make it fail:
//
//   RAWRGB_FAULT_CALL   fstat, fcntl, read, write or close; a failing read
//                       also refuses to map the file, a way of reading it
//                       (the program then reads it, and fails there); or,
//                       at the program's first write, something another
//                       process does to the file while it is converted:
//                       touch  its times are set to now, as a process
//                              writing it would set them;
//                       link   a hard link NAME.link is made to it, as a
//                              backup's snapshot makes one;
//                       chmod  it is made read-only (0400);
//                       rename a copy of it, NAME.new, is renamed onto its
//                              name: the open file is untouched
//   RAWRGB_FAULT_FILE   the file's name (the last part of its path)
//   RAWRGB_FAULT_ERRNO  EIO (the default) or EINTR
//   RAWRGB_FAULT_TIMES  how many such calls fail (default: all)
//
// Only a process whose program is named rawrgb is touched, so that the
// shell and timeout around it run as usual. A failed close still closes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool active = false;
const char* call = "";
const char* file = "";
int error = EIO;
long times = -1;

__attribute__((constructor)) void Init() {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const char* base = n > 0 ? std::strrchr(exe, '/') : nullptr;
    if (base == nullptr || std::strcmp(base + 1, "rawrgb") != 0) return;
    const char* c = std::getenv("RAWRGB_FAULT_CALL");
    const char* f = std::getenv("RAWRGB_FAULT_FILE");
    if (c == nullptr || f == nullptr) return;
    call = c;
    file = f;
    const char* e = std::getenv("RAWRGB_FAULT_ERRNO");
    if (e != nullptr && std::strcmp(e, "EINTR") == 0) error = EINTR;
    const char* t = std::getenv("RAWRGB_FAULT_TIMES");
    if (t != nullptr) times = std::atol(t);
    active = true;
}

// Whether this call on `fd` is to fail.
bool Fails(const char* name, int fd) {
    if (!active || times == 0 || std::strcmp(name, call) != 0) return false;
    char link[64], target[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    const char* base = std::strrchr(target, '/');
    if (std::strcmp(base != nullptr ? base + 1 : target, file) != 0) return false;
    if (times > 0) --times;
    return true;
}

// Whether the fault is one done to the file at the first write.
bool ActsOnTheFile() {
    return active && (std::strcmp(call, "touch") == 0 || std::strcmp(call, "link") == 0 ||
                      std::strcmp(call, "chmod") == 0 || std::strcmp(call, "rename") == 0);
}

// A copy of the file at `path` renamed onto its name, so that the name
// leads to a new file of the same bytes.
void RenameACopyOnto(const char* path) {
    char copy[4200];
    std::snprintf(copy, sizeof copy, "%s.new", path);
    const int from = open(path, O_RDONLY | O_CLOEXEC);
    const int to = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat st;
    bool copied = from != -1 && to != -1 && ::fstat(from, &st) == 0;
    for (off_t at = 0; copied && at < st.st_size;) copied = sendfile(to, from, &at, st.st_size - at) > 0;
    if (from != -1) ::close(from);
    if (to != -1) ::close(to);
    if (copied) rename(copy, path);
}

// Done once, through the descriptor that has the file open (or its path).
bool acted = false;
void ActOnTheFile() {
    acted = true;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        const char* base = std::strrchr(target, '/');
        if (std::strcmp(base != nullptr ? base + 1 : target, file) != 0) continue;
        if (std::strcmp(call, "touch") == 0) {
            futimens(fd, nullptr);
        } else if (std::strcmp(call, "chmod") == 0) {
            fchmod(fd, 0400);
        } else if (std::strcmp(call, "link") == 0) {
            char name[4200];
            std::snprintf(name, sizeof name, "%s.link", target);
            ::link(target, name);
        } else {
            RenameACopyOnto(target);
        }
        return;
    }
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fstat(int fd, struct stat* st) {
    if (Fails("fstat", fd)) return errno = error, -1;
    return Next<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const long arg = va_arg(args, long);
    va_end(args);
    if (Fails("fcntl", fd)) return errno = error, -1;
    return Next<int (*)(int, int, long)>("fcntl")(fd, cmd, arg);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (Fails("read", fd)) return errno = error, -1;
    return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    if (!acted && ActsOnTheFile()) ActOnTheFile();
    if (Fails("write", fd)) return errno = error, -1;
    return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
}

void* mmap(void* at, size_t size, int protection, int flags, int fd, off_t offset) {
    if (fd != -1 && Fails("read", fd)) return errno = ENODEV, MAP_FAILED;
    return Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(at, size, protection, flags, fd, offset);
}

int close(int fd) {
    const bool fail = Fails("close", fd);
    const int closed = Next<int (*)(int)>("close")(fd);
    if (fail) return errno = error, -1;
    return closed;
}

}  // extern "C"
