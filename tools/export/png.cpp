// PNG: RGB (or grey), 8 or 16 bits a sample. PNG stores 16-bit samples
// big-endian; libpng swaps the host's rows as it writes them.
//
// Speed: level 1, the default, is zlib's run-length strategy (no search for
// distant matches) after the Up filter: on a noisy frame several times
// faster than zlib's level 1 and far faster than its default level 6, for a
// few per cent more bytes. Levels 2 to 9 are zlib's, after adaptive filters;
// level 0 stores the rows unfiltered.
#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include "failure.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

// libpng's errors end the call with our own message; its warnings are not
// for the user.
void PngError(png_structp png, png_const_charp message) {
    SetLibraryError(std::string("libpng: ") + message);
    std::longjmp(png_jmpbuf(png), 1);
}
void PngWarning(png_structp, png_const_charp) {}

class Png final : public RowWriter {
public:
    Png(std::FILE* out, int level) : out_(out), level_(level) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
    }
    ~Png() override { png_destroy_write_struct(&png_, &info_); }

    void Start(const Shape& shape) override {
        if (info_ == nullptr) return;
        if (setjmp(png_jmpbuf(png_))) return;  // ok_ stays false
        png_init_io(png_, out_);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
                     shape.depth, shape.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png_, level_);
        if (level_ == 0) {
            png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        } else if (level_ == 1) {
            png_set_compression_strategy(png_, Z_RLE);
            png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        } else {
            png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        }
        png_write_info(png_, info_);
        if (shape.depth == 16) png_set_swap(png_);
        ok_ = true;
    }

    void Row(const void* samples) override {
        if (!ok_) return;
        if (setjmp(png_jmpbuf(png_))) {
            ok_ = false;
            return;
        }
        png_write_row(png_, static_cast<png_const_bytep>(samples));
    }

    bool Finish() override {
        if (!ok_) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

private:
    std::FILE* out_;
    int level_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> PngWriter(std::FILE* out, int level) { return std::make_unique<Png>(out, level); }

}  // namespace rawrgb::exporter
