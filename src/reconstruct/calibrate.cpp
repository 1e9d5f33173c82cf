#include "reconstruct/calibrate.h"

#include <algorithm>
#include <limits>

#include "reconstruct/mosaic.h"  // RAWRGB_BODY, RAWRGB_AVX2

namespace rawrgb {
namespace {

constexpr int kHalfBlocks = kPairs / kCalibrationBlock;  // 19

// One block of one half: the rule of CalibratedValue, written for the
// vectoriser (no branch: a dead sample's lane is masked to 0 at the end).
// Every site here is held (an exception's deltas are 0, so its lane takes
// the block's bases, which are held values too, and is written over
// after): its offset is narrow, so x = 16 v - o fits 32 bits, and its gain
// at most kGainMost (2^20). Where x <= 0 the rule gives at most 0, so 1;
// else x g + 2^19 < 2^51 is one unsigned widening multiply of 32-bit
// factors, and t = that >> 20 < 2^31 is clamped in 32 bits.
RAWRGB_BODY void CalibrateBlock(std::uint16_t* __restrict half, const std::int16_t* __restrict offset_deltas,
                                const std::int16_t* __restrict gain_deltas, std::int32_t offset_base,
                                std::int32_t gain_base) {
    for (int p = 0; p < kCalibrationBlock; ++p) {
        const std::uint16_t v = half[p];
        const std::int32_t x = 16 * static_cast<std::int32_t>(v) - (offset_base + offset_deltas[p]);
        const std::int32_t positive = x > 0 ? x : 0;
        const std::int32_t g = gain_base + gain_deltas[p];
        // Both factors below 2^31, as signed ones: the vectoriser's one
        // widening multiply of a lane (an unsigned one it takes as three).
        const std::int64_t product = static_cast<std::int64_t>(positive) * static_cast<std::int64_t>(g);
        auto t = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product + (1 << 19)) >> 20);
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

std::uint16_t& AtSlot(MosaicRow& halves, int slot) {
    return slot < kPairs ? halves.at(0)[slot] : halves.at(1)[slot - kPairs];
}

RAWRGB_BODY RowCounts Calibrate(MosaicRow& halves, const CalibrationRow& row) {
    if (row.offsets != nullptr) {
        // The exceptions' readings, before the vector pass writes over them.
        std::uint16_t read[kCalibrationRowValues];
        for (int i = 0; i < row.exception_count; ++i) read[i] = AtSlot(halves, row.exceptions[i].slot);
        for (int q = 0; q < 2; ++q) {
            for (int b = 0; b < kHalfBlocks; ++b) {
                const int at = q * kPairs + b * kCalibrationBlock;
                CalibrateBlock(halves.at(q) + b * kCalibrationBlock, row.deltas + at, row.deltas + kCalibrationRowValues + at,
                               row.offsets[q * kHalfBlocks + b], row.gains[q * kHalfBlocks + b]);
            }
        }
        for (int i = 0; i < row.exception_count; ++i) {
            const CalibrationException& e = row.exceptions[i];
            AtSlot(halves, e.slot) = CalibratedValue(read[i], e.offset, e.gain);
        }
    }
    return ClearDefects(halves, row);
}

// A base for the values of one block that the most of them are within
// 16 bits of: the middle of their range where it spans at most 65535, else
// their median (the lower middle one). `values` are the eligible sites'
// (count > 0), reordered here.
std::int64_t BaseOf(std::int64_t* values, int count) {
    const auto [least, most] = std::minmax_element(values, values + count);
    if (*most - *least <= 65535) return *least + (*most - *least + 1) / 2;
    std::nth_element(values, values + (count - 1) / 2, values + count);
    return values[(count - 1) / 2];
}

bool Fits16(std::int64_t delta) { return delta >= -32768 && delta <= 32767; }

constexpr std::uint32_t kGainMost = 1u << 20;

bool Eligible(std::int32_t offset, std::uint32_t gain) {
    return offset >= kNarrowLeast && offset <= kNarrowMost && gain <= kGainMost;
}

// One block whose sites are not all eligible or whose offsets or gains span
// more than 16 bits: the bases from the eligible sites, and the sites that
// do not fit them listed.
int MakeMixedBlock(const std::int32_t* offsets, const std::uint32_t* gains, int first, std::int32_t& offset_base,
                   std::int32_t& gain_base, std::int16_t* deltas, CalibrationException* exceptions) {
    std::int64_t o[kCalibrationBlock], g[kCalibrationBlock];
    int eligible = 0;
    for (int s = first; s < first + kCalibrationBlock; ++s) {
        if (Eligible(offsets[s], gains[s])) {
            o[eligible] = offsets[s];
            g[eligible] = gains[s];
            ++eligible;
        }
    }
    const std::int64_t ob = eligible > 0 ? BaseOf(o, eligible) : 0;
    const std::int64_t gb = eligible > 0 ? BaseOf(g, eligible) : 65536;
    offset_base = static_cast<std::int32_t>(ob);
    gain_base = static_cast<std::int32_t>(gb);
    int count = 0;
    for (int s = first; s < first + kCalibrationBlock; ++s) {
        const std::int64_t od = std::int64_t{offsets[s]} - ob, gd = std::int64_t{gains[s]} - gb;
        const bool held = Eligible(offsets[s], gains[s]) && Fits16(od) && Fits16(gd);
        deltas[s] = held ? static_cast<std::int16_t>(od) : 0;
        deltas[kCalibrationRowValues + s] = held ? static_cast<std::int16_t>(gd) : 0;
        if (held) continue;
        if (exceptions != nullptr) exceptions[count] = {offsets[s], gains[s], static_cast<std::uint16_t>(s)};
        ++count;
    }
    return count;
}

}  // namespace

int MakeCalibrationRow(const std::int32_t* offsets, const std::uint32_t* gains, std::int32_t* offset_bases,
                       std::int32_t* gain_bases, std::int16_t* deltas, CalibrationException* exceptions) {
    int count = 0;
    for (int block = 0; block < kCalibrationRowBlocks; ++block) {
        const int first = block * kCalibrationBlock;
        // The common block: every site eligible and each range within 16
        // bits, so every site is held, with the bases the mixed block's rule
        // gives it.
        std::int32_t o_least = offsets[first], o_most = offsets[first];
        std::uint32_t g_least = gains[first], g_most = gains[first];
        for (int s = first; s < first + kCalibrationBlock; ++s) {
            o_least = std::min(o_least, offsets[s]), o_most = std::max(o_most, offsets[s]);
            g_least = std::min(g_least, gains[s]), g_most = std::max(g_most, gains[s]);
        }
        const bool common = o_least >= kNarrowLeast && o_most <= kNarrowMost && g_most <= kGainMost &&
                            std::int64_t{o_most} - o_least <= 65535 && g_most - g_least <= 65535;
        if (!common) {
            count += MakeMixedBlock(offsets, gains, first, offset_bases[block], gain_bases[block], deltas,
                                    exceptions != nullptr ? exceptions + count : nullptr);
            continue;
        }
        const auto ob = static_cast<std::int32_t>(o_least + (std::int64_t{o_most} - o_least + 1) / 2);
        const auto gb = static_cast<std::int32_t>(g_least + (g_most - g_least + 1) / 2);
        offset_bases[block] = ob;
        gain_bases[block] = gb;
        for (int s = first; s < first + kCalibrationBlock; ++s) {
            deltas[s] = static_cast<std::int16_t>(offsets[s] - ob);
            deltas[kCalibrationRowValues + s] = static_cast<std::int16_t>(static_cast<std::int32_t>(gains[s]) - gb);
        }
    }
    return count;
}

RowCounts CalibrateHalvesPlain(MosaicRow& halves, const CalibrationRow& row) { return Calibrate(halves, row); }

RAWRGB_AVX2 RowCounts CalibrateHalvesAvx2(MosaicRow& halves, const CalibrationRow& row) {
    return Calibrate(halves, row);
}

}  // namespace rawrgb
