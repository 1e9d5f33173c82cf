// The conversion as one pass over bands of rows, top to bottom.
//
// Reads:  the whole packed readout, each row once.
// Writes: the finished image, handed to a sink a band of rows at a time, in
//         order, each row exactly once. A row is 3344 pixels of R, G, B, as
//         the output file holds it (1672 at half size): its own channel is
//         its sample, repaired; the two other channels are filled by the
//         demosaic (pipeline/demosaic.h); bilinear leaves those of rows 0
//         and 2483 and of columns 0 and 3343 at 0.
// Returns: the counts of repaired samples by colour, the same whatever the
//         method and the options.
// Does:   bilinear, in full size: for each row, unpacks the row below it
//         into its halves and repairs it there, then interpolates the row
//         from the three rows around it straight into the band; each finished
//         pixel is written once. Then it applies the gains where asked and
//         hands the band to the sink.
//         The finer methods and half size: for each band, unpacks, places
//         and repairs the rows that arrive in it, lets the demosaic finish
//         the band's rows, makes them half size and applies the gains where
//         asked, and hands the band to the sink.
//         Only the rows in flight are held: the caller's band rows
//         (pipeline/rows_in_flight.h), one row of samples, the method's
//         rings and the finished band, all small enough for the cache.
// Checks: nothing; allocates nothing; prints nothing.
#pragma once

#include "pipeline/demosaic.h"
#include "pipeline/kernels.h"
#include "pipeline/rows_in_flight.h"
#include "sensor.h"

namespace rawrgb {

// Rows a band hands to the sink. 32 rows are 627 KiB of pixels in flight,
// which stays in the L2 caches of today's processors; measured against 8,
// 16, 64 and 128 in bench/pipeline_bench.
inline constexpr int kBandRows = 32;

// The rows of samples that bilinear interpolation straight from the
// readout keeps as halves: the three around the row being finished and the
// one arriving, a ring indexed by row & 3.
inline constexpr int kBilinearRing = 4;
struct SampleRing {
    MosaicRow rows[kBilinearRing];
};

// Bilinear straight from the readout finishes bands of 32 rows, 669 KiB in
// flight with its ring. In memory 8 to 128 rows cost about the same
// (bench/pipeline_bench); to a file, a band's write costs less the longer
// it is, and 32 rows cost a run 1.4 ms less than 16, and as much as 48
// (measured on ext4, with the output's room set aside).
inline constexpr int kBilinearBandRows = 32;
struct BandRows {
    PixelRow rows[kBilinearBandRows];
};
// Every method's rows in flight (bilinear's band is their first rows, its
// ring the first rows of the method rings').
using MethodBandRows = BandRowsOf<kBandRows, kDirectionalHalo>;
struct SampleScratch {
    SampleRow row;
};
static_assert(MethodRings::kMosaic >= kBilinearRing);
static_assert(sizeof(MethodBandRows) >= sizeof(BandRows));

// What is done to finished rows before the sink: half size, white balance.
struct Development {
    bool half = false;
    bool white_balance = false;
    Gains gains{};
    bool any() const { return half || white_balance; }
};

// Where a band is developed: its half-size rows, or its rows with gains.
template <int kRows>
struct DevelopedBandOf {
    PixelRow rows[kRows];
};
using DevelopedBand = DevelopedBandOf<kBandRows>;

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

// The converter's conversion: bilinear, nothing developed.
RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleRing& samples, BandRows& band,
                          RowSink& sink);

// Any method and development; `developed` may be null when nothing is
// developed.
RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                          MethodBandRows& band, Method method, MethodRings* rings, const Development& development,
                          DevelopedBand* developed, RowSink& sink);

}  // namespace rawrgb
