// DNG: the sensor's mosaic as it is, one 16-bit sample a site, behind the
// RGGB pattern, uncompressed, in the file's first (and only) IFD. Black
// level 0 and white level 65472 (1023 << 6) leave the samples in the 16-bit
// scale the converter uses.
#include "tiff_file.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

constexpr std::uint16_t kD65 = 21;  // EXIF LightSource

class Dng final : public TiffRowWriter {
public:
    Dng(std::FILE* out, const DngTags& tags) : TiffRowWriter(out), tags_(tags) {}

    void Start(const Shape& shape) override {
        TIFF* t = file_.tiff();
        if (t == nullptr) return;
        static const std::uint8_t kVersion[4] = {1, 4, 0, 0}, kBackward[4] = {1, 1, 0, 0};
        static const std::uint16_t kRepeat[2] = {2, 2};
        static const std::uint8_t kPattern[4] = {0, 1, 1, 2};  // R G / G B
        float black = 0;
        std::uint32_t white = 65472;
        ok_ = SetCommonTags(t, shape, PHOTOMETRIC_CFA) && TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(t, TIFFTAG_DNGVERSION, kVersion) && TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, kBackward) &&
              TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "rawrgb 3344x2484 RGGB sensor") &&
              TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat) &&
              TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, kPattern) && TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black) &&
              TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white) &&
              TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, tags_.color_matrix) &&
              TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, kD65);
        if (ok_ && tags_.has_as_shot_neutral) ok_ = TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, tags_.as_shot_neutral);
        file_.Begin(shape);
    }

private:
    DngTags tags_;
};

}  // namespace

std::unique_ptr<RowWriter> DngWriter(std::FILE* out, const DngTags& tags) { return std::make_unique<Dng>(out, tags); }

}  // namespace rawrgb::exporter
