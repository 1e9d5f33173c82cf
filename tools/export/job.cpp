/*
 * Runs one export from checked options to finished output. Export refuses options that don't suit
 * the input, fills in what a DNG or FITS header needs, builds a chain of row writers, lets the
 * Input feed it and then calls Finish. Rows enter at the outermost step and end at the format's
 * writer. OutputShape starts the same steps on a writer that only keeps the shape, so the size
 * comes from the code that also handles the rows. Refusals and write errors leave as a Failure.
 */
#include "job.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "failure.h"

namespace rawrgb::exporter {
namespace {

std::unique_ptr<RowWriter> FormatWriter(const Options& o, std::FILE* out) {
    switch (o.format) {
        case Format::kRgb: return RawImageWriter(out);
        // The argument is 0 only without compression: a compressed TIFF with level 0 or below gets
        // 1. PNG, below, takes 0 as given and replaces only a negative level.
        case Format::kTiff: return TiffWriter(out, o.compress ? (o.level > 0 ? o.level : 1) : 0);
        case Format::kPng: return PngWriter(out, o.level >= 0 ? o.level : 1);
        case Format::kPpm: return NetpbmWriter(out, false);
        case Format::kPam: return NetpbmWriter(out, true);
        case Format::kNpy: return NpyWriter(out);
        case Format::kDng: return DngWriter(out, o.dng);
        case Format::kFits: return FitsWriter(out, o.fits);
        case Format::kNone: break;
    }
    // Reached by kNone, so the format must be settled before a writer is asked for.
    std::abort();
}

// The picture's steps, last first: crop, shrink, then the 8-bit preview.
std::unique_ptr<RowWriter> Steps(const Options& o, std::unique_ptr<RowWriter> writer) {
    // Each wrapper owns the writer made before it and gets the rows first, so the last one added
    // acts first. Reordering these lines would, for one, shrink samples that already went through
    // the preview's gamma.
    if (o.preview) writer = Previewing(std::move(writer), o.gamma);
    if (o.shrink > 1) writer = Shrinking(std::move(writer), o.shrink);
    if (o.crop) writer = Cropping(std::move(writer));
    return writer;
}

// The library's options for what was asked, or null for the converter's
// image.
const rawrgb_options* Developing(const Options& o, rawrgb_options& options) {
    if (o.demosaic == RAWRGB_BILINEAR && !o.half && o.white_balance == RAWRGB_WB_NONE && o.calibration == nullptr) {
        // options stays uninitialised on this path, so callers may touch it only when the result
        // isn't null.
        return nullptr;
    }
    rawrgb_options_init(&options);
    options.demosaic = o.demosaic;
    options.half = o.half ? 1 : 0;
    options.white_balance = o.white_balance;
    for (int k = 0; k < 3; ++k) options.gains[k] = o.gains[k];
    options.threads = o.threads;
    options.calibration = o.calibration;
    return &options;
}

// Keeps the shape it is started with, and nothing else.
class ShapeOnly final : public RowWriter {
public:
    // The Shape belongs to the caller and must outlive this writer.
    explicit ShapeOnly(Shape* shape) : shape_(shape) {}
    void Start(const Shape& shape) override { *shape_ = shape; }
    void Row(const void*) override {}
    bool Finish() override { return true; }

private:
    Shape* shape_;
};

// What a FITS header tells of this picture: the mosaic's repair, or the
// image's method and white balance, and the repair's counts from a readout.
void FitsKeysOf(Options& o, Input& input, const rawrgb_report* report) {
    FitsKeys& keys = o.fits;
    const bool readout = input.kind() == Input::Kind::kReadout;
    keys.mosaic = o.mosaic;
    keys.repaired = !o.unrepaired;
    if (readout && !o.mosaic && !o.detail) {
        keys.method = o.half ? "half" : rawrgb_method_name(o.demosaic);
        if (o.white_balance != RAWRGB_WB_NONE) {
            keys.white_balance = rawrgb_white_balance_name(o.white_balance);
            std::array<double, 3> g = {o.gains[0], o.gains[1], o.gains[2]};
            // Automatic gains are measured from the picture, so the header records the measured
            // values and not those in the options.
            if (o.white_balance == RAWRGB_WB_AUTO) g = input.GreyWorld(o.calibration);
            for (int k = 0; k < 3; ++k) keys.gains[k] = g[k];
        }
    }
    // Only the pointer is kept: the counts are still zero here, and the FITS writer reads them in
    // Finish, after the feed has filled them.
    keys.report = readout && !o.detail && !o.unrepaired ? report : nullptr;
}

}  // namespace

std::unique_ptr<RowWriter> MakeWriters(const Options& o, std::FILE* out) { return Steps(o, FormatWriter(o, out)); }

Shape OutputShape(const Options& o, Input::Kind kind) {
    if (o.format == Format::kDng || o.mosaic) return {kWidth, kHeight, 1, 16};
    if (o.detail) {
        // Bilinear has no third panel, in step with Developing, which returns null for it when
        // nothing else is asked.
        const ThirdPanel third = o.demosaic != RAWRGB_BILINEAR ? ThirdPanel::kMethod : ThirdPanel::kNone;
        return DetailShape(o.detail_box[2], o.detail_box[3], o.zoom, third);
    }
    const bool half = kind == Input::Kind::kReadout && o.half;
    Shape shape;
    // Start alone is enough, as each step passes on the shape it will produce; no row is sent and
    // Finish isn't called.
    Steps(o, std::make_unique<ShapeOnly>(&shape))
        ->Start({half ? RAWRGB_HALF_WIDTH : kWidth, half ? RAWRGB_HALF_HEIGHT : kHeight, kChannels, 16});
    return shape;
}

void Export(const Options& given, Input& input, std::FILE* out, const std::string& out_name,
            rawrgb_report* report, rawrgb_report* defects) {
    // A copy, because the neutral and the FITS keys below belong to this picture and must not leak
    // into the caller's options.
    Options o = given;
    const bool readout = input.kind() == Input::Kind::kReadout;
    const std::string& in = input.name();
    if (o.format == Format::kDng && !readout) {
        throw Failure(RAWRGB_WRONG_LENGTH, "a DNG is made from a raw readout, and " + in + " is an image");
    }
    if (o.mosaic && !readout) throw Failure(RAWRGB_WRONG_LENGTH, "--mosaic needs a raw readout, and " + in + " is an image");
    if (o.detail && !readout) throw Failure(RAWRGB_WRONG_LENGTH, "--detail needs a raw readout, and " + in + " is an image");
    // demosaic_given is tested since the method's value alone can't tell one that was asked for
    // from the default.
    if (!readout && (o.demosaic_given || o.half || o.white_balance != RAWRGB_WB_NONE)) {
        throw Failure(RAWRGB_WRONG_LENGTH,
                      "--demosaic, --half and --white-balance need a raw readout, and " + in + " is an image");
    }
    if (!readout && o.calibration != nullptr) {
        throw Failure(RAWRGB_WRONG_LENGTH, "--bias, --dark, --flat and --defects need a raw readout, and " + in +
                                               " is an image");
    }
    if (o.format == Format::kDng && o.white_balance != RAWRGB_WB_NONE) {
        // The neutral is the colour that the gains make grey, as the camera
        // saw it: 1 / gain, with green at 1.
        std::array<double, 3> g = {o.gains[0], o.gains[1], o.gains[2]};
        if (o.white_balance == RAWRGB_WB_AUTO) g = input.GreyWorld();
        for (int k = 0; k < 3; ++k) {
            // Written as !(g > 0) so that a NaN fails too, and placed first so that a zero gain
            // never becomes a divisor.
            if (!(g[k] > 0) || !DngRationalHolds(g[1] / g[k])) {
                throw Failure(RAWRGB_INVALID_ARGUMENT, "the white balance of " + in + " gives no neutral a DNG holds: G/R and G/B must be from " + DngRange());
            }
            // Gains of 2, 1 and 1.6 give the neutral 0.5, 1, 0.625.
            o.dng.as_shot_neutral[k] = g[1] / g[k];
        }
        o.dng.has_as_shot_neutral = true;
    }
    // Stand in when the caller wants no counts, so both pointers are valid from here on. They are
    // declared before the writer, which may read them until Finish.
    rawrgb_report counts{};
    if (report == nullptr) report = &counts;
    rawrgb_report defect_counts{};
    if (defects == nullptr) defects = &defect_counts;
    if (o.format == Format::kFits) {
        FitsKeysOf(o, input, report);
        if (o.calibration != nullptr) o.fits.defects = defects;
    }
    rawrgb_options options;
    const rawrgb_options* developing = o.format == Format::kDng || o.mosaic ? nullptr : Developing(o, options);
    // developing points at options, so this reaches the feed. A calibration alone makes Developing
    // return non-null.
    if (developing != nullptr && o.calibration != nullptr) options.defects = defects;

    std::unique_ptr<RowWriter> writer = MakeWriters(o, out);
    if (o.format == Format::kDng || o.mosaic) {
        // An unrepaired mosaic has no repair to count, so the report is left as it was.
        input.FeedMosaic(*writer, o.unrepaired ? Input::Samples::kAsRead : Input::Samples::kRepaired,
                         o.unrepaired ? nullptr : report);
    } else if (o.detail) {
        const int* b = o.detail_box;
        // --detail takes no option but the method: null for bilinear.
        input.FeedDetail(*writer, b[0], b[1], b[2], b[3], o.zoom, o.gamma, developing);
    } else if (readout) {
        input.FeedConverted(*writer, developing, report);
    } else {
        input.FeedImage(*writer);
    }
    if (!writer->Finish()) {
        const std::string library = LastLibraryError();
        // errno is used only when the stream's error flag is set; otherwise it could be left over
        // from an unrelated call.
        const int error = std::ferror(out) ? errno : 0;
        const std::string message = "can't write " + out_name + (error != 0 ? std::string(": ") + std::strerror(error) : "");
        throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN,
                      message.find(": ") != std::string::npos || library.empty() ? message : message + ": " + library);
    }
}

// Counts of 3, 5 and 2 give "10 defect sites repaired (R 3, G 5, B 2)", with no newline at the
// end, unlike ReportText.
std::string DefectsText(const rawrgb_report& d) {
    return std::to_string(d.red + d.green + d.blue) + " defect sites repaired (R " + std::to_string(d.red) + ", G " +
           std::to_string(d.green) + ", B " + std::to_string(d.blue) + ")";
}

std::string ReportText(const rawrgb_report& r) {
    const unsigned long total = r.red + r.green + r.blue;
    return std::to_string(total) + " pixels remapped\n   " + std::to_string(r.red) + " pixels in Red channel\n   " +
           std::to_string(r.green) + " pixels in Green channel\n   " + std::to_string(r.blue) +
           " pixels in Blue channel\n";
}

}  // namespace rawrgb::exporter
