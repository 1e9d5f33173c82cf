// The converter's own format: the rows as they are, 16-bit little-endian,
// no header. A band is written straight to the file in one transfer (the
// stream is flushed first, so nothing overtakes what it holds).
#include <cstdio>

#include "files/file_layer.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

class RawImage final : public RowWriter {
public:
    explicit RawImage(std::FILE* out) : out_(out) {}

    void Start(const Shape& shape) override { row_bytes_ = shape.row_bytes(); }

    void Row(const void* samples) override {
        if (ok_) ok_ = std::fwrite(samples, 1, row_bytes_, out_) == row_bytes_;
    }

    void Rows(const void* rows, int count, std::size_t row_bytes) override {
        if (!ok_) return;
        ok_ = std::fflush(out_) == 0 &&
              files::WriteAll(files::FileOf(out_), rows, row_bytes * static_cast<std::size_t>(count));
    }

    bool Finish() override { return ok_; }

private:
    std::FILE* out_;
    std::size_t row_bytes_ = 0;
    bool ok_ = true;
};

}  // namespace

std::unique_ptr<RowWriter> RawImageWriter(std::FILE* out) { return std::make_unique<RawImage>(out); }

}  // namespace rawrgb::exporter
