// The band loops behind ConvertBands, for any band height.
#pragma once

#include <algorithm>

#include "pipeline/pipeline.h"

namespace rawrgb {

// Hands the band's finished rows to the sink, developed as asked into
// `developed`, room for as many rows (null when nothing is developed).
inline void Develop(const Kernels& k, const Development& development, const PixelRow* band, int first, int count,
                    PixelRow* developed, RowSink& sink) {
    if (!development.any()) {
        sink.Take(band, first, count);
        return;
    }
    Pixel* out = developed[0];
    int pixels = count * kSensorWidth;
    if (development.half) {
        // Bands start at even rows and hold an even number of them.
        auto* half = reinterpret_cast<HalfPixelRow*>(developed);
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
        Develop(k, development, rows.band(), rows.first(), rows.count(), developed != nullptr ? developed->rows : nullptr,
                sink);
    }
    return counts;
}

// Bilinear straight from the readout: row r is finished as soon as row
// r + 1 has been unpacked and repaired, from the ring's rows r - 1 to r + 1.
// `own_band` and `developed` (null when nothing is developed) have kRows
// rows, `ring` kBilinearRing; a band goes into the sink's room instead
// where it has one and nothing is developed.
template <int kRows>
RepairCounts ConvertBilinearOf(const Kernels& k, const PackedReadout& bytes, PixelRow* own_band, MosaicRow* ring,
                               const Development& development, PixelRow* developed, RowSink& sink) {
    static_assert(kRows % 2 == 0 && kSensorHeight % 2 == 0);
    constexpr int kLastRow = kSensorHeight - 1;
    const auto samples = [ring](int r) -> MosaicRow& { return ring[r & (kBilinearRing - 1)]; };
    RepairCounts counts;
    const auto arrive = [&](int r) {
        k.unpack_halves(bytes.rows[r], samples(r));
        counts.Add(r & 1, k.repair_halves(samples(r)));
    };
    arrive(0);
    for (int first = 0; first < kSensorHeight; first += kRows) {
        const int count = std::min(kRows, kSensorHeight - first);
        PixelRow* room = development.any() ? nullptr : sink.Room(first, count);
        PixelRow* band = room != nullptr ? room : own_band;
        for (int r = first; r < first + count; ++r) {
            PixelRow& out = band[r - first];
            if (r == kLastRow) {
                k.edge[r & 1](samples(r), out);
                continue;
            }
            arrive(r + 1);
            if (r == 0) {
                k.edge[0](samples(0), out);
            } else {
                k.bilinear[r & 1](samples(r - 1), samples(r), samples(r + 1), out);
            }
        }
        Develop(k, development, band, first, count, developed, sink);
    }
    return counts;
}

}  // namespace rawrgb
