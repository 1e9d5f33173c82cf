// rawrgb-chart [--noise] OUT: writes a synthetic packed readout, a test chart
// for trying the converter without a camera.
//
// The chart shows what a conversion does to a picture:
//   - a Siemens star (left): edges at every angle and ever finer towards the
//     centre, where bilinear interpolation blurs and fringes;
//   - line groups (top right): black and white bars 1 to 4 sites wide,
//     upright and flat, down to the sensor's own pitch;
//   - colour patches (bottom right): primaries, secondaries, a few natural
//     colours and a grey ramp;
//   - dead samples (reading 0): about one in 1500 at random; on every 64th
//     row four at each end, where they are not repaired, and a run of five
//     R samples; and a 6 x 6 cluster on an edge of the star.
// The scene is in linear light, 0 to 1 a channel; each site reads its own
// channel, rounded to 10 bits, with the star's edges anti-aliased over a
// site. --noise writes random readings instead, one sample in 200 dead: the
// worst case for compression, for benchmarks.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chart_scene.h"

using namespace rawrgb;

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("rawrgb-chart %s\n", RAWRGB_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: rawrgb-chart [--noise] OUT\n"
                    "Writes a synthetic %zu-byte packed raw readout to OUT, for trying rawrgb\n"
                    "without a camera: a Siemens star, line groups, colour patches and dead\n"
                    "samples. --noise writes random readings instead (one in 200 dead).\n",
                    kPackedBytes);
        return 0;
    }
    const bool noise = argc == 3 && std::strcmp(argv[1], "--noise") == 0;
    if (argc != 2 && !noise) {
        std::fprintf(stderr, "usage: rawrgb-chart [--noise] OUT (see --help)\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const auto packed = chart::Readout(noise);

    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "rawrgb-chart: can't create %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(packed.get(), 1, kPackedBytes, out) == kPackedBytes;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "rawrgb-chart: can't write %s\n", path);
        return 1;
    }
    return 0;
}
