#include "destination.h"


#include <cerrno>
#include <cstring>

#include "failure.h"
#include "rawrgb/rawrgb.h"

namespace rawrgb::exporter {
namespace {

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

}  // namespace

Destination::Destination(const std::string& path, const files::Facts& input)
    : name_(path), standard_output_(path == "-") {
    using files::Kind;
    // The stream's buffer first: once a file is created, nothing that can
    // fail for want of memory is left to do here.
    Buffer();
    files::Facts facts;
    if (standard_output_) {
        if (!files::FactsOf(files::StandardOutput(), &facts)) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "standard output is closed");
        if (files::SameFile(facts, input)) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "standard output is the input");
        if (files::IsTerminal(files::StandardOutput())) {
            throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "standard output is a terminal: redirect it to a file or a pipe");
        }
        stream_ = files::BinaryStandardOutput();
        UseBuffer();
        return;
    }
    const bool exists = files::FactsOfPath(path.c_str(), &facts);
    if (exists && files::SameFile(facts, input)) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, path + " is the input");
    if (exists && facts.kind == Kind::kDirectory) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, path + " is a directory");
    if (exists && facts.kind == Kind::kBlockDevice) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, path + " is a block device: it is never written");
    if (exists && facts.kind != Kind::kRegular) {
        // A device or a FIFO, written as it is; never a terminal, whatever
        // its name (/dev/stdout, /dev/tty), and never a FIFO that nobody
        // reads, which would wait for ever.
        files::File file;
        if (!files::OpenExistingForWriting(path.c_str(), &file)) {
            if (errno == ENXIO && facts.kind == Kind::kPipe) throw Failure(RAWRGB_OUTPUT_NOT_CREATED, path + " is a FIFO that nobody reads");
            throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't open " + path + Reason(errno));
        }
        if (files::IsTerminal(file)) {
            files::Close(file);
            throw Failure(RAWRGB_OUTPUT_NOT_CREATED, path + " is a terminal: give a file or a pipe");
        }
        Open(file);
        return;
    }
    files::File file;
    if (!files::CreateReplacement(path.c_str(), &replacement_, &file)) {
        throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't create " + path + Reason(errno));
    }
    Open(file);
}

// The stream on a file just opened; closed, and a replacement abandoned,
// if it can't be had.
void Destination::Open(files::File file) {
    stream_ = files::OutputStream(file);
    if (stream_ == nullptr) {
        const int stream_error = errno;
        files::Close(file);
        files::Abandon(&replacement_);
        throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't open " + name_ + Reason(stream_error));
    }
    UseBuffer();
}

void Destination::Buffer() {
    // Rows are written a few at a time: whole blocks of them go in each
    // system call. Standard output lives to the program's end, and so must
    // its buffer.
    constexpr std::size_t kBytes = 1 << 20;
    static std::vector<char> output_buffer;
    std::vector<char>& buffer = standard_output_ ? output_buffer : buffer_;
    buffer.resize(kBytes);
    buffer_in_use_ = &buffer;
}

void Destination::UseBuffer() {
    std::setvbuf(stream_, buffer_in_use_->data(), _IOFBF, buffer_in_use_->size());
}

Destination::~Destination() {
    if (stream_ != nullptr && !standard_output_) std::fclose(stream_);
    files::Abandon(&replacement_);
}

void Destination::Commit() {
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int flush_error = errno;
    if (!flushed) throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't write " + name_ + Reason(flush_error));
    if (standard_output_) return;
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't write " + name_ + Reason(errno));
    if (replacement_.temporary.empty()) return;
    if (!files::PutInPlace(&replacement_)) throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't replace " + name_ + Reason(errno));
}

}  // namespace rawrgb::exporter
