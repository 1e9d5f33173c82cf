#include "library/convert_file.h"

#include <cstdint>

#include "driver/file_layer.h"
#include "pipeline/kernels.h"
#include "rawrgb/sensor.h"

namespace rawrgb {
namespace {

using namespace files;

// Writes each band as it comes; after a failed write it only counts on, so
// that the run still finishes and its counts are complete.
class FileSink final : public RowSink {
public:
    explicit FileSink(const File& file) : file_(file) {}
    void Take(const PixelRow* rows, int, int count) override {
        if (ok_) ok_ = WriteAll(file_, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
    }
    bool ok() const { return ok_; }

private:
    const File& file_;
    bool ok_ = true;
};

}  // namespace

int ConvertFile(const char* input_path, const char* output_path, bool guard_standard_output,
                RepairCounts* counts) {
    FileOwner input, output;
    if (input_path == nullptr || !OpenInput(input_path, input.receive())) return kInputNotOpened;
    if (guard_standard_output && IsStandardOutput(input.get())) return kOutputNotCreated;
    if (output_path == nullptr || !CreateOutput(output_path, input.get(), guard_standard_output, output.receive())) {
        return kOutputNotCreated;
    }

    // Every row kernel reads exactly one readout's rows, so nothing else is
    // accepted: a shorter input would be read past its buffer.
    std::uint64_t length = 0;
    if (!FileLength(input.get(), &length)) return kBytesNotObtained;
    if (length != kPackedBytes) return kInputWrongLength;

    BufferOwner<PackedReadout> bytes;
    if (!bytes.Obtain()) return kBytesNotObtained;
    BufferOwner<SampleScratch> samples;
    if (!samples.Obtain()) return kPlaneNotObtained;
    BufferOwner<BandRows> band;
    if (!band.Obtain()) return kFrameNotObtained;

    // The whole input is read before anything is written.
    if (!ReadAll(input.get(), bytes.get(), kPackedBytes)) return kInputNotRead;
    input.Close();

    FileSink sink(output.get());
    *counts = ConvertBands(ChosenKernels(), *bytes, *samples, *band, sink);
    const bool closed = output.Close();
    return sink.ok() && closed ? kSuccess : kOutputNotWritten;
}

}  // namespace rawrgb
