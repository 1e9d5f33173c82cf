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

template <class Source>
RepairCounts ConvertFrom(const Kernels& kernels, const Source& source, const Options& options, MosaicRows& mosaic,
                         BandRows& band, RowSink& sink, const ParallelRows* parallel, RiRows* ri) {
    return WithMethod(options, [&](auto method) {
        using M = typename decltype(method)::Method;
        if constexpr (kCanRunInParallel<M>) {
            if (parallel != nullptr && parallel->threads > 1 && InParallelBands<M>(options)) {
                return RunInParallel(BandMakerOf<M, Source>(kernels, source, options), *parallel, sink);
            }
        }
        return ConvertWith<M>(kernels, source, options, mosaic, band, sink, ri);
    });
}

// The grey world's sums of the rows 1 to 2482 as the conversion repairs
// them.
template <class Source>
void GreyWorldOf(const Kernels& kernels, const Source& source, const Options& options, MosaicRow& row,
                 GreyWorld& grey) {
    RepairCounts unused;
    for (int r = 1; r < kSensorHeight - 1; ++r) {
        ArriveRow(kernels, source, options, r, row, false, unused);
        grey.Add(r, row);
    }
}

// A mosaic's options: its calibration's defect map alone.
struct MosaicOptions {
    Calibration defects;
    Options options;
    explicit MosaicOptions(const Options& given) : options(given) {
        if (given.calibration != nullptr) {
            defects = given.calibration->DefectsOnly();
            options.calibration = &defects;
        }
    }
    MosaicOptions(const MosaicOptions&) = delete;
};

}  // namespace

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, const Options& options,
                          MosaicRows& mosaic, BandRows& band, RowSink& sink, const ParallelRows* parallel,
                          RiRows* ri) {
    return ConvertFrom(kernels, ReadoutSource{bytes}, options, mosaic, band, sink, parallel, ri);
}

RepairCounts ConvertMosaicBands(const Kernels& kernels, const SamplePlane& plane, const Options& options,
                                MosaicRows& mosaic, BandRows& band, RowSink& sink, const ParallelRows* parallel,
                                RiRows* ri) {
    const MosaicOptions given(options);
    return ConvertFrom(kernels, MosaicSource{plane}, given.options, mosaic, band, sink, parallel, ri);
}

bool TakesRiRows(const Options& options) {
    return WithMethod(options, [](auto method) { return std::is_same_v<typename decltype(method)::Method, Ri>; });
}

int ThreadsFor(const Options& options) {
    return WithMethod(options, [&](auto method) {
        using M = typename decltype(method)::Method;
        if constexpr (kCanRunInParallel<M>) {
            if (InParallelBands<M>(options)) return std::clamp(options.threads, 1, kParallelBands);
        }
        return 1;
    });
}

void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                      MosaicRow& row, GreyWorld& sums) {
    Options options;
    options.calibration = calibration;
    GreyWorldOf(kernels, ReadoutSource{bytes}, options, row, sums);
}

void MeasureGreyWorld(const Kernels& kernels, const SamplePlane& plane, const Calibration* calibration,
                      MosaicRow& row, GreyWorld& sums) {
    Options options;
    options.calibration = calibration;
    const MosaicOptions given(options);
    GreyWorldOf(kernels, MosaicSource{plane}, given.options, row, sums);
}

void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                      MosaicRow& row, double (&gains)[kChannels]) {
    GreyWorld sums;
    MeasureGreyWorld(kernels, bytes, calibration, row, sums);
    sums.Gains(gains);
}

void MeasureGreyWorld(const Kernels& kernels, const SamplePlane& plane, const Calibration* calibration,
                      MosaicRow& row, double (&gains)[kChannels]) {
    GreyWorld sums;
    MeasureGreyWorld(kernels, plane, calibration, row, sums);
    sums.Gains(gains);
}

RepairCounts UnpackRows(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                        Repair repair, MosaicRow& halves, SampleRow& row, RowSink& sink) {
    RepairCounts counts;
    for (int r = 0; r < kSensorHeight; ++r) {
        kernels.unpack(bytes.rows[r], halves);
        RowCounts defects;
        if (calibration != nullptr) defects = kernels.calibrate(halves, calibration->Row(r));
        if (repair == Repair::kYes) {
            counts.Add(r & 1, kernels.repair(halves), defects);
        } else {
            counts.Add(r & 1, defects, defects);
        }
        JoinHalves(halves, row);
        sink.Take(row, r, 1);
    }
    return counts;
}

}  // namespace rawrgb
