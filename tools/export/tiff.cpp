// TIFF: baseline RGB (or grey), 8 or 16 bits a sample, in host byte order,
// strips of 16 rows; uncompressed, or deflate with horizontal differencing.
#include "tiff_file.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

class Tiff final : public TiffRowWriter {
public:
    Tiff(std::FILE* out, int level) : TiffRowWriter(out), level_(level) {}

    void Start(const Shape& shape) override {
        TIFF* t = file_.tiff();
        if (t == nullptr) return;
        ok_ = SetCommonTags(t, shape, shape.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        if (ok_ && level_ > 0) {
            ok_ = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                  TIFFSetField(t, TIFFTAG_ZIPQUALITY, level_);
        } else if (ok_) {
            ok_ = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        }
        file_.Begin(shape);
    }

private:
    int level_;
};

}  // namespace

std::unique_ptr<RowWriter> TiffWriter(std::FILE* out, int level) { return std::make_unique<Tiff>(out, level); }

}  // namespace rawrgb::exporter
