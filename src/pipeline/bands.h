// The band loop behind ConvertBands, for any band height.
#pragma once

#include <algorithm>
#include <cstring>

#include "pipeline/pipeline.h"

namespace rawrgb {
namespace bands {

inline constexpr int kLastRow = kSensorHeight - 1;

// Unpacks, places and repairs row r into `pixels`.
inline void MakeRow(const Kernels& k, const PackedReadout& bytes, int r, SampleRow& samples,
                    PixelRow& pixels, RepairCounts& counts) {
    const int odd = r & 1;
    k.unpack(bytes.rows[r], samples);
    k.place[odd](samples, pixels);
    const RowCounts n = k.repair[odd](pixels);
    if (odd) {
        counts.green += n.even;
        counts.blue += n.odd;
    } else {
        counts.red += n.even;
        counts.green += n.odd;
    }
}

}  // namespace bands

template <int kRows>
RepairCounts ConvertBandsOf(const Kernels& k, const PackedReadout& bytes, SampleScratch& samples,
                            BandRowsOf<kRows>& band, RowSink& sink) {
    static_assert(kRows >= 2 && kRows < kSensorHeight);
    // Placement and interpolation never write the other channels of columns
    // 0 and 3343 or of the first and last rows: they stay as cleared here.
    std::memset(&band, 0, sizeof band);
    RepairCounts counts;

    // The band of rows [first, end) lies in band.rows[1 .. end - first]; row
    // first - 1 above it in band.rows[0], row end below it in the last slot.
    for (int first = 0; first < kSensorHeight; first += kRows) {
        const int end = std::min(first + kRows, kSensorHeight);
        auto slot = [&](int r) -> PixelRow& { return band.rows[r - first + 1]; };

        // The two rows shared with the band before: its last, above this
        // band, and the first of this band, repaired but not interpolated.
        if (first > 0) std::memcpy(&band.rows[0], &band.rows[kRows], 2 * sizeof(PixelRow));

        const int last_made = std::min(end, bands::kLastRow);
        for (int r = first == 0 ? 0 : first + 1; r <= last_made; ++r) {
            // The slot held an interior row before; the last row keeps its
            // other channels at 0.
            if (r == bands::kLastRow) std::memset(&slot(r), 0, sizeof(PixelRow));
            bands::MakeRow(k, bytes, r, samples.row, slot(r), counts);
        }
        for (int r = std::max(first, 1); r < std::min(end, bands::kLastRow); ++r) {
            k.interpolate[r & 1](slot(r - 1), slot(r), slot(r + 1));
        }
        sink.Take(&slot(first), first, end - first);
    }
    return counts;
}

}  // namespace rawrgb
