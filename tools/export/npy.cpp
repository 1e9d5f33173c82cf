// NumPy's .npy, format version 1.0: the magic "\x93NUMPY", the version, the
// header's length (16-bit little-endian), then a Python dict literal padded
// with spaces to a multiple of 64 bytes and ended by a newline, then the
// samples in C order. The samples are the rows as they are: '<u2' (or '|u1'
// for 8 bits), shape (height, width, 3), or (height, width) for one channel.
#include <string>

#include "writer.h"

namespace rawrgb::exporter {
namespace {

class Npy final : public RowWriter {
public:
    explicit Npy(std::FILE* out) : out_(out) {}

    void Start(const Shape& shape) override {
        row_bytes_ = shape.row_bytes();
        std::string dict = std::string("{'descr': '") + (shape.depth == 16 ? "<u2" : "|u1") +
                           "', 'fortran_order': False, 'shape': (" + std::to_string(shape.height) + ", " +
                           std::to_string(shape.width) + (shape.channels == 3 ? ", 3" : "") + "), }";
        constexpr std::size_t kPreamble = 10;  // magic, version, length
        const std::size_t padded = (kPreamble + dict.size() + 1 + 63) / 64 * 64;
        dict.append(padded - kPreamble - dict.size() - 1, ' ');
        dict += '\n';
        const std::size_t length = dict.size();
        const char preamble[kPreamble] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0, static_cast<char>(length & 0xff),
                                          static_cast<char>(length >> 8)};
        ok_ = std::fwrite(preamble, 1, kPreamble, out_) == kPreamble &&
              std::fwrite(dict.data(), 1, length, out_) == length;
    }

    void Row(const void* samples) override {
        if (ok_) ok_ = std::fwrite(samples, 1, row_bytes_, out_) == row_bytes_;
    }

    bool Finish() override { return ok_; }

private:
    std::FILE* out_;
    std::size_t row_bytes_ = 0;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> NpyWriter(std::FILE* out) { return std::make_unique<Npy>(out); }

}  // namespace rawrgb::exporter
