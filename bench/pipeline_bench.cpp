// The band pipeline over a whole readout, band heights side by side, with
// the chosen kernels: the conversion's cost without its I/O. The sink only
// looks at each band, as a write would read it.
//
//   build-bench/bench/pipeline_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// A calibration of random offsets and gains (a dark and a flat) and 3000
// defect sites, as the library makes it (pipeline/calibration.h).
const Calibration& BenchCalibration() {
    struct Tables {
        std::vector<float> dark, flat;
        std::vector<std::int32_t> offsets = std::vector<std::int32_t>(kCalibrationBases);
        std::vector<std::int32_t> gains = std::vector<std::int32_t>(kCalibrationBases);
        std::vector<std::int16_t> deltas = std::vector<std::int16_t>(kCalibrationDeltas);
        std::vector<CalibrationException> exceptions;
        std::vector<std::uint32_t> exception_starts = std::vector<std::uint32_t>(kSensorHeight + 1);
        std::vector<std::uint32_t> keys;
        std::vector<std::uint16_t> columns = std::vector<std::uint16_t>(3000);
        std::vector<std::uint32_t> starts = std::vector<std::uint32_t>(kSensorHeight + 1);
        Calibration view;
    };
    static const Tables* const tables = [] {
        auto* t = new Tables;
        std::uint32_t seed = 1;
        const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        for (std::size_t i = 0; i < kCalibrationValues; ++i) {
            t->dark.push_back(static_cast<float>(next() % 20000) / 16.0f);
            t->flat.push_back(0.5f + static_cast<float>(next() % 1000) / 1000.0f);
        }
        std::vector<CalibrationException> row(kCalibrationRowValues);
        for (int y = 0; y < kSensorHeight; ++y) {
            t->exception_starts[y] = static_cast<std::uint32_t>(t->exceptions.size());
            const int n = FillCalibrationRowOf(nullptr, t->dark.data(), t->flat.data(), y, t->offsets.data(),
                                               t->gains.data(), t->deltas.data(), row.data());
            t->exceptions.insert(t->exceptions.end(), row.begin(), row.begin() + n);
        }
        t->exception_starts[kSensorHeight] = static_cast<std::uint32_t>(t->exceptions.size());
        for (int i = 0; i < 3000; ++i) t->keys.push_back(next() % (kSensorWidth * kSensorHeight));
        SortDefects(t->keys.data(), t->keys.size(), t->columns.data(), t->starts.data());
        t->view = {t->offsets.data(), t->gains.data(), t->deltas.data(), t->exceptions.data(), t->exception_starts.data(),
                   t->columns.data(), t->starts.data()};
        return t;
    }();
    return tables->view;
}

// A conversion with and without the calibration (a dark, a flat and 3000
// defects), side by side, in memory: bilinear in one thread (calibrated,
// also in 8: a calibrated bilinear is made in parallel bands), and ri in
// parallel bands on 8 threads.
void Calibrated(benchmark::State& state) {
    Options options;
    options.method = state.range(0) != 0 ? Method::kRi : Method::kBilinear;
    options.threads = static_cast<int>(state.range(1));
    const bool calibrated = state.range(2) != 0;
    if (calibrated) options.calibration = &BenchCalibration();
    auto band = std::make_unique<BandRows>();
    auto mosaic = std::make_unique<MosaicRows>();
    const int threads = ThreadsFor(options);
    std::unique_ptr<WorkerRows[]> workers(new WorkerRows[threads]);
    std::unique_ptr<ParallelBand[]> ahead(new ParallelBand[BandsAhead(threads)]);
    // ri's rows, for ri alone: one set a thread.
    std::unique_ptr<RiRows[]> ri(TakesRiRows(options) ? new RiRows[threads] : nullptr);
    const ParallelRows parallel{workers.get(), threads, ahead.get(), ri.get()};
    ReadingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertBands(ChosenKernels(), Input(), options, *mosaic, *band, sink,
                                              threads > 1 ? &parallel : nullptr, ri.get()));
    }
    state.SetLabel(std::string(ChosenKernels().name) + (state.range(0) != 0 ? " ri" : " bilinear") +
                   (calibrated ? ", calibrated" : ""));
}

BENCHMARK(Calibrated)
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({0, 8, 1})
    ->Args({1, 8, 0})
    ->Args({1, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
