// The conversion as one pass over bands of rows, top to bottom.
//
// Reads:  the whole packed readout, each row once.
// Writes: the finished image, handed to a sink a band of rows at a time, in
//         order, each row exactly once. A row is 3344 pixels of R, G, B, as
//         the output file holds it, or 1672 at half size: the method's
//         pixels (pipeline/demosaic.h) from the repaired mosaic, times the
//         gains where there are any.
// Returns: the counts of repaired samples by colour, the same whatever the
//         options.
// Does:   for each row of each band, the stages in order: unpacks the rows
//         that its context completes into their halves and repairs them
//         there, makes the row by the method straight into the band, and,
//         the band full, applies the gains and hands it to the sink. Each
//         finished pixel is written once (twice with gains); where the sink
//         has room for the band, it is made there.
//         Only the rows in flight are held: the caller's mosaic rows
//         (pipeline/rows_in_flight.h) and band rows, all small enough for
//         the cache.
// Checks: nothing: the options must be valid (half size with bilinear
//         only, gains below kGainLimit); allocates nothing; prints nothing.
#pragma once

#include <optional>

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

// Where a band is made when the sink has no room for it, and the method's
// rows of its own; what they hold on entry does not matter.
template <int kRows>
struct BandRowsOf {
    PixelRow rows[kRows];
    MethodPlanes planes;
};
using BandRows = BandRowsOf<kBandRows>;

struct RepairCounts {
    int red = 0, green = 0, blue = 0;
    int Total() const { return red + green + blue; }
    // A row's counts by the parity of its columns, credited to their colours.
    void Add(int row_parity, const RowCounts& n) {
        if (row_parity != 0) {
            green += n.even;
            blue += n.odd;
        } else {
            red += n.even;
            green += n.odd;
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

// The conversion, for the converter (Options{}) and the library alike.
RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, const Options& options,
                          MosaicRows& mosaic, BandRows& band, RowSink& sink);

// The grey-world gains of a readout (reconstruct/gains.h), from the same
// repaired mosaic as the conversion's: its rows 1 to 2482, each unpacked
// and repaired in `row`.
void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, MosaicRow& row,
                      double (&gains)[kChannels]);

// The samples, one row at a time: each row unpacked into `halves`, repaired
// there as the conversion repairs it where `repair` says so (as read where
// not), put in column order in `row` and handed to the sink. Returns the
// counts of repaired samples (none without the repair).
enum class Repair { kNo, kYes };
RepairCounts UnpackRows(const Kernels& kernels, const PackedReadout& bytes, Repair repair, MosaicRow& halves,
                        SampleRow& row, RowSink& sink);

}  // namespace rawrgb
