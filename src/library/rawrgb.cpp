// The C interface: the band pipeline into a memory sink, a callback sink,
// or a file, and the readout's samples as they were read.
#include "rawrgb/rawrgb.h"

#include <cstdint>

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
static_assert(RAWRGB_ROW_BYTES == kPixelRowBytes && RAWRGB_SAMPLE_ROW_BYTES == sizeof(SampleRow));

void Report(const RepairCounts& n, rawrgb_report* report) {
    if (report == nullptr) return;
    report->red = static_cast<unsigned long>(n.red);
    report->green = static_cast<unsigned long>(n.green);
    report->blue = static_cast<unsigned long>(n.blue);
}

// Whether the readout and the image share a byte: then converting would
// read what it has written.
bool Overlap(const void* packed, const void* image) {
    const auto p = reinterpret_cast<std::uintptr_t>(packed), i = reinterpret_cast<std::uintptr_t>(image);
    return p < i + kFrameBytes && i < p + kPackedBytes;
}

// A conversion in memory, into any sink.
int ConvertInMemory(const void* packed, std::size_t packed_bytes, RowSink& sink, rawrgb_report* report) {
    if (packed == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    files::BufferOwner<SampleScratch> samples;
    if (!samples.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    files::BufferOwner<BandRows> band;
    if (!band.Obtain()) return RAWRGB_NO_MEMORY_ROWS;
    Report(ConvertBands(ChosenKernels(), *static_cast<const PackedReadout*>(packed), *samples, *band, sink),
           report);
    return RAWRGB_OK;
}

}  // namespace
}  // namespace rawrgb

extern "C" {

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
    const int status = rawrgb::ConvertFile(input, output, false, &counts);
    if (status == RAWRGB_OK || status == RAWRGB_OUTPUT_NOT_WRITTEN) rawrgb::Report(counts, report);
    return status;
}

const char* rawrgb_version(void) { return RAWRGB_VERSION; }

}  // extern "C"
