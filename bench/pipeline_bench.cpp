// The band pipeline over a whole readout, band heights side by side, with
// the chosen kernels: the conversion's cost without its I/O. The sink only
// looks at each band, as a write would read it.
//
//   build-bench/bench/pipeline_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "input.h"
#include "pipeline/bands.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"

namespace {

using namespace rawrgb;

const PackedReadout& Input() {
    static const auto bytes = bench::RandomReadout();
    return *bytes;
}

// Reads every byte handed to it, as write() copies a band out.
class ReadingSink final : public RowSink {
public:
    void Take(const void* rows, int, int count) override {
        const auto* p = reinterpret_cast<const std::uint64_t*>(rows);
        const std::size_t words = static_cast<std::size_t>(count) * sizeof(PixelRow) / 8;
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < words; ++i) x ^= p[i];
        benchmark::DoNotOptimize(x);
    }
};

// The converter's loop for a band height: unpacking, repair and bilinear
// interpolation in one pass over rows kept as halves.
template <int kRows>
void Bands(benchmark::State& state) {
    struct Rows {
        PixelRow band[kRows];
        SampleRing samples;
    };
    auto rows = std::make_unique<Rows>();
    ReadingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertBilinearOf<kRows>(ChosenKernels(), Input(), rows->band, rows->samples.rows,
                                                          Development{}, nullptr, sink));
    }
    state.SetLabel(ChosenKernels().name);
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
    state.counters["KiB in flight"] = sizeof(Rows) / 1024.0;
}

// The same conversion stage by stage (unpack, place, repair, interpolate
// placed rows), the loop the finer methods take: for scale.
template <int kRows>
void StageByStage(benchmark::State& state) {
    auto band = std::make_unique<BandRowsOf<kRows, 1>>();
    auto samples = std::make_unique<SampleScratch>();
    ReadingSink sink;
    Demosaic bilinear(ChosenKernels(), Method::kBilinear, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertBandsOf<kRows>(ChosenKernels(), Input(), *samples, *band, bilinear,
                                                       Development{}, static_cast<DevelopedBandOf<kRows>*>(nullptr),
                                                       sink));
    }
    state.SetLabel(ChosenKernels().name);
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

// Each method and half size through the whole loop, side by side with
// bilinear in the same loop.
void Methods(benchmark::State& state) {
    const auto method = static_cast<Method>(state.range(0));
    Development development;
    development.half = state.range(1) != 0;
    auto band = std::make_unique<MethodBandRows>();
    auto rings = std::make_unique<MethodRings>();
    auto developed = std::make_unique<DevelopedBand>();
    auto samples = std::make_unique<SampleScratch>();
    ReadingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertBands(ChosenKernels(), Input(), *samples, *band, method, rings.get(),
                                              development, developed.get(), sink));
    }
    static const char* const kNames[] = {"none", "bilinear", "gradient", "directional"};
    state.SetLabel(std::string(ChosenKernels().name) + " " + kNames[state.range(0)] + (development.half ? " half" : ""));
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

BENCHMARK(Methods)->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// For scale: reading the input and the image's bytes once from memory.
void ReadImageBytes(benchmark::State& state) {
    auto band = std::make_unique<BandRows>();
    std::memset(band.get(), 1, sizeof *band);
    ReadingSink sink;
    for (auto _ : state) {
        for (int first = 0; first < kSensorHeight; first += 32) {
            sink.Take(band->rows, first, first + 32 <= kSensorHeight ? 32 : kSensorHeight - first);
        }
    }
}

BENCHMARK(Bands<8>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<16>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<32>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<64>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<128>)->Unit(benchmark::kMillisecond);
BENCHMARK(StageByStage<32>)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadImageBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
