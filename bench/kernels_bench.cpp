// Each row kernel of each table this processor runs, over every row of a
// readout, with its rows in the cache as the band pipeline keeps them; a
// memcpy of the same bytes for scale. Tables the processor can't run are not
// registered.
//
//   cmake --preset bench && cmake --build --preset bench && build-bench/bench/kernels_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input.h"
#include "pipeline/kernels.h"
#include "sensor.h"

namespace {

using namespace rawrgb;

const PackedReadout& Input() {
    static const auto bytes = bench::RandomReadout();
    return *bytes;
}

// A band's worth of rows, placed and repaired by the plain kernels.
constexpr int kRows = 32;
struct Band {
    SampleRow samples[kRows];
    PixelRow placed[kRows];
};

std::unique_ptr<Band> MakeBand() {
    auto band = std::make_unique<Band>();
    const Kernels& k = PlainKernels();
    for (int r = 0; r < kRows; ++r) {
        k.unpack(Input().rows[r], band->samples[r]);
        k.place[r & 1](band->samples[r], band->placed[r]);
    }
    return band;
}

// Each benchmark runs one kernel kSensorHeight times, a readout's worth.
void Unpack(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; ++r) k->unpack(Input().rows[r], band->samples[r % kRows]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (kPackedBytes + kPlaneBytes));
}

void Place(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; ++r) k->place[r & 1](band->samples[r % kRows], band->placed[r % kRows]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (kPlaneBytes + kFrameBytes));
}

// Repair scans rows with one sample in 200 dead; after each row the dead
// samples it repaired are set back to 0 (a few stores), so that every row
// has its dead samples every time.
void Repair(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    std::vector<std::pair<int, int>> dead[kRows];  // (column, channel)
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const int ch = r % 2 == 0 ? (c % 2 == 0 ? kRed : kGreen) : (c % 2 == 0 ? kGreen : kBlue);
            if (band->placed[r][c][ch] == 0) dead[r].push_back({c, ch});
        }
    }
    for (auto _ : state) {
        int n = 0;
        for (int r = 0; r < kSensorHeight; ++r) {
            PixelRow& row = band->placed[r % kRows];
            n += k->repair[r & 1](row).even;
            for (const auto& [c, ch] : dead[r % kRows]) row[c][ch] = 0;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void Interpolate(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 1; r < kSensorHeight - 1; ++r) {
            const int i = 1 + r % (kRows - 2);
            k->interpolate[r & 1](band->placed[i - 1], band->placed[i], band->placed[i + 1]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

// A row of pixels copied kSensorHeight times, in the cache.
void MemcpyRows(benchmark::State& state) {
    auto from = MakeBand(), to = MakeBand();
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; ++r) {
            std::memcpy(to->placed[r % kRows], from->placed[r % kRows], sizeof(PixelRow));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes * 2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const Kernels*> tables{&PlainKernels()};
    if (Avx2Kernels() != nullptr) tables.push_back(Avx2Kernels());
    for (const Kernels* k : tables) {
        const std::string name = k->name;
        benchmark::RegisterBenchmark(("unpack/" + name).c_str(), Unpack, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("place/" + name).c_str(), Place, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("repair/" + name).c_str(), Repair, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("interpolate/" + name).c_str(), Interpolate, k)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("memcpy/pixel rows", MemcpyRows)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
