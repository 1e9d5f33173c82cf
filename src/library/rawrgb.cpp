// The C interface: the band pipeline into a memory sink, a callback sink,
// or a file, and the readout's samples as they were read.
#include "rawrgb/rawrgb.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "files/file_layer.h"
#include "library/convert_file.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "pipeline/sinks.h"
#include "sensor.h"

namespace rawrgb {
namespace {

static_assert(RAWRGB_WIDTH == kSensorWidth && RAWRGB_HEIGHT == kSensorHeight);
static_assert(RAWRGB_PACKED_BYTES == kPackedBytes && RAWRGB_IMAGE_BYTES == kFrameBytes);
static_assert(RAWRGB_HALF_WIDTH == kHalfWidth && RAWRGB_HALF_HEIGHT == kHalfHeight);
static_assert(RAWRGB_HALF_ROW_BYTES == sizeof(HalfPixelRow) &&
              RAWRGB_HALF_IMAGE_BYTES == sizeof(HalfPixelRow) * kHalfHeight);
static_assert(RAWRGB_ROW_BYTES == kPixelRowBytes && RAWRGB_SAMPLE_ROW_BYTES == sizeof(SampleRow));

void Report(const RepairCounts& n, rawrgb_report* report) {
    if (report == nullptr) return;
    report->red = static_cast<unsigned long>(n.red);
    report->green = static_cast<unsigned long>(n.green);
    report->blue = static_cast<unsigned long>(n.blue);
}

// Whether the readout and an image of `image_bytes` share a byte: then
// converting would read what it has written.
bool Overlap(const void* packed, const void* image, std::size_t image_bytes = kFrameBytes) {
    const auto p = reinterpret_cast<std::uintptr_t>(packed), i = reinterpret_cast<std::uintptr_t>(image);
    return p < i + image_bytes && i < p + kPackedBytes;
}

// A conversion in memory, into any sink.
int ConvertInMemory(const void* packed, std::size_t packed_bytes, RowSink& sink, rawrgb_report* report) {
    if (packed == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    files::BufferOwner<SampleRing> samples;
    if (!samples.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    files::BufferOwner<BandRows> band;
    if (!band.Obtain()) return RAWRGB_NO_MEMORY_ROWS;
    Report(ConvertBands(ChosenKernels(), *static_cast<const PackedReadout*>(packed), *samples, *band, sink),
           report);
    return RAWRGB_OK;
}

// The options as the pipeline takes them, or false for ones it does not
// know. Fields past the caller's `size` keep their defaults.
struct Choices {
    Method method = Method::kBilinear;
    Development development;
    bool grey_world = false;
};

std::uint32_t GainQ16(double gain) { return static_cast<std::uint32_t>(std::lround(gain * 65536.0)); }

bool GainsOf(const double (&gains)[3], Gains& out) {
    for (int c = 0; c < kChannels; ++c) {
        if (!(gains[c] >= 0.0 && gains[c] < 256.0)) return false;  // NaN too
        out.q16[c] = GainQ16(gains[c]);
        if (out.q16[c] >= kGainLimit) return false;
    }
    return true;
}

// The grey-world gains from the interior's repaired samples: the mean of G
// over the mean of each channel, G's 1, a channel whose mean is 0 left at 1.
bool GreyWorld(const PackedReadout& readout, double (&gains)[3]) {
    files::BufferOwner<SampleScratch> samples;
    struct RowScratch {
        PixelRow row;
    };
    files::BufferOwner<RowScratch> row;
    if (!samples.Obtain() || !row.Obtain()) return false;
    const Kernels& k = ChosenKernels();
    PixelRow& pixels = (*row).row;
    std::uint64_t sum[kChannels] = {}, count[kChannels] = {};
    for (int r = 1; r < kSensorHeight - 1; ++r) {
        k.unpack(readout.rows[r], (*samples).row);
        k.place[r & 1]((*samples).row, pixels);
        k.repair[r & 1](pixels);
        for (int x = 1; x < kSensorWidth - 1; ++x) {
            const int c = (r & 1) + (x & 1);  // R G / G B
            sum[c] += pixels[x][c];
            ++count[c];
        }
    }
    const double green = static_cast<double>(sum[kGreen]) / static_cast<double>(count[kGreen]);
    for (int c = 0; c < kChannels; ++c) {
        const double mean = static_cast<double>(sum[c]) / static_cast<double>(count[c]);
        double gain = mean > 0.0 ? green / mean : 1.0;
        // The largest gain held: just below 256.
        if (!(gain < 255.99998)) gain = 255.99998;
        gains[c] = gain;
    }
    gains[kGreen] = 1.0;
    return true;
}

bool ChoicesOf(const rawrgb_options* options, Choices& out) {
    rawrgb_options o;
    rawrgb_options_init(&o);
    if (options != nullptr) {
        if (options->size < sizeof(rawrgb_options)) return false;
        std::memcpy(&o, options, sizeof o);
    }
    switch (o.demosaic) {
        case RAWRGB_BILINEAR: out.method = Method::kBilinear; break;
        case RAWRGB_GRADIENT: out.method = Method::kGradient; break;
        case RAWRGB_DIRECTIONAL: out.method = Method::kDirectional; break;
        default: return false;
    }
    if (o.half != 0 && o.half != 1) return false;
    if (o.half == 1 && out.method != Method::kBilinear) return false;
    out.development.half = o.half == 1;
    switch (o.white_balance) {
        case RAWRGB_WB_NONE: break;
        case RAWRGB_WB_GAINS:
            out.development.white_balance = true;
            if (!GainsOf(o.gains, out.development.gains)) return false;
            break;
        case RAWRGB_WB_AUTO: out.development.white_balance = out.grey_world = true; break;
        default: return false;
    }
    return true;
}

}  // namespace
}  // namespace rawrgb

extern "C" {

void rawrgb_options_init(rawrgb_options* options) {
    if (options == nullptr) return;
    *options = rawrgb_options{};
    options->size = sizeof *options;
    options->demosaic = RAWRGB_BILINEAR;
    options->white_balance = RAWRGB_WB_NONE;
    options->gains[0] = options->gains[1] = options->gains[2] = 1.0;
}

int rawrgb_develop(const void* packed, size_t packed_bytes, const rawrgb_options* options, void* image,
                   size_t image_bytes, rawrgb_rows_fn take, void* context, rawrgb_report* report) {
    using namespace rawrgb;
    Choices choices;
    if (!ChoicesOf(options, choices)) return RAWRGB_INVALID_ARGUMENT;
    const bool half = choices.development.half;
    const std::size_t row_bytes = half ? RAWRGB_HALF_ROW_BYTES : RAWRGB_ROW_BYTES;
    const std::size_t frame_bytes = half ? RAWRGB_HALF_IMAGE_BYTES : RAWRGB_IMAGE_BYTES;
    if (packed == nullptr || (image == nullptr) == (take == nullptr)) return RAWRGB_INVALID_ARGUMENT;
    if (image != nullptr && (image_bytes != frame_bytes || Overlap(packed, image, frame_bytes))) {
        return RAWRGB_INVALID_ARGUMENT;
    }
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    const auto& readout = *static_cast<const PackedReadout*>(packed);
    if (choices.grey_world) {
        double gains[3];
        if (!GreyWorld(readout, gains)) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
        for (int c = 0; c < kChannels; ++c) choices.development.gains.q16[c] = GainQ16(gains[c]);
    }
    files::BufferOwner<SampleScratch> samples;
    if (!samples.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    files::BufferOwner<MethodBandRows> band;
    files::BufferOwner<MethodRings> rings;
    files::BufferOwner<DevelopedBand> developed;
    if (!band.Obtain() || !rings.Obtain() ||
        (choices.development.any() && !developed.Obtain())) {
        return RAWRGB_NO_MEMORY_ROWS;
    }
    MemorySink memory(image, row_bytes);
    CallbackSink callback(take, context);
    RowSink& sink = image != nullptr ? static_cast<RowSink&>(memory) : callback;
    Report(ConvertBands(ChosenKernels(), readout, *samples, *band, choices.method,
                        rings.get(), choices.development, developed.get(), sink),
           report);
    return RAWRGB_OK;
}

int rawrgb_grey_world(const void* packed, size_t packed_bytes, double gains[3]) {
    using namespace rawrgb;
    if (packed == nullptr || gains == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    double g[3];
    if (!GreyWorld(*static_cast<const PackedReadout*>(packed), g)) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    for (int c = 0; c < kChannels; ++c) gains[c] = g[c];
    return RAWRGB_OK;
}


int rawrgb_convert(const void* packed, size_t packed_bytes, void* image, rawrgb_report* report) {
    if (image == nullptr || (packed != nullptr && rawrgb::Overlap(packed, image))) return RAWRGB_INVALID_ARGUMENT;
    rawrgb::MemorySink sink(image);
    return rawrgb::ConvertInMemory(packed, packed_bytes, sink, report);
}

int rawrgb_convert_rows(const void* packed, size_t packed_bytes, rawrgb_rows_fn take, void* context,
                        rawrgb_report* report) {
    if (take == nullptr) return RAWRGB_INVALID_ARGUMENT;
    rawrgb::CallbackSink sink(take, context);
    return rawrgb::ConvertInMemory(packed, packed_bytes, sink, report);
}

int rawrgb_unpack_rows(const void* packed, size_t packed_bytes, rawrgb_rows_fn take, void* context) {
    using namespace rawrgb;
    if (packed == nullptr || take == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    files::BufferOwner<SampleScratch> samples;
    if (!samples.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    const Kernels& kernels = ChosenKernels();
    const auto& readout = *static_cast<const PackedReadout*>(packed);
    for (int r = 0; r < kSensorHeight; ++r) {
        kernels.unpack(readout.rows[r], (*samples).row);
        take(context, (*samples).row, r, 1);
    }
    return RAWRGB_OK;
}

int rawrgb_convert_file(const char* input, const char* output, rawrgb_report* report) {
    rawrgb::RepairCounts counts;
    const int status = rawrgb::ConvertFile(input, output, false, /*map_input=*/false, &counts);
    if (status == RAWRGB_OK || status == RAWRGB_OUTPUT_NOT_WRITTEN) rawrgb::Report(counts, report);
    return status;
}

const char* rawrgb_version(void) { return RAWRGB_VERSION; }

}  // extern "C"
