// The converter's run, stage by stage, on fresh buffers each time, as the
// driver obtains them: where the time of a conversion goes, page faults
// included. Reads the input from memory and writes no file.
//
//   build-bench/bench/pipeline_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/file_layer.h"
#include "input.h"
#include "raw/unpack.h"
#include "rawrgb/sensor.h"
#include "reconstruct/interpolate.h"
#include "reconstruct/paths.h"
#include "reconstruct/repair.h"

namespace {

using namespace rawrgb;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    const auto input = bench::RandomReadout();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

    const char* names[] = {"obtain+copy input", "obtain plane", "unpack", "obtain frame",
                           "place", "repair", "interpolate", "release"};
    constexpr int kSteps = 8;
    std::vector<double> times[kSteps], fill;
    for (int run = 0; run < runs; ++run) {
        // For scale: what any converter pays to fill a fresh frame once.
        const Clock::time_point f0 = Clock::now();
        auto* scratch = static_cast<unsigned char*>(files::ObtainBuffer(kFrameBytes));
        std::memset(scratch, 1, kFrameBytes);
        const Clock::time_point f1 = Clock::now();
        files::ReleaseBuffer(scratch, kFrameBytes);
        fill.push_back(Ms(f0, f1));

        Clock::time_point t[kSteps + 1];
        t[0] = Clock::now();
        auto* bytes = static_cast<PackedReadout*>(files::ObtainBuffer(kPackedBytes));
        std::memcpy(bytes, input.get(), kPackedBytes);  // stands for the read
        t[1] = Clock::now();
        auto* plane = static_cast<SamplePlane*>(files::ObtainBuffer(kPlaneBytes));
        t[2] = Clock::now();
        UnpackPackedRows(*bytes, *plane);
        files::ReleaseBuffer(bytes, kPackedBytes);
        t[3] = Clock::now();
        auto* frame = static_cast<RgbFrame*>(files::ObtainBuffer(kFrameBytes));
        t[4] = Clock::now();
        paths::PlaceAvx2(*plane, *frame);
        t[5] = Clock::now();
        RepairDeadSamples(*frame);
        t[6] = Clock::now();
        InterpolateMissingChannels(*frame);
        t[7] = Clock::now();
        files::ReleaseBuffer(plane, kPlaneBytes);
        files::ReleaseBuffer(frame, kFrameBytes);
        t[8] = Clock::now();
        for (int i = 0; i < kSteps; ++i) times[i].push_back(Ms(t[i], t[i + 1]));
    }
    double total = 0;
    for (int i = 0; i < kSteps; ++i) {
        std::sort(times[i].begin(), times[i].end());
        const double median = times[i][times[i].size() / 2];
        total += median;
        std::fprintf(stderr, "%-20s %7.2f ms\n", names[i], median);
    }
    std::fprintf(stderr, "%-20s %7.2f ms (sum of medians, %d runs)\n", "total", total, runs);
    std::sort(fill.begin(), fill.end());
    std::fprintf(stderr, "for scale: obtaining and filling a fresh frame with memset takes %.2f ms\n",
                 fill[fill.size() / 2]);
    return 0;
}
