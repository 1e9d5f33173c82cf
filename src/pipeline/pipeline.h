// The conversion as one pass over bands of rows, top to bottom.
//
// Reads:  the whole packed readout, each row once.
// Writes: the finished image, handed to a sink a band of rows at a time, in
//         order, each row exactly once. A row is 3344 pixels of R, G, B, as
//         the output file holds it, or 1672 at half size: the method's
//         pixels (pipeline/demosaic.h) from the repaired mosaic, times the
//         gains where there are any.
// Returns: the counts of repaired samples by colour, the same whatever the
//         options but the calibration (whose defect repairs are counted
//         apart).
// Does:   for each row of each band, the stages in order: unpacks the rows
//         that its context completes into their halves, calibrates them
//         where a calibration is given, and repairs them there (and
//         balances their channels where the options give a balance), makes
//         the row by the method straight into the band, and, the band full,
//         restores the balanced channels, applies the gains and hands it to
//         the sink. Each finished pixel
//         is written once (twice with gains); where the sink has room for
//         the band, it is made there.
//         Only the rows in flight are held: the caller's mosaic rows
//         (pipeline/rows_in_flight.h) and band rows, all small enough for
//         the cache.
// Checks: nothing: the options must be valid (half size with bilinear
//         only, gains below kGainLimit); allocates nothing; prints nothing.
//         The finer methods can be made by several threads, in parallel
//         bands (below), to the same bytes; then it starts threads, and
//         the memory they use is the caller's.
#pragma once

#include <optional>

#include "pipeline/calibration.h"
#include "pipeline/demosaic.h"
#include "pipeline/kernels.h"
#include "pipeline/rows_in_flight.h"
#include "sensor.h"

namespace rawrgb {

// What the conversion makes. The converter takes them as they are made
// here; the library checks its caller's before handing them down.
enum class Size { kFull, kHalf };
struct Options {
    Method method = Method::kBilinear;
    Size size = Size::kFull;      // kHalf: each 2 x 2 cell one pixel, with bilinear only
    std::optional<Gains> gains;   // white balance, applied last
    // The threads that make a method of parallel bands (ThreadsFor), at
    // least 1; the bytes are the same whatever their number.
    int threads = 1;
    // The calibration of the readout (pipeline/calibration.h), or null: then
    // no stage is added. Given one, each row is calibrated between its
    // unpacking and its repair; a mosaic (ConvertMosaicBands) takes only
    // its defect map.
    const Calibration* calibration = nullptr;
    // The channels balanced for the method, or none: given them, each row of
    // the mosaic, repaired, is scaled by its channels' gains (BalanceHalves,
    // reconstruct/gains.h) before the method reads it, and each finished
    // pixel by their undoing gains (ApplyGains) before the white balance.
    // The library gives them to the finer methods of a calibrated conversion
    // (docs/calibration.md, "Balanced channels").
    std::optional<Balance> balance;
};

// Rows of the mosaic a band finishes (at half size, 16 rows of the image).
// 32 rows are 627 KiB of pixels; with bilinear's four rows of the mosaic,
// 654 KiB in flight, which stay in the processor's caches. In memory 8 to
// 128 rows cost about the same (bench/pipeline_bench); to a file, a band's
// write costs less the longer it is, and 32 rows cost a run 1.4 ms less
// than 16, and as much as 48 (measured on ext4, with the output's room set
// aside).
inline constexpr int kBandRows = 32;
static_assert(kBandRows % 2 == 0);

// Where a band is made when the sink has no room for it, and the rows of
// their own of every method but ri (whose rows, RiRows, are apart); what
// they hold on entry does not matter. 0.96 MiB, less than a huge page, so
// that only the pages a conversion touches become resident.
template <int kRows>
struct BandRowsOf {
    PixelRow rows[kRows];
    MethodPlanes planes;
};
using BandRows = BandRowsOf<kBandRows>;

// The dead samples repaired, by colour (the report's four numbers), and,
// apart from them, the defect sites of a calibration repaired: a defect
// site that reads 0 is a dead sample only.
struct RepairCounts {
    int red = 0, green = 0, blue = 0;
    int defect_red = 0, defect_green = 0, defect_blue = 0;
    int Total() const { return red + green + blue; }
    int DefectTotal() const { return defect_red + defect_green + defect_blue; }
    // A row's counts by the parity of its columns, credited to their colours.
    void Add(int row_parity, const RowCounts& n) { Credit(row_parity, n, red, green, blue); }
    // A row's repairs, of which `defects` were defect sites.
    void Add(int row_parity, const RowCounts& repaired, const RowCounts& defects) {
        Add(row_parity, {repaired.even - defects.even, repaired.odd - defects.odd});
        Credit(row_parity, defects, defect_red, defect_green, defect_blue);
    }
    RepairCounts& operator+=(const RepairCounts& n) {
        red += n.red, green += n.green, blue += n.blue;
        defect_red += n.defect_red, defect_green += n.defect_green, defect_blue += n.defect_blue;
        return *this;
    }

private:
    static void Credit(int row_parity, const RowCounts& n, int& r, int& g, int& b) {
        if (row_parity != 0) {
            g += n.even;
            b += n.odd;
        } else {
            r += n.even;
            g += n.odd;
        }
    }
};

// Takes the finished rows [first, first + count), in order: full rows of
// 3344 pixels, or of 1672 at half size. A sink that can no longer use them
// (a failed write) still receives the rest of the image, so that the counts
// are always complete.
class RowSink {
public:
    virtual void Take(const void* rows, int first, int count) = 0;
    // Where the sink would have the full rows [first, first + count) made,
    // or null: then the loop makes them in its own band rows. Rows made
    // there are handed to Take all the same.
    virtual PixelRow* Room(int /*first*/, int /*count*/) { return nullptr; }

protected:
    ~RowSink() = default;
};

// ---- Parallel bands ----
//
// The finer methods (gradient, directional and those after them; not
// bilinear nor half size, whose time is their output's write, unless
// bilinear is calibrated: then the calibration's tables are most of its
// time) can be made by several threads: the image is cut into bands of kParallelRows rows,
// fixed by the image and not by the number of threads, and each band is
// made on its own, from a ring and planes new to it, unpacking and
// repairing the rows around it that its method reads (demosaic.h: the bytes
// of a row depend on the mosaic rows alone). So the image is the same, to
// the bit, for any number of threads, and so are the counts: each band
// counts the repairs of its own rows only. The sink still takes the bands
// in order, each once, from the calling thread: where it has room for every
// band (a whole image in memory) the threads make them there; else each
// band is made into one of the bands ahead, at most BandsAhead(threads) of
// them, a band's memory used again once the sink has taken it. Memory:
// 0.55 MiB a thread (WorkerRows), 3.3 MiB more a thread for ri (RiRows),
// and 1.22 MiB a band ahead (ParallelBand).

inline constexpr int kParallelRows = 64;
inline constexpr int kParallelBands = (kSensorHeight + kParallelRows - 1) / kParallelRows;  // 39

// A thread's own rows: its ring of the mosaic and its method's planes (ri's
// are its RiRows).
struct WorkerRows {
    MosaicRows mosaic;
    MethodPlanes planes;
};

// One band made ahead of the sink's taking it.
struct ParallelBand {
    PixelRow rows[kParallelRows];
};

// How many bands may be made ahead of the sink's taking them, for `threads`
// threads, where the sink has no room for them: two more than the threads,
// so that a thread that ends its band before the others can start the next,
// and at most kMostBandsAhead (20 MB): a sink with no room for the image is
// one that writes it, as fast as a few threads make directional's bands,
// but ri's take several times longer, and with 8 bands ahead (8 threads)
// its TIFF export took 1.25 times what it takes with 16. More bands ahead
// would only be more fresh memory to fault in. So no more than
// kMostBandsAhead threads run for such a sink.
inline constexpr int kMostBandsAhead = 16;
constexpr int BandsAhead(int threads) { return threads + 2 < kMostBandsAhead ? threads + 2 : kMostBandsAhead; }

// A conversion's memory for parallel bands; what it holds on entry does not
// matter.
struct ParallelRows {
    WorkerRows* workers;  // `threads` of them; the calling thread's is the first
    int threads;          // from 1 to kParallelBands
    ParallelBand* ahead;  // BandsAhead(threads) of them
    RiRows* ri;           // for ri, `threads` of them, the calling thread's first; else unused (null)
};

// The threads a conversion with `options` runs: options.threads, at most one
// a band, for a method made in parallel bands (bilinear too, calibrated by
// tables); 1 for the others.
int ThreadsFor(const Options& options);

// Whether a conversion with `options` takes ri's rows (RiRows): with ri at
// full size, and no other.
bool TakesRiRows(const Options& options);

// The conversion, for the converter (Options{}) and the library alike, in
// the calling thread with `mosaic` and `band`, and with `ri` where it takes
// ri's rows (TakesRiRows; no other conversion reads `ri`, which may then be
// null). Given `parallel` (its threads ThreadsFor(options)), a method of
// parallel bands with more than one thread is made in them instead, the
// same bytes and counts: by the calling thread and parallel->threads - 1
// started here, all ended before it returns, with parallel->ri in place of
// `ri`. A thread that can't be started is done without: the calling thread
// makes every band that no other does. The sink is called from the calling
// thread alone.
RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, const Options& options,
                          MosaicRows& mosaic, BandRows& band, RowSink& sink,
                          const ParallelRows* parallel = nullptr, RiRows* ri = nullptr);

// The same conversion of a mosaic of 16-bit samples (a stack of readouts,
// calibrated already) instead of a readout: each row split into its halves
// in place of its unpacking, options.calibration's defect map alone applied
// (its tables are not), then the repair, the method and the sink as for a
// readout, with the same threads and the same bytes at any number of them.
RepairCounts ConvertMosaicBands(const Kernels& kernels, const SamplePlane& mosaic, const Options& options,
                                MosaicRows& mosaic_rows, BandRows& band, RowSink& sink,
                                const ParallelRows* parallel = nullptr, RiRows* ri = nullptr);

// The grey-world gains of a readout (reconstruct/gains.h), from the same
// repaired mosaic as the conversion's: its rows 1 to 2482, each unpacked,
// calibrated where `calibration` is given, and repaired in `row`. Of a
// mosaic likewise, with the calibration's defect map alone.
void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                      MosaicRow& row, double (&gains)[kChannels]);
void MeasureGreyWorld(const Kernels& kernels, const SamplePlane& mosaic, const Calibration* calibration,
                      MosaicRow& row, double (&gains)[kChannels]);
// Or the grey world's sums themselves, which give the white balance and the
// balanced channels alike: given `parallel` (a conversion's memory for
// parallel bands), by its threads, each repairing rows in the first slot of
// its ring (the calling thread in `row`), to the same sums; then it starts
// threads, all ended before it returns.
GreyWorld MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                           MosaicRow& row, const ParallelRows* parallel);
GreyWorld MeasureGreyWorld(const Kernels& kernels, const SamplePlane& mosaic, const Calibration* calibration,
                           MosaicRow& row, const ParallelRows* parallel);

// The rows of the balanced channels' own measure: of rows 1 to 2482, those
// whose number modulo 16 is 0 or 1 (a red row and a blue row in 16, an
// eighth of the sites: enough to balance the channels, at an eighth of the
// cost of the whole).
inline constexpr bool IsBalanceRow(int r) { return r % 16 < 2; }
// Both measures in one pass: `all` of rows 1 to 2482 where `whole` (else
// left empty, and only the balance's rows are repaired), `balance` of the
// balance's rows; by `parallel`'s threads as above.
struct GreyWorlds {
    GreyWorld all, balance;
};
GreyWorlds MeasureGreyWorlds(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                             MosaicRow& row, const ParallelRows* parallel, bool whole);
GreyWorlds MeasureGreyWorlds(const Kernels& kernels, const SamplePlane& mosaic, const Calibration* calibration,
                             MosaicRow& row, const ParallelRows* parallel, bool whole);

// The samples, one row at a time: each row unpacked into `halves`,
// calibrated where `calibration` is given, repaired there as the conversion
// repairs it where `repair` says so (as read, or as calibrated, where not),
// put in column order in `row` and handed to the sink. Returns the counts of
// repaired samples (none without the repair; the defect sites cleared are
// counted all the same).
enum class Repair { kNo, kYes };
RepairCounts UnpackRows(const Kernels& kernels, const PackedReadout& bytes, const Calibration* calibration,
                        Repair repair, MosaicRow& halves, SampleRow& row, RowSink& sink);

}  // namespace rawrgb
