#include "driver/convert.h"

#include <cstdint>

#include "driver/file_layer.h"
#include "raw/unpack.h"
#include "rawrgb/sensor.h"
#include "reconstruct/mosaic.h"

namespace rawrgb {

int Convert(int argc, const char* const* argv) {
    using namespace files;

    // A missing argument is a path that can't be opened.
    const char* input_path = argc > 1 ? argv[1] : nullptr;
    const char* output_path = argc > 2 ? argv[2] : nullptr;

    File input, output;
    if (input_path == nullptr || !OpenInput(input_path, &input)) return kInputNotOpened;
    if (output_path == nullptr || !CreateOutput(output_path, input, &output)) {
        Close(input);
        return kOutputNotCreated;
    }

    // Every stage reads and fills exactly one readout, so nothing else is
    // accepted: a shorter input would be read past its buffer.
    std::uint64_t length = 0;
    const bool length_known = FileLength(input, &length);
    if (!length_known || length != kPackedBytes) {
        Close(input);
        Close(output);
        return length_known ? kInputWrongLength : kBytesNotObtained;
    }

    auto* bytes = static_cast<PackedReadout*>(ObtainBuffer(kPackedBytes));
    if (bytes == nullptr) {
        Close(input);
        Close(output);
        return kBytesNotObtained;
    }
    auto* plane = static_cast<SamplePlane*>(ObtainBuffer(kPlaneBytes));
    if (plane == nullptr) {
        Close(input);
        Close(output);
        ReleaseBuffer(bytes, kPackedBytes);
        return kPlaneNotObtained;
    }

    const bool read = ReadAll(input, bytes, kPackedBytes);
    Close(input);
    if (!read) {
        Close(output);
        ReleaseBuffer(bytes, kPackedBytes);
        ReleaseBuffer(plane, kPlaneBytes);
        return kInputNotRead;
    }

    UnpackPackedRows(*bytes, *plane);
    ReleaseBuffer(bytes, kPackedBytes);

    // Obtained zero-filled: the other channels of the border ring, which no
    // stage sets, are 0 in every output.
    auto* frame = static_cast<RgbFrame*>(ObtainBuffer(kFrameBytes));
    if (frame == nullptr) {
        Close(output);
        ReleaseBuffer(plane, kPlaneBytes);
        return kFrameNotObtained;
    }

    PlaceMosaic(*plane, *frame);

    const bool written = WriteAll(output, frame, kFrameBytes);
    const bool closed = Close(output);
    ReleaseBuffer(plane, kPlaneBytes);
    ReleaseBuffer(frame, kFrameBytes);
    return written && closed ? kSuccess : kOutputNotWritten;
}

}  // namespace rawrgb
