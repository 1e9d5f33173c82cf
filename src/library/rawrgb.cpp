// The C interface: the band pipeline with a memory sink, a callback sink,
// and the file-to-file run.
#include "rawrgb/rawrgb.h"

#include <cstring>

#include "driver/file_layer.h"
#include "library/convert_file.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "rawrgb/sensor.h"

namespace rawrgb {
namespace {

static_assert(RAWRGB_WIDTH == kSensorWidth && RAWRGB_HEIGHT == kSensorHeight);
static_assert(RAWRGB_PACKED_BYTES == kPackedBytes && RAWRGB_IMAGE_BYTES == kFrameBytes);
static_assert(RAWRGB_ROW_BYTES == kPixelRowBytes);

class CallbackSink final : public RowSink {
public:
    CallbackSink(rawrgb_rows_fn take, void* context) : take_(take), context_(context) {}
    void Take(const PixelRow* rows, int first, int count) override { take_(context_, rows, first, count); }

private:
    rawrgb_rows_fn take_;
    void* context_;
};

void Report(const RepairCounts& n, rawrgb_report* report) {
    if (report == nullptr) return;
    report->red = static_cast<unsigned long>(n.red);
    report->green = static_cast<unsigned long>(n.green);
    report->blue = static_cast<unsigned long>(n.blue);
}

}  // namespace
}  // namespace rawrgb

extern "C" {

int rawrgb_convert_rows(const void* packed, size_t packed_bytes, rawrgb_rows_fn take, void* context,
                        rawrgb_report* report) {
    using namespace rawrgb;
    if (packed_bytes != kPackedBytes) return kInputWrongLength;
    files::BufferOwner<SampleScratch> samples;
    if (!samples.Obtain()) return kPlaneNotObtained;
    files::BufferOwner<BandRows> band;
    if (!band.Obtain()) return kFrameNotObtained;
    CallbackSink sink(take, context);
    Report(ConvertBands(ChosenKernels(), *static_cast<const PackedReadout*>(packed), *samples, *band, sink),
           report);
    return kSuccess;
}

int rawrgb_convert(const void* packed, size_t packed_bytes, void* image, rawrgb_report* report) {
    auto copy = [](void* image, const void* rows, int first, int count) {
        std::memcpy(static_cast<unsigned char*>(image) + static_cast<size_t>(first) * RAWRGB_ROW_BYTES, rows,
                    static_cast<size_t>(count) * RAWRGB_ROW_BYTES);
    };
    return rawrgb_convert_rows(packed, packed_bytes, copy, image, report);
}

int rawrgb_convert_file(const char* input, const char* output, rawrgb_report* report) {
    rawrgb::RepairCounts counts;
    const int status = rawrgb::ConvertFile(input, output, false, &counts);
    if (status == rawrgb::kSuccess || status == rawrgb::kOutputNotWritten) rawrgb::Report(counts, report);
    return status;
}

const char* rawrgb_version(void) { return RAWRGB_VERSION; }

}  // extern "C"
