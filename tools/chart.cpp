// rawrgb-chart OUT: writes a synthetic packed readout, a test chart for
// trying the converter without a camera.
//
// R rises from left to right, G from top to bottom, and B falls along the
// diagonal, so each channel of the converted image shows as its own smooth
// gradient. About one sample in 1500 reads 0 (dead), and every 64th row also
// has dead samples at both ends, where they are not repaired, and a run of
// five dead R samples, so the repair report counts something.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "raw/pack.h"
#include "rawrgb/sensor.h"

namespace {

using namespace rawrgb;

constexpr unsigned kMaxReading = (1u << kSampleBits) - 1;

unsigned Reading(int r, int c) {
    const bool even_row = r % 2 == 0, even_col = c % 2 == 0;
    if (even_row && even_col) return kMaxReading * c / (kSensorWidth - 1);
    if (!even_row && !even_col) {
        return kMaxReading * (kSensorWidth - 1 - c + kSensorHeight - 1 - r) /
               (kSensorWidth + kSensorHeight - 2);
    }
    return kMaxReading * r / (kSensorHeight - 1);
}

void MakeChart(SamplePlane& plane) {
    std::uint32_t seed = 12345;
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const bool dead = (seed >> 8) % 1500 == 0;
            plane.rows[r][c] = static_cast<std::uint16_t>(dead ? 0 : Reading(r, c) << (16 - kSampleBits));
        }
        if (r % 64 == 0) {
            for (int c : {0, 1, 2, 3, kSensorWidth - 4, kSensorWidth - 3, kSensorWidth - 2, kSensorWidth - 1}) {
                plane.rows[r][c] = 0;
            }
            for (int k = 0; k < 5; ++k) plane.rows[r][1000 + 2 * k] = 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("rawrgb-chart %s\n", RAWRGB_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: rawrgb-chart OUT\n"
                    "Writes a synthetic %zu-byte packed raw readout (colour gradients with\n"
                    "some dead samples) to OUT, for trying rawrgb without a camera.\n",
                    kPackedBytes);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: rawrgb-chart OUT (see --help)\n");
        return 2;
    }
    auto plane = std::make_unique<SamplePlane>();
    auto packed = std::make_unique<PackedReadout>();
    MakeChart(*plane);
    PackSamples(*plane, *packed);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "rawrgb-chart: can't create %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(packed.get(), 1, kPackedBytes, out) == kPackedBytes;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "rawrgb-chart: can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
