// libFuzzer target: a whole run of the converter on an input file built from
// the fuzzer's bytes.
//
// The first byte picks the file: even, the rest of the bytes are the file as
// they are (any length, so mostly refused); odd, they are repeated over one
// readout's length, so that every byte pattern, dead samples of every kind
// included, reaches a full conversion. The checks are the converter's
// promises: the status is one of its own, a refused run leaves the output
// empty, and a finished one leaves exactly the image that the band pipeline
// makes on the plain kernel table in this process, which in its top rows is
// what the plain per-pixel reference makes of the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../reference.h"
#include "../support.h"
#include "driver/convert.h"
#include "pipeline/pipeline.h"
#include "pipeline/sinks.h"

namespace {

namespace fs = std::filesystem;
using namespace rawrgb;

fs::path dir;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = fs::temp_directory_path() / ("rawrgb-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The repair report of every run would bury libFuzzer's own lines.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool tiled = data[0] % 2 == 1;
    ++data;
    --size;
    std::string input;
    if (tiled) {
        if (size == 0) return 0;
        while (input.size() < kPackedBytes) input.append(reinterpret_cast<const char*>(data), size);
        input.resize(kPackedBytes);
    } else {
        input.assign(reinterpret_cast<const char*>(data), size);
    }
    const std::string in = (dir / "in.raw").string(), out = (dir / "out.rgb").string();
    test::WriteFile(in, input);
    test::WriteFile(out, "an earlier output");

    const char* argv[] = {"rawrgb", in.c_str(), out.c_str()};
    const int status = Convert(3, argv);
    const std::string written = test::ReadFile(out);
    Check(test::ReadFile(in) == input, "the input is unchanged");

    if (input.size() != kPackedBytes) {
        Check(status == RAWRGB_WRONG_LENGTH, "a wrong length is refused with its status");
        Check(written.empty(), "a refused run leaves the output empty");
        return 0;
    }
    Check(status == RAWRGB_OK, "a readout converts");
    Check(written.size() == kFrameBytes, "the output is one image");

    const auto& bytes = *reinterpret_cast<const PackedReadout*>(input.data());
    auto frame = test::Zeroed<RgbFrame>();
    auto mosaic = test::Zeroed<MosaicRows>();
    auto band = test::Zeroed<BandRows>();
    MemorySink sink(frame.get());
    ConvertBands(PlainKernels(), bytes, Options{}, *mosaic, *band, sink);
    Check(std::memcmp(written.data(), frame.get(), kFrameBytes) == 0, "the image is the plain table's image");

    // The reference, over the top rows only: it is slow. (Its last row is
    // taken for an edge row, so it is not compared.)
    constexpr int kBand = 24;
    test::MosaicImage m(kBand);
    test::ReferenceMosaic(bytes, m);
    for (int r = 0; r < kBand - 1; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const test::Rgb v = test::ReferenceBilinear(m, r, c);
            Check(std::memcmp(frame->rows[r][c], v.data(), sizeof v) == 0, "the image is exact");
        }
    }
    return 0;
}
