// The band loop behind ConvertBands, for any band height.
#pragma once

#include "pipeline/pipeline.h"

namespace rawrgb {

// Hands the band's finished rows to the sink, developed as asked.
template <int kRows>
void Develop(const Kernels& k, const Development& development, const PixelRow* band, int first, int count,
             DevelopedBandOf<kRows>* developed, RowSink& sink) {
    if (!development.any()) {
        sink.Take(band, first, count);
        return;
    }
    Pixel* out = developed->rows[0];
    int pixels = count * kSensorWidth;
    if (development.half) {
        // Bands start at even rows and hold an even number of them.
        auto* half = reinterpret_cast<HalfPixelRow*>(developed->rows);
        for (int i = 0; i < count / 2; ++i) k.half(band[2 * i], band[2 * i + 1], half[i]);
        first /= 2, count /= 2, pixels = count * kHalfWidth;
    }
    if (development.white_balance) k.gains(development.half ? out : band[0], out, pixels, development.gains);
    sink.Take(out, first, count);
}

template <int kRows, int kHalo>
RepairCounts ConvertBandsOf(const Kernels& k, const PackedReadout& bytes, SampleScratch& samples,
                            BandRowsOf<kRows, kHalo>& band, Demosaic& demosaic, const Development& development,
                            DevelopedBandOf<kRows>* developed, RowSink& sink) {
    static_assert(kRows % 2 == 0 && kSensorHeight % 2 == 0);
    RowsInFlight<kRows, kHalo> rows(band, demosaic.halo());
    RepairCounts counts;
    while (rows.NextBand()) {
        for (const int r : rows.Arriving()) {
            PixelRow& row = rows.Receive(r);
            k.unpack(bytes.rows[r], samples.row);
            k.place[r & 1](samples.row, row);
            counts.Add(r & 1, k.repair[r & 1](row));
            demosaic.Arrived(r, rows);
        }
        demosaic.Finish(rows);
        Develop(k, development, rows.band(), rows.first(), rows.count(), developed, sink);
    }
    return counts;
}

}  // namespace rawrgb
