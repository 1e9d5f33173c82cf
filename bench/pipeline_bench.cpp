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
        BandRowsOf<kRows> band;
        MosaicRows mosaic;
    };
    auto rows = std::make_unique<Rows>();
    ReadingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertWith<Bilinear, kRows>(ChosenKernels(), ReadoutSource{Input()}, Options{}, rows->mosaic,
                                                              rows->band, sink));
    }
    state.SetLabel(ChosenKernels().name);
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
    // What bilinear touches: its band and its four rows of the mosaic.
    state.counters["KiB in flight"] = (sizeof rows->band.rows + 4 * sizeof(MosaicRow)) / 1024.0;
}

// Each method and half size through the whole loop, side by side with
// bilinear in the same loop.
void Methods(benchmark::State& state) {
    Options options;
    options.method = static_cast<Method>(state.range(0));
    if (state.range(1) != 0) options.size = Size::kHalf;
    auto band = std::make_unique<BandRows>();
    auto mosaic = std::make_unique<MosaicRows>();
    ReadingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertBands(ChosenKernels(), Input(), options, *mosaic, *band, sink));
    }
    static const char* const kNames[] = {"bilinear", "gradient", "directional"};
    state.SetLabel(std::string(ChosenKernels().name) + " " + (state.range(1) != 0 ? "half" : kNames[state.range(0)]));
    state.SetItemsProcessed(state.iterations() * kSensorWidth * kSensorHeight);
}

BENCHMARK(Methods)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// For scale: reading the input and the image's bytes once from memory.
void ReadImageBytes(benchmark::State& state) {
    auto band = std::make_unique<BandRows>();
    std::memset(band.get(), 1, sizeof *band);
    ReadingSink sink;
    for (auto _ : state) {
        for (int first = 0; first < kSensorHeight; first += kBandRows) {
            sink.Take(band->rows, first, first + kBandRows <= kSensorHeight ? kBandRows : kSensorHeight - first);
        }
    }
}

BENCHMARK(Bands<8>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<16>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<32>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<64>)->Unit(benchmark::kMillisecond);
BENCHMARK(Bands<128>)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadImageBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
