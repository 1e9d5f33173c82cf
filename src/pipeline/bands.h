// The band loop behind ConvertBands, for any band height.
#pragma once

#include "pipeline/pipeline.h"

namespace rawrgb {

template <int kRows>
RepairCounts ConvertBandsOf(const Kernels& k, const PackedReadout& bytes, SampleScratch& samples,
                            BandRowsOf<kRows, kMaxHalo>& band, RowSink& sink) {
    RowsInFlight<kRows, kMaxHalo> rows(band, /*halo=*/1);
    RepairCounts counts;
    while (rows.NextBand()) {
        for (const int r : rows.Arriving()) {
            PixelRow& row = rows.Receive(r);
            k.unpack(bytes.rows[r], samples.row);
            k.place[r & 1](samples.row, row);
            counts.Add(r & 1, k.repair[r & 1](row));
        }
        for (const int r : rows.Interior()) k.interpolate[r & 1](rows[r - 1], rows[r], rows[r + 1]);
        sink.Take(rows.band(), rows.first(), rows.count());
    }
    return counts;
}

}  // namespace rawrgb
