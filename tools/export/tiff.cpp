// TIFF: baseline RGB (or grey), 8 or 16 bits a sample, in host byte order,
// strips of 16 rows; uncompressed, or deflate with horizontal differencing.
#include "tiff_file.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {


class Tiff final : public RowWriter {
public:
    Tiff(std::FILE* out, int level) : file_(out), level_(level) {}

    void Start(const Shape& shape) override {
        TIFF* t = file_.tiff();
        if (t == nullptr) return;
        ok_ = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, shape.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, shape.height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, shape.depth) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, shape.channels) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, shape.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TiffFile::kRowsPerStrip) &&
              TIFFSetField(t, TIFFTAG_SOFTWARE, "rawrgb-export " RAWRGB_VERSION);
        if (ok_ && level_ > 0) {
            ok_ = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                  TIFFSetField(t, TIFFTAG_ZIPQUALITY, level_);
        } else if (ok_) {
            ok_ = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        }
        file_.Begin(static_cast<std::size_t>(shape.width) * shape.channels * shape.depth / 8, shape.height);
    }

    void Row(const void* samples) override {
        if (ok_) ok_ = file_.Row(samples);
    }

    bool Finish() override {
        const bool closed = file_.Close();
        return ok_ && closed;
    }

private:
    TiffFile file_;
    int level_;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> TiffWriter(std::FILE* out, int level) { return std::make_unique<Tiff>(out, level); }

}  // namespace rawrgb::exporter
