#include "destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "source.h"

namespace rawrgb::exporter {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

// The signals that end a run unless caught: Ctrl-C, kill, a closed
// terminal, the quit key.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary file being written, for the signal handler: an interrupted
// run (Ctrl-C, kill) removes it before it ends as the signal would end it.
char g_temporary[PATH_MAX + 16];

void RemoveTemporaryAndDie(int signal_number) {
    if (g_temporary[0] != '\0') unlink(g_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void Track(const std::string& temporary) {
    if (temporary.size() >= sizeof g_temporary) return;  // mkstemp would have failed already
    std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
    // A signal ignored from the start (nohup, a background job) stays so.
    for (int s : kEndingSignals) {
        if (std::signal(s, RemoveTemporaryAndDie) == SIG_IGN) std::signal(s, SIG_IGN);
    }
}

void Untrack() {
    for (int s : kEndingSignals) {
        if (std::signal(s, SIG_DFL) == SIG_IGN) std::signal(s, SIG_IGN);
    }
    g_temporary[0] = '\0';
}

}  // namespace

Destination::Destination(const std::string& path, const struct stat& input) : name_(path) {
    struct stat st;
    if (path == "-") {
        standard_output_ = true;
        if (fstat(STDOUT_FILENO, &st) != 0) throw Failure("standard output is closed");
        if (SameFile(st, input)) throw Failure("standard output is the input");
        if (isatty(STDOUT_FILENO)) throw Failure("standard output is a terminal: redirect it to a file or a pipe");
        stream_ = stdout;
        Buffer();
        return;
    }
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && SameFile(st, input)) throw Failure(path + " is the input");
    if (exists && S_ISDIR(st.st_mode)) throw Failure(path + " is a directory");
    if (exists && S_ISBLK(st.st_mode)) throw Failure(path + " is a block device: it is never written");
    if (exists && !S_ISREG(st.st_mode)) {
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) throw Failure("can't open " + path + Reason(errno));
        Buffer();
        return;
    }
    // Beside the file itself, so that a link stays a link.
    target_ = path;
    if (exists) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    temporary_ = target_ + ".XXXXXX";
    // Signals that would end the run wait until the name is known.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int s : kEndingSignals) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int fd = mkstemp(temporary_.data());
    const int error = errno;
    if (fd != -1) Track(temporary_);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd == -1) {
        temporary_.clear();
        throw Failure("can't create " + path + Reason(error));
    }
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;  // as a file created the usual way
    }
    fchmod(fd, mode);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int fdopen_error = errno;
        close(fd);
        unlink(temporary_.c_str());
        Untrack();
        throw Failure("can't create " + path + Reason(fdopen_error));
    }
    Buffer();
}

void Destination::Buffer() {
    // Rows are written a few at a time: whole blocks of them go in each
    // system call.
    constexpr std::size_t kBytes = 1 << 20;
    if (standard_output_) {
        // Standard output lives to the program's end, and so must its buffer.
        static std::vector<char> output_buffer(kBytes);
        std::setvbuf(stream_, output_buffer.data(), _IOFBF, kBytes);
        return;
    }
    buffer_.resize(kBytes);
    std::setvbuf(stream_, buffer_.data(), _IOFBF, kBytes);
}

Destination::~Destination() {
    if (stream_ != nullptr && !standard_output_) std::fclose(stream_);
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        Untrack();
    }
}

std::string Destination::WriteError() const {
    const int error = std::ferror(stream_) ? errno : 0;
    return "can't write " + name_ + Reason(error);
}

void Destination::Commit() {
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int flush_error = errno;
    if (!flushed) throw Failure("can't write " + name_ + Reason(flush_error));
    if (standard_output_) return;
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) throw Failure("can't write " + name_ + Reason(errno));
    if (temporary_.empty()) return;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw Failure("can't replace " + name_ + Reason(errno));
    }
    temporary_.clear();
    Untrack();
}

}  // namespace rawrgb::exporter
