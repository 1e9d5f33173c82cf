// Each stage over the full geometry, beside a memcpy of the same bytes.
//
//   cmake --preset bench && cmake --build --preset bench && build-bench/bench/stages_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <cstring>
#include <memory>
#include <random>

#include "input.h"
#include "raw/unpack.h"
#include "raw/unpack_paths.h"
#include "reconstruct/paths.h"
#include "rawrgb/sensor.h"
#include "reconstruct/interpolate.h"
#include "reconstruct/mosaic.h"
#include "reconstruct/repair.h"

namespace {

using namespace rawrgb;

// Times the stages that turn a packed readout into an RGB frame: first through the entry points,
// where placement brings repair and interpolation with it, then through the scalar and AVX2 paths
// one by one, with copies of plane-sized and frame-sized buffers for scale. The readout and its
// unpacked plane are each built once, on first use, and shared by the benchmarks, while each
// benchmark allocates its own working buffers ahead of its loop. Results go to standard error,
// since main discards standard output.
const PackedReadout& Input() {
    static const auto bytes = bench::RandomReadout();
    return *bytes;
}

// The lambda runs on the first call alone; later calls return the same plane without unpacking
// again.
SamplePlane& Plane() {
    static const auto plane = [] {
        auto p = std::make_unique<SamplePlane>();
        UnpackPackedRows(Input(), *p);
        return p;
    }();
    return *plane;
}

// The code path is a template argument, so each registration below gets its own instantiation,
// with the function to call fixed at compile time.
template <void (*kUnpack)(const PackedReadout&, SamplePlane&)>
void BM_Unpack(benchmark::State& state) {
    auto plane = std::make_unique<SamplePlane>();
    for (auto _ : state) {
        kUnpack(Input(), *plane);
        benchmark::DoNotOptimize(plane->rows[0][0]);
    }
    // Counts bytes read plus bytes written, so the rate compares with the memcpy rows, which count
    // a copy twice.
    state.SetBytesProcessed(state.iterations() * (kPackedBytes + kPlaneBytes));
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

// Placement, repair and interpolation, as the converter runs them.
void BM_PlaceMosaic(benchmark::State& state) {
    auto frame = std::make_unique<RgbFrame>();
    for (auto _ : state) {
        PlaceMosaic(Plane(), *frame);
        benchmark::DoNotOptimize(frame->rows[0][0][0]);
    }
    state.SetBytesProcessed(state.iterations() * (kPlaneBytes + kFrameBytes));
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

// Repair of a placed frame: the frame is placed again, untimed, each time.
template <paths::RepairCounts (*kRepair)(RgbFrame&)>
void BM_Repair(benchmark::State& state) {
    auto placed = std::make_unique<RgbFrame>();
    PlaceMosaic(Plane(), *placed);
    // Put the dead samples back: repair is only interesting with some.
    std::mt19937 rng(2);
    // The fixed seed kills the same pixels in each instantiation, so the scalar and AVX2 paths
    // repair identical frames.
    for (auto& row : placed->rows) {
        for (auto& px : row) {
            // Zeroing all three channels kills the measured one whatever the site's colour. At one
            // pixel in 200, about 41,500 of the 8,306,496 are hit.
            if (rng() % 200 == 0) px[0] = px[1] = px[2] = 0;
        }
    }
    auto frame = std::make_unique<RgbFrame>();
    for (auto _ : state) {
        state.PauseTiming();
        // Repair fills dead samples in place, so without this copy the iterations after the first
        // would find none left.
        std::memcpy(frame.get(), placed.get(), kFrameBytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kRepair(*frame));
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

template <void (*kInterpolate)(RgbFrame&)>
void BM_Interpolate(benchmark::State& state) {
    auto frame = std::make_unique<RgbFrame>();
    // Placed once, then interpolated over and over in place: the loop times neither placement nor
    // repair.
    PlaceMosaic(Plane(), *frame);
    for (auto _ : state) {
        kInterpolate(*frame);
        benchmark::DoNotOptimize(frame->rows[0][0][0]);
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

template <std::size_t kBytes>
void BM_Memcpy(benchmark::State& state) {
    auto from = std::make_unique<char[]>(kBytes), to = std::make_unique<char[]>(kBytes);
    // Writing to both buffers here keeps first-touch page faults out of the timed copies.
    std::memset(from.get(), 1, kBytes);
    std::memset(to.get(), 2, kBytes);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), kBytes);
        benchmark::DoNotOptimize(to[0]);
    }
    state.SetBytesProcessed(state.iterations() * kBytes * 2);
}

// The stages as the converter runs them, then each code path by itself.
BENCHMARK(BM_Unpack<UnpackPackedRows>)->Name("Unpack")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceMosaic)->Name("PlaceMosaic (with repair and interpolation)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack<paths::UnpackScalar>)->Name("Unpack/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack<paths::UnpackAvx2>)->Name("Unpack/avx2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repair<paths::RepairScalar>)->Name("Repair/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repair<paths::RepairAvx2>)->Name("Repair/avx2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpolate<paths::InterpolateScalar>)->Name("Interpolate/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpolate<paths::InterpolateAvx2>)->Name("Interpolate/avx2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<kPlaneBytes>)->Name("memcpy/plane")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<kFrameBytes>)->Name("memcpy/frame")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The repair report would drown the table.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    // Only standard output was redirected, so the table still shows on standard error.
    reporter.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
