#include "driver/convert.h"

#include <cstdint>
#include <cstdio>

#include "driver/file_layer.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "rawrgb/sensor.h"

namespace rawrgb {
namespace {

using namespace files;

// Writes each band as it comes; after a failed write it only counts on, so
// that the run still finishes and reports.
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

// False if the report did not reach standard output in full.
bool PrintReport(const RepairCounts& n) {
    std::printf("%d pixels remapped\n", n.Total());
    std::printf("   %d pixels in Red channel\n", n.red);
    std::printf("   %d pixels in Green channel\n", n.green);
    std::printf("   %d pixels in Blue channel\n", n.blue);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

int Convert(int argc, const char* const* argv) {
    // A missing argument is a path that can't be opened.
    const char* input_path = argc > 1 ? argv[1] : nullptr;
    const char* output_path = argc > 2 ? argv[2] : nullptr;

    if (!PrepareProcess()) return kOutputNotCreated;
    FileOwner input, output;
    if (input_path == nullptr || !OpenInput(input_path, input.receive())) return kInputNotOpened;
    // The report must not go into the input, nor into the image.
    if (IsStandardOutput(input.get())) return kOutputNotCreated;
    if (output_path == nullptr || !CreateOutput(output_path, input.get(), output.receive())) {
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
    const RepairCounts counts = ConvertBands(ChosenKernels(), *bytes, *samples, *band, sink);
    const bool reported = PrintReport(counts);
    const bool closed = output.Close();
    if (!sink.ok() || !closed) return kOutputNotWritten;
    return reported ? kSuccess : kReportNotWritten;
}

}  // namespace rawrgb
