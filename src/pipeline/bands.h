// The band loop behind ConvertBands, for any method (pipeline/demosaic.h)
// and any band height: kRows mosaic rows a band, kRows / kScale rows of the
// image; and the making of one band's rows, which the loop and the workers
// of a conversion in parallel bands (pipeline/parallel.h) share.
#pragma once

#include <algorithm>
#include <type_traits>

#include "pipeline/pipeline.h"
#include "raw/unpack.h"  // SplitHalves

namespace rawrgb {

// Method M's ring of the mosaic and M itself, from a thread's rows: ri's
// from its own rows (`ri`, which it alone reads), every other method's from
// the thread's ring and planes.
template <class M>
auto& RingOf(MosaicRows& mosaic, RiRows* ri) {
    if constexpr (std::is_same_v<M, Ri>) {
        return ri->mosaic;
    } else {
        return mosaic;
    }
}
template <class M>
M MethodOf(const Kernels& k, MethodPlanes& planes, RiRows* ri) {
    if constexpr (std::is_same_v<M, Ri>) {
        return M(k, ri->planes);
    } else {
        return M(k, planes);
    }
}

// Where the band's rows [first, first + count) are made: in the sink's room
// where it has one for rows of that kind, else in the band rows.
template <class M>
typename M::Row* BandRoom(RowSink& sink, PixelRow* band, int first, int count) {
    if constexpr (M::kWidth == kSensorWidth) {
        PixelRow* room = sink.Room(first, count);
        return room != nullptr ? room : band;
    } else {
        return reinterpret_cast<typename M::Row*>(band);
    }
}

// Where the loop's mosaic rows come from: a readout, each row unpacked, or a
// mosaic of 16-bit samples, each row split into its halves.
struct ReadoutSource {
    const PackedReadout& bytes;
    void Fill(const Kernels& k, int r, MosaicRow& row) const { k.unpack(bytes.rows[r], row); }
};
struct MosaicSource {
    const SamplePlane& plane;
    void Fill(const Kernels&, int r, MosaicRow& row) const { SplitHalves(plane.rows[r], row); }
};

// Mosaic row r from the source, calibrated where the options say so,
// repaired, and balanced where they say so; its counts added to `counts`
// where `count` says so.
template <class Source>
inline void ArriveRow(const Kernels& k, const Source& source, const Options& options, int r, MosaicRow& row,
                      bool count, RepairCounts& counts) {
    source.Fill(k, r, row);
    if (options.calibration != nullptr) {
        const RowCounts defects = k.calibrate(row, options.calibration->Row(r));
        const RowCounts n = k.repair(row);
        if (count) counts.Add(r & 1, n, defects);
    } else {
        const RowCounts n = k.repair(row);
        if (count) counts.Add(r & 1, n);
    }
    if (options.balance) {
        // A red row's halves hold R and G, a blue row's G and B.
        const std::uint32_t* b = options.balance->q16;
        k.balance(row, (r & 1) == 0 ? b[kRed] : b[kGreen], (r & 1) == 0 ? b[kGreen] : b[kBlue]);
    }
}

// Makes the image rows [first, first + count) into `out`, unpacking (or
// filling from the source), calibrating and repairing the mosaic rows they
// need that have not arrived yet (and balancing them where the options say
// so), and then applies the balance's undoing gains and the white balance.
// The counts of the repaired rows within `counted` (mosaic rows) are added
// to `counts`: a loop that receives each row once
// counts them all; a band started on its own (its ring and method new)
// counts only its own rows, not the rows around it that its neighbours own.
template <class M, class Rows, class Source>
void MakeRows(const Kernels& k, const Source& source, const Options& options, Rows& rows, M& method, int first,
              int count, typename M::Row* out, RowSpan counted, RepairCounts& counts) {
    for (int i = first; i < first + count; ++i) {
        for (const int r : rows.ArrivingFor(i)) {
            MosaicRow& row = rows.Receive(r);
            ArriveRow(k, source, options, r, row, r >= counted.from && r < counted.to, counts);
            rows.Repaired(row);
        }
        method.Make(rows, i, out[i - first]);
    }
    if (options.balance) k.gains(out[0], out[0], count * M::kWidth, options.balance->undo);
    if (options.gains) k.gains(out[0], out[0], count * M::kWidth, *options.gains);
}

template <class M, int kRows, class Source>
RepairCounts ConvertWith(const Kernels& k, const Source& source, const Options& options, MosaicRows& mosaic,
                         BandRowsOf<kRows>& band, RowSink& sink, RiRows* ri = nullptr) {
    static_assert(kRows % M::kScale == 0 && kSensorHeight % M::kScale == 0);
    constexpr int kImageRows = kSensorHeight / M::kScale, kBandImageRows = kRows / M::kScale;
    RowsInFlight<M::kContext, M::kScale> rows(RingOf<M>(mosaic, ri));
    M method = MethodOf<M>(k, band.planes, ri);
    RepairCounts counts;
    for (int first = 0; first < kImageRows; first += kBandImageRows) {
        const int count = std::min(kBandImageRows, kImageRows - first);
        typename M::Row* out = BandRoom<M>(sink, band.rows, first, count);
        MakeRows(k, source, options, rows, method, first, count, out, RowSpan{0, kSensorHeight}, counts);
        sink.Take(out, first, count);
    }
    return counts;
}

}  // namespace rawrgb
