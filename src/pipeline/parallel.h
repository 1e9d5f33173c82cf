// Parallel bands (pipeline/pipeline.h): which methods are made in them, the
// making of one band on its own, and the one scheduler that hands the bands
// to the threads and, in order, to the sink.
#pragma once

#include <type_traits>

#include "pipeline/bands.h"
#include "pipeline/pipeline.h"

namespace rawrgb {

// The methods made in parallel bands: every method at full size but the
// converter's. Bilinear and half size stay in one thread: their time is
// their output's write, not their rows. A calibrated bilinear is made in
// them too (kCanRunInParallel): there the calibration's tables, 33 MB read
// from memory, are most of its time.
template <class M>
inline constexpr bool kInParallelBands = M::kScale == 1 && !std::is_same_v<M, Bilinear>;
template <class M>
inline constexpr bool kCanRunInParallel = M::kScale == 1;
template <class M>
bool InParallelBands(const Options& options) {
    return kInParallelBands<M> || (kCanRunInParallel<M> && options.calibration != nullptr &&
                                   options.calibration->offsets != nullptr);
}

// Makes one band of a conversion: the image rows [first, first + count)
// into `out`, with the thread's own rows (and ri's, `ri`, which only ri
// reads), gains applied; returns the counts of the band's own rows.
class BandMaker {
public:
    virtual RepairCounts Make(WorkerRows& rows, RiRows* ri, int first, int count, PixelRow* out) const = 0;

protected:
    ~BandMaker() = default;
};

// A band of method M, started on its own: a ring and a method new to it,
// so that its rows do not depend on what the thread made before.
template <class M, class Source>
class BandMakerOf final : public BandMaker {
public:
    static_assert(kCanRunInParallel<M>);
    BandMakerOf(const Kernels& kernels, const Source& source, const Options& options)
        : k_(kernels), source_(source), options_(options) {}

    RepairCounts Make(WorkerRows& w, RiRows* ri, int first, int count, PixelRow* out) const override {
        RowsInFlight<M::kContext, M::kScale> rows(RingOf<M>(w.mosaic, ri));
        M method = MethodOf<M>(k_, w.planes, ri);
        RepairCounts counts;
        MakeRows(k_, source_, options_, rows, method, first, count, out, RowSpan{first, first + count}, counts);
        return counts;
    }

private:
    const Kernels& k_;
    const Source source_;
    const Options& options_;
};

// Work shared by threads: Run(worker) is called once by each of `threads`
// workers (0 the calling thread), at once where threads can be started; a
// worker that can't be started is done without, and the work must then be
// done by those that are (each taking its parts from a shared counter).
class SharedWork {
public:
    virtual void Run(int worker) const = 0;

protected:
    ~SharedWork() = default;
};
void RunShared(const SharedWork& work, int threads);

// Every band of the image by `maker`, in rows.threads threads, each band
// handed to the sink in order from the calling thread: ConvertInParallel's
// loop, for any method.
RepairCounts RunInParallel(const BandMaker& maker, const ParallelRows& rows, RowSink& sink);

}  // namespace rawrgb
