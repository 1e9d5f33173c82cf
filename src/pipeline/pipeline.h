// The conversion as one pass over bands of rows, top to bottom.
//
// Reads:  the whole packed readout, each row once.
// Writes: the finished image, handed to a sink a band of rows at a time, in
//         order, each row exactly once. A row is 3344 pixels of R, G, B, as
//         the output file holds it: its own channel is its sample, repaired;
//         the two other channels of an interior pixel are interpolated; those
//         of rows 0 and 2483 and of columns 0 and 3343 are 0.
// Returns: the counts of repaired samples by colour.
// Does:   for each band, unpacks, places and repairs the rows that arrive in
//         it, interpolates the rows whose neighbours above and below are
//         repaired, and hands the band to the sink. Only the rows in flight
//         are held: the caller's BandRows (pipeline/rows_in_flight.h) and one
//         row of samples, both small enough for the cache.
// Checks: nothing; allocates nothing; prints nothing.
#pragma once

#include "pipeline/kernels.h"
#include "pipeline/rows_in_flight.h"
#include "sensor.h"

namespace rawrgb {

// Rows a band hands to the sink. 32 rows are 627 KiB of pixels in flight,
// which stays in the L2 caches of today's processors; measured against 8,
// 16, 64 and 128 in bench/pipeline_bench.
inline constexpr int kBandRows = 32;
// Rows of context above and below a band that the storage has room for:
// bilinear interpolation reads one.
inline constexpr int kMaxHalo = 1;

using BandRows = BandRowsOf<kBandRows, kMaxHalo>;
struct SampleScratch {
    SampleRow row;
};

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

// Takes the finished rows [first, first + count), in order. A sink that can
// no longer use them (a failed write) still receives the rest of the image,
// so that the counts are always complete.
class RowSink {
public:
    virtual void Take(const PixelRow* rows, int first, int count) = 0;

protected:
    ~RowSink() = default;
};

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                          BandRows& band, RowSink& sink);

// The same with bands of another height, for the benchmark that compares them
// (pipeline/bands.h holds the definition).
template <int kRows>
RepairCounts ConvertBandsOf(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                            BandRowsOf<kRows, kMaxHalo>& band, RowSink& sink);

}  // namespace rawrgb
