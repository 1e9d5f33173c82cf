#include "pipeline/pipeline.h"

#include <algorithm>
#include <type_traits>

#include "pipeline/bands.h"
#include "pipeline/parallel.h"
#include "raw/unpack.h"

namespace rawrgb {
namespace {

// The method's type, as a value to pass.
template <class M>
struct A {
    using Method = M;
};

// Calls `f` with the strategy (pipeline/demosaic.h) of the options' method:
// the one place a method's value becomes its type. A new method is its case
// here.
template <class F>
decltype(auto) WithMethod(const Options& options, F f) {
    if (options.size == Size::kHalf) return f(A<Half>{});
    switch (options.method) {
        case Method::kGradient: return f(A<Gradient>{});
        case Method::kDirectional: return f(A<Directional>{});
        case Method::kRi: return f(A<Ri>{});
        case Method::kBilinear: break;
    }
    return f(A<Bilinear>{});
}

}  // namespace

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, const Options& options,
                          MosaicRows& mosaic, BandRows& band, RowSink& sink, const ParallelRows* parallel,
                          RiRows* ri) {
    return WithMethod(options, [&](auto method) {
        using M = typename decltype(method)::Method;
        if constexpr (kInParallelBands<M>) {
            if (parallel != nullptr && parallel->threads > 1) {
                return RunInParallel(BandMakerOf<M>(kernels, bytes, options), *parallel, sink);
            }
        }
        return ConvertWith<M>(kernels, bytes, options, mosaic, band, sink, ri);
    });
}

bool TakesRiRows(const Options& options) {
    return WithMethod(options, [](auto method) { return std::is_same_v<typename decltype(method)::Method, Ri>; });
}

int ThreadsFor(const Options& options) {
    return WithMethod(options, [&](auto method) {
        if constexpr (kInParallelBands<typename decltype(method)::Method>) {
            return std::clamp(options.threads, 1, kParallelBands);
        } else {
            return 1;
        }
    });
}

void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, MosaicRow& row,
                      double (&gains)[kChannels]) {
    GreyWorld grey;
    for (int r = 1; r < kSensorHeight - 1; ++r) {
        kernels.unpack(bytes.rows[r], row);
        kernels.repair(row);
        grey.Add(r, row);
    }
    grey.Gains(gains);
}

RepairCounts UnpackRows(const Kernels& kernels, const PackedReadout& bytes, Repair repair, MosaicRow& halves,
                        SampleRow& row, RowSink& sink) {
    RepairCounts counts;
    for (int r = 0; r < kSensorHeight; ++r) {
        kernels.unpack(bytes.rows[r], halves);
        if (repair == Repair::kYes) counts.Add(r & 1, kernels.repair(halves));
        JoinHalves(halves, row);
        sink.Take(row, r, 1);
    }
    return counts;
}

}  // namespace rawrgb
