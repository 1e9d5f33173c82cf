// Where the band loop's finished rows go: a file, a caller's image in
// memory, or a caller's function.
//
// Each takes the rows it is handed, in order, and keeps nothing of them.
// None checks the rows or prints anything; the file sink notes whether its
// writes succeeded, the others cannot fail.
#pragma once

#include "files/file_layer.h"
#include "pipeline/pipeline.h"

namespace rawrgb {

// Writes each band as it comes; after a failed write it only counts on, so
// that the run still finishes and its counts are complete.
class FileSink final : public RowSink {
public:
    explicit FileSink(const files::File& file) : file_(file) {}
    void Take(const void* rows, int first, int count) override;
    bool ok() const { return ok_; }

private:
    const files::File& file_;
    bool ok_ = true;
};

// Copies each band into its rows of a whole image in memory, laid out as
// the output file is: `image` must hold every row, `row_bytes` each. Full
// rows of an image at an even address are made in place instead, and not
// copied.
class MemorySink final : public RowSink {
public:
    explicit MemorySink(void* image, std::size_t row_bytes = kPixelRowBytes)
        : image_(static_cast<unsigned char*>(image)), row_bytes_(row_bytes) {}
    void Take(const void* rows, int first, int count) override;
    PixelRow* Room(int first, int count) override;

private:
    unsigned char* image_;
    std::size_t row_bytes_;
};

// Hands each band to `take` with `context`, as the library's callback is
// called: the rows, the first row's number and their count.
class CallbackSink final : public RowSink {
public:
    using Function = void (*)(void* context, const void* rows, int first, int count);
    CallbackSink(Function take, void* context) : take_(take), context_(context) {}
    void Take(const void* rows, int first, int count) override { take_(context_, rows, first, count); }

private:
    Function take_;
    void* context_;
};

}  // namespace rawrgb
