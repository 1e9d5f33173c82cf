// The row kernels of one table applied to whole readouts and frames, so
// that each stage can be checked over the full geometry against the plain
// per-pixel reference.
#pragma once

#include <string>
#include <vector>

#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "sensor.h"
#include "reference.h"

namespace rawrgb::test {

// Every kernel table this processor runs, and the one the converter takes.
struct Table {
    std::string name;
    const Kernels* kernels;
};

inline std::vector<Table> Tables() {
    std::vector<Table> tables{{"chosen", &ChosenKernels()}, {"plain", &PlainKernels()}};
    if (Avx2Kernels() != nullptr) tables.push_back({"avx2", Avx2Kernels()});
    return tables;
}

inline void UnpackAll(const Kernels& k, const PackedReadout& bytes, SamplePlane& plane) {
    for (int r = 0; r < kSensorHeight; ++r) k.unpack(bytes.rows[r], plane.rows[r]);
}

inline void PlaceAll(const Kernels& k, const SamplePlane& plane, RgbFrame& frame) {
    for (int r = 0; r < kSensorHeight; ++r) k.place[r & 1](plane.rows[r], frame.rows[r]);
}

inline Counts RepairAll(const Kernels& k, RgbFrame& frame) {
    Counts n{};
    for (int r = 0; r < kSensorHeight; ++r) {
        const RowCounts row = k.repair[r & 1](frame.rows[r]);
        n[r & 1 ? kGreen : kRed] += row.even;
        n[r & 1 ? kBlue : kGreen] += row.odd;
    }
    return n;
}

inline void InterpolateAll(const Kernels& k, RgbFrame& frame) {
    for (int r = 1; r < kSensorHeight - 1; ++r) {
        k.interpolate[r & 1](frame.rows[r - 1], frame.rows[r], frame.rows[r + 1]);
    }
}

// Placement, repair and interpolation of a whole frame, in that order.
inline Counts Reconstruct(const Kernels& k, const SamplePlane& plane, RgbFrame& frame) {
    PlaceAll(k, plane, frame);
    const Counts n = RepairAll(k, frame);
    InterpolateAll(k, frame);
    return n;
}

}  // namespace rawrgb::test
