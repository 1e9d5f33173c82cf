/*
 * Turns the options' method from a run-time value into a type, then converts a packed readout or a
 * sample plane with it, in the calling thread or in parallel bands. Both inputs share one template
 * and differ in their source type and in how much of the calibration they keep. The same row
 * arrival also feeds the grey world's sums, which can be split among threads. Unpacking without
 * reconstruction runs its own plain loop over the rows.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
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
    // Size is tested before the method, so half size with kRi still gives Half. As the return type
    // is deduced, `f` must return the same type for every strategy.
    if (options.size == Size::kHalf) return f(A<Half>{});
    switch (options.method) {
        case Method::kGradient: return f(A<Gradient>{});
        case Method::kDirectional: return f(A<Directional>{});
        case Method::kRi: return f(A<Ri>{});
        case Method::kBilinear: break;
    }
    return f(A<Bilinear>{});
}

// With parallel bands the rows come from `parallel`, and `mosaic`, `band` and `ri` stay unused;
// otherwise it is those three that ConvertWith works in.
template <class Source>
RepairCounts ConvertFrom(const Kernels& kernels, const Source& source, const Options& options, MosaicRows& mosaic,
                         BandRows& band, RowSink& sink, const ParallelRows* parallel, RiRows* ri) {
    return WithMethod(options, [&](auto method) {
        using M = typename decltype(method)::Method;
        // Must be decided at compile time: BandMakerOf has a static_assert that rejects the other
        // methods, even in a branch that would never run.
        if constexpr (kCanRunInParallel<M>) {
            if (parallel != nullptr && parallel->threads > 1 && InParallelBands<M>(options)) {
                // The maker is a temporary that holds references to the kernels and options. That
                // is enough, since RunInParallel joins its threads before it returns.
                return RunInParallel(BandMakerOf<M, Source>(kernels, source, options), *parallel, sink);
            }
        }
        return ConvertWith<M>(kernels, source, options, mosaic, band, sink, ri);
    });
}

// The grey world's sums of the rows [from, to) of 1 to 2482 as the
// conversion repairs them: of every row where `whole`, and of the balance's
// rows (IsBalanceRow) apart; without `whole`, only those rows are repaired.
template <class Source>
void GreyWorldOf(const Kernels& kernels, const Source& source, const Options& options, MosaicRow& row,
                 GreyWorlds& grey, bool whole, int from = 1, int to = kSensorHeight - 1) {
    RepairCounts unused;
    for (int r = from; r < to; ++r) {
        // Skipped before the row is unpacked, which is what makes the partial measure cheaper.
        // `grey.all` then gets nothing, so a caller without `whole` may read only `grey.balance`.
        if (!whole && !IsBalanceRow(r)) continue;
        ArriveRow(kernels, source, options, r, row, false, unused);
        if (whole) grey.all.Add(r, row);
        if (IsBalanceRow(r)) grey.balance.Add(r, row);
    }
}

// The same sums by several threads, each taking parts of kParallelRows rows
// in turn and summing them apart, each in a row of its own ring: the sums
// are exact, so they are the same whatever the threads.
template <class Source>
class GreyWorldParts final : public SharedWork {
public:
    GreyWorldParts(const Kernels& kernels, const Source& source, const Options& options, const ParallelRows& rows,
                   MosaicRow& own, bool whole)
        : k_(kernels), source_(source), options_(options), rows_(rows), own_(own), whole_(whole) {}

    void Run(int worker) const override {
        // The worker's number picks both its row and its sums, so no two threads write to the same
        // one. Worker 0 uses the caller's row, not workers[0].
        MosaicRow& row = worker == 0 ? own_ : rows_.workers[worker].mosaic.rows[0];
        // The atomic increment gives each part to exactly one worker, so a thread that could not
        // be started leaves no gap: the others take its parts.
        for (int part = next_++; part < kParallelBands; part = next_++) {
            // The clamps leave out the sensor's first and last row. Were kParallelRows 100, part 0
            // would be rows 1 to 99 and part 1 rows 100 to 199.
            const int from = std::max(1, part * kParallelRows);
            const int to = std::min(kSensorHeight - 1, (part + 1) * kParallelRows);
            GreyWorldOf(k_, source_, options_, row, parts_[worker], whole_, from, to);
        }
    }
    // Reads the workers' sums without a lock, so call it only once every Run has returned.
    GreyWorlds Sums() const {
        GreyWorlds sums;
        for (const GreyWorlds& part : parts_) sums.all.Add(part.all), sums.balance.Add(part.balance);
        return sums;
    }

private:
    const Kernels& k_;
    const Source& source_;
    const Options& options_;
    const ParallelRows& rows_;
    MosaicRow& own_;
    const bool whole_;
    // Mutable because SharedWork::Run is const. The counter is never reset, so an object serves
    // for one measurement.
    mutable std::atomic<int> next_{0};
    mutable std::array<GreyWorlds, kParallelBands> parts_{};
};

template <class Source>
GreyWorlds GreyWorldSums(const Kernels& kernels, const Source& source, const Options& options, MosaicRow& row,
                         const ParallelRows* parallel, bool whole) {
    if (parallel == nullptr || parallel->threads < 2) {
        GreyWorlds sums;
        GreyWorldOf(kernels, source, options, row, sums, whole);
        return sums;
    }
    const GreyWorldParts<Source> parts(kernels, source, options, *parallel, row, whole);
    RunShared(parts, parallel->threads);
    return parts.Sums();
}

// A mosaic's options: its calibration's defect map alone.
struct MosaicOptions {
    Calibration defects;
    Options options;
    explicit MosaicOptions(const Options& given) : options(given) {
        if (given.calibration != nullptr) {
            defects = given.calibration->DefectsOnly();
            // Points into this object, which must therefore outlive the conversion that reads the
            // options.
            options.calibration = &defects;
        }
    }
    // A copy's options would still point to the defects of the object it was copied from.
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

// Asks the same dispatch as the conversion, so ri at half size answers false.
bool TakesRiRows(const Options& options) {
    return WithMethod(options, [](auto method) { return std::is_same_v<typename decltype(method)::Method, Ri>; });
}

// The thread count a conversion will use: for ri at full size, 0 becomes 1 and anything above
// kParallelBands becomes kParallelBands. Half size and uncalibrated bilinear give 1 whatever was
// asked.
int ThreadsFor(const Options& options) {
    return WithMethod(options, [&](auto method) {
        using M = typename decltype(method)::Method;
        if constexpr (kCanRunInParallel<M>) {
            if (InParallelBands<M>(options)) return std::clamp(options.threads, 1, kParallelBands);
        }
        return 1;
    });
}

GreyWorlds MeasureGreyWorlds(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                             MosaicRow& row, const ParallelRows* parallel, bool whole) {
    // Only the calibration is set, so the method and gains of a later conversion have no part in
    // the sums.
    Options options;
    options.calibration = calibration;
    return GreyWorldSums(kernels, ReadoutSource{bytes}, options, row, parallel, whole);
}

GreyWorlds MeasureGreyWorlds(const Kernels& kernels, const SamplePlane& plane, const Calibration* calibration,
                             MosaicRow& row, const ParallelRows* parallel, bool whole) {
    Options options;
    options.calibration = calibration;
    const MosaicOptions given(options);
    return GreyWorldSums(kernels, MosaicSource{plane}, given.options, row, parallel, whole);
}

GreyWorld MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                           MosaicRow& row, const ParallelRows* parallel) {
    // `whole` must be true here, as `all` is summed only then.
    return MeasureGreyWorlds(kernels, bytes, calibration, row, parallel, true).all;
}

GreyWorld MeasureGreyWorld(const Kernels& kernels, const SamplePlane& plane, const Calibration* calibration,
                           MosaicRow& row, const ParallelRows* parallel) {
    return MeasureGreyWorlds(kernels, plane, calibration, row, parallel, true).all;
}

void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                      MosaicRow& row, double (&gains)[kChannels]) {
    MeasureGreyWorld(kernels, bytes, calibration, row, nullptr).Gains(gains);
}

void MeasureGreyWorld(const Kernels& kernels, const SamplePlane& plane, const Calibration* calibration,
                      MosaicRow& row, double (&gains)[kChannels]) {
    MeasureGreyWorld(kernels, plane, calibration, row, nullptr).Gains(gains);
}

RepairCounts UnpackRows(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                        Repair repair, MosaicRow& halves, SampleRow& row, RowSink& sink) {
    RepairCounts counts;
    for (int r = 0; r < kSensorHeight; ++r) {
        kernels.unpack(bytes.rows[r], halves);
        RowCounts defects;
        // Calibration works on the unpacked halves and must come before the repair, which fills
        // the defect sites cleared here. Without a calibration `defects` keeps its initial value.
        if (calibration != nullptr) defects = kernels.calibrate(halves, calibration->Row(r));
        if (repair == Repair::kYes) {
            counts.Add(r & 1, kernels.repair(halves), defects);
        } else {
            // No repair ran, so the calibration's defect sites stand for the row's whole count as
            // well.
            counts.Add(r & 1, defects, defects);
        }
        JoinHalves(halves, row);
        // The next pass overwrites `row`, so the sink must be done with it when Take returns.
        sink.Take(row, r, 1);
    }
    return counts;
}

}  // namespace rawrgb
