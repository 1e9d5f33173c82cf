#include "reconstruct/calibrate.h"

#include "reconstruct/mosaic.h"  // RAWRGB_BODY, RAWRGB_AVX2

namespace rawrgb {
namespace {

// One half: the rule of CalibratedValue, written for the vectoriser (no
// branch: a dead sample's lane is masked to 0 at the end). X is the type of
// 16 v - o: 64 bits, or 32 for a narrow row, whose product of two 32-bit
// factors the vectoriser takes as one widening multiply.
template <typename X>
RAWRGB_BODY void CalibrateHalf(std::uint16_t* __restrict half, const std::int32_t* __restrict offsets,
                               const std::uint32_t* __restrict gains) {
    for (int p = 0; p < kPairs; ++p) {
        const std::uint16_t v = half[p];
        const X x = 16 * static_cast<X>(v) - static_cast<X>(offsets[p]);
        const X g = static_cast<X>(gains[p]);
        std::int64_t t = (static_cast<std::int64_t>(x) * static_cast<std::int64_t>(g) + (1 << 19)) >> 20;
        t = t < 1 ? 1 : t;
        t = t > 65535 ? 65535 : t;
        half[p] = v == 0 ? 0 : static_cast<std::uint16_t>(t);
    }
}

// The defect sites of the row, after the arithmetic.
RowCounts ClearDefects(MosaicRow& halves, const CalibrationRow& row) {
    RowCounts n;
    for (int i = 0; i < row.defect_count; ++i) {
        const int x = row.defects[i];
        if (x < 2 || x > kSensorWidth - 3) continue;  // the repair's margins
        std::uint16_t& value = halves.at(x & 1)[x >> 1];
        if (value == 0) continue;  // dead: the repair counts it as such
        value = 0;
        ++((x & 1) != 0 ? n.odd : n.even);
    }
    return n;
}

RAWRGB_BODY RowCounts Calibrate(MosaicRow& halves, const CalibrationRow& row) {
    if (row.offsets != nullptr && row.narrow) {
        CalibrateHalf<std::int32_t>(halves.at(0), row.offsets, row.gains);
        CalibrateHalf<std::int32_t>(halves.at(1), row.offsets + kPairs, row.gains + kPairs);
    } else if (row.offsets != nullptr) {
        CalibrateHalf<std::int64_t>(halves.at(0), row.offsets, row.gains);
        CalibrateHalf<std::int64_t>(halves.at(1), row.offsets + kPairs, row.gains + kPairs);
    }
    return ClearDefects(halves, row);
}

}  // namespace

RowCounts CalibrateHalvesPlain(MosaicRow& halves, const CalibrationRow& row) { return Calibrate(halves, row); }

RAWRGB_AVX2 RowCounts CalibrateHalvesAvx2(MosaicRow& halves, const CalibrationRow& row) {
    return Calibrate(halves, row);
}

}  // namespace rawrgb
