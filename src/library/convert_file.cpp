#include "library/convert_file.h"

#include <cstdint>
#include <optional>

#include "files/file_layer.h"
#include "pipeline/kernels.h"
#include "pipeline/sinks.h"
#include "sensor.h"

namespace rawrgb {

using namespace files;

int ConvertFile(const char* input_path, const char* output_path, IfStandardOutput if_standard_output,
                InputAccess access, RepairCounts* counts) {
    FileOwner input, output;
    if (input_path == nullptr || !OpenInput(input_path, input.receive())) return RAWRGB_INPUT_NOT_OPENED;
    if (if_standard_output == IfStandardOutput::kRefuse && IsStandardOutput(input.get())) {
        return RAWRGB_OUTPUT_NOT_CREATED;
    }
    if (output_path == nullptr || !CreateOutput(output_path, input.get(), if_standard_output, output.receive())) {
        return RAWRGB_OUTPUT_NOT_CREATED;
    }

    // Every row kernel reads exactly one readout's rows, so nothing else is
    // accepted: a shorter input would be read past its buffer.
    std::uint64_t length = 0;
    if (!FileLength(input.get(), &length)) return RAWRGB_NO_MEMORY_READOUT;
    if (length != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    // How the input was when it was taken: another process that writes it
    // meanwhile (in place, the same length) would make a mix of its old and
    // new content, which is no conversion of either. Only what a write
    // moves is compared: a link, a chmod or a rename onto its name (a backup
    // that snapshots by hard links) leaves the open file's bytes as they were.
    Facts taken;
    if (!FactsOf(input.get(), &taken)) return RAWRGB_INPUT_NOT_READ;
    const auto unchanged = [&] {
        Facts now;
        return FactsOf(input.get(), &now) && SameContent(taken, now);
    };

    // The whole input is read (or mapped, every page read in) before
    // anything is written.
    MappingOwner<PackedReadout> mapped;
    BufferOwner<PackedReadout> bytes;
    if (!(access == InputAccess::kMapped && mapped.Map(input.get())) && !bytes.Obtain()) return RAWRGB_NO_MEMORY_READOUT;
    BufferOwner<MosaicRows> mosaic;
    if (!mosaic.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    BufferOwner<BandRows> band;
    if (!band.Obtain()) return RAWRGB_NO_MEMORY_ROWS;
    if (mapped.get() == nullptr) {
        if (!ReadAll(input.get(), bytes.get(), kPackedBytes) || !unchanged()) return RAWRGB_INPUT_NOT_READ;
        input.Close();
    }
    const PackedReadout& readout = mapped.get() != nullptr ? *mapped.get() : *bytes;

    // A write that fails is -8, not a signal that ends the host.
    const WriteSignalsHeld held;
    SetAside(output.get(), kFrameBytes);
    FileSink sink(output.get());
    std::optional<MappingGuard> guard;
    if (mapped.get() != nullptr) guard.emplace(mapped.get(), kPackedBytes);
    *counts = ConvertBands(ChosenKernels(), readout, Options{}, *mosaic, *band, sink);
    const bool lost = guard.has_value() && (guard->Lost() || !unchanged());
    guard.reset();
    if (lost) {
        // What was written was made from zeros where the input was lost,
        // or from a mix of its old and new content.
        CutTo(output.get(), 0);
        output.Close();
        return RAWRGB_INPUT_NOT_READ;
    }
    const bool closed = output.Close();
    return sink.ok() && closed ? RAWRGB_OK : RAWRGB_OUTPUT_NOT_WRITTEN;
}

}  // namespace rawrgb
