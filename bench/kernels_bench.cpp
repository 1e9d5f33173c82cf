// Each row kernel of each table this processor runs, over every row of a
// readout, with its rows in the cache as the band pipeline keeps them; a
// memcpy of the same bytes for scale. Tables the processor can't run are not
// registered. (The directional method's five stages run together in
// pipeline_bench.)
//
//   cmake --preset bench && cmake --build --preset bench && build-bench/bench/kernels_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input.h"
#include "pipeline/calibration.h"
#include "pipeline/kernels.h"
#include "reconstruct/mosaic.h"
#include "sensor.h"

namespace {

using namespace rawrgb;

const PackedReadout& Input() {
    static const auto bytes = bench::RandomReadout();
    return *bytes;
}

// A band's worth of rows of the mosaic, unpacked and repaired by the plain
// kernels, with their margins mirrored, and of finished pixels.
constexpr int kRows = 32;
struct Band {
    MosaicRow mosaic[kRows];
    PixelRow pixels[kRows];
};

std::unique_ptr<Band> MakeBand() {
    auto band = std::make_unique<Band>();
    const Kernels& k = PlainKernels();
    for (int r = 0; r < kRows; ++r) {
        k.unpack(Input().rows[r], band->mosaic[r]);
        k.repair(band->mosaic[r]);
        MirrorMargins(band->mosaic[r]);
    }
    return band;
}

// Each benchmark runs one kernel kSensorHeight times, a readout's worth.
void Unpack(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; ++r) k->unpack(Input().rows[r], band->mosaic[r % kRows]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (kPackedBytes + kPlaneBytes));
}

// Calibration of every row with a whole readout's compact tables (33 MB,
// streamed from memory as a conversion reads them; pipeline/calibration.h),
// a row of the band each time, the samples put back after it; no defects.
void Calibrate(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    std::vector<std::int32_t> offset_bases(kCalibrationBases), gain_bases(kCalibrationBases);
    std::vector<std::int16_t> deltas(kCalibrationDeltas);
    std::vector<std::int32_t> o(kCalibrationRowValues);
    std::vector<std::uint32_t> g(kCalibrationRowValues);
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int s = 0; s < kCalibrationRowValues; ++s) {
            const std::size_t i = static_cast<std::size_t>(r) * kCalibrationRowValues + s;
            o[s] = static_cast<std::int32_t>(i % 4000), g[s] = static_cast<std::uint32_t>(50000 + i % 40000);
        }
        MakeCalibrationRow(o.data(), g.data(), offset_bases.data() + static_cast<std::size_t>(r) * kCalibrationRowBlocks,
                           gain_bases.data() + static_cast<std::size_t>(r) * kCalibrationRowBlocks,
                           deltas.data() + static_cast<std::size_t>(r) * kCalibrationRowDeltas, nullptr);
    }
    const Calibration tables{offset_bases.data(), gain_bases.data(), deltas.data(), nullptr, nullptr};
    const auto kept = std::make_unique<Band>(*band);
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; ++r) {
            MosaicRow& m = band->mosaic[r % kRows];
            k->calibrate(m, tables.Row(r));
            std::memcpy(&m, &kept->mosaic[r % kRows], sizeof m);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kCalibrationDeltas * 2));
}

// Repair scans rows with one sample in 200 dead; after each row the dead
// samples it repaired are set back to 0 (a few stores), so that every row
// has its dead samples every time.
void Repair(benchmark::State& state, const Kernels* k) {
    auto band = std::make_unique<Band>();
    std::vector<std::pair<int, int>> dead[kRows];  // (half, value)
    for (int r = 0; r < kRows; ++r) {
        k->unpack(Input().rows[r], band->mosaic[r]);
        for (int q = 0; q < 2; ++q) {
            for (int p = 0; p < kPairs; ++p) {
                if (band->mosaic[r].at(q)[p] == 0) dead[r].push_back({q, p});
            }
        }
    }
    for (auto _ : state) {
        int n = 0;
        for (int r = 0; r < kSensorHeight; ++r) {
            MosaicRow& row = band->mosaic[r % kRows];
            n += k->repair(row).even;
            for (const auto& [q, p] : dead[r % kRows]) row.at(q)[p] = 0;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * kPlaneBytes);
}

void Bilinear(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 1; r < kSensorHeight - 1; ++r) {
            const int i = 1 + r % (kRows - 2);
            k->bilinear.row[r & 1](band->mosaic[i - 1], band->mosaic[i], band->mosaic[i + 1], band->pixels[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void Gradient(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 2; r < kSensorHeight - 2; ++r) {
            const int i = 2 + r % (kRows - 4);
            const MosaicRow* window[5] = {&band->mosaic[i - 2], &band->mosaic[i - 1], &band->mosaic[i],
                                          &band->mosaic[i + 1], &band->mosaic[i + 2]};
            k->gradient.row[r & 1](window, band->pixels[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void HalfSize(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; r += 2) {
            const int i = r % kRows;
            k->half.row(band->mosaic[i], band->mosaic[i + 1], *reinterpret_cast<HalfPixelRow*>(band->pixels[i]));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes / 4);
}

void ApplyGains(benchmark::State& state, const Kernels* k) {
    auto band = MakeBand();
    const Gains gains{{98304, 65536, 131072}};
    for (auto _ : state) {
        for (int r = 0; r < kSensorHeight; ++r) {
            k->gains(band->pixels[r % kRows], band->pixels[r % kRows], kSensorWidth, gains);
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
            std::memcpy(to->pixels[r % kRows], from->pixels[r % kRows], sizeof(PixelRow));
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
        benchmark::RegisterBenchmark(("repair/" + name).c_str(), Repair, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("calibrate/" + name).c_str(), Calibrate, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bilinear/" + name).c_str(), Bilinear, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("gradient/" + name).c_str(), Gradient, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("half/" + name).c_str(), HalfSize, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("gains/" + name).c_str(), ApplyGains, k)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("memcpy/pixel rows", MemcpyRows)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
