// The mosaic every method reads: rows unpacked into their halves, repaired
// there (reconstruct_test.cpp), their margins mirrored, and back in column
// order for the samples as read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "raw/unpack.h"
#include "reconstruct/mosaic.h"
#include "reference.h"
#include "stages.h"

namespace rawrgb {
namespace {

// Random bytes, unpacked into halves that held junk: each column where its
// half says, every value written, the margins not.
TEST(Mosaic, UnpackingPutsEachColumnInItsHalf) {
    std::mt19937 rng(11);
    struct Bytes {
        PackedRow row;
    };
    std::vector<Bytes> rows(4);
    for (auto& bytes : rows) {
        for (auto& b : bytes.row) b = static_cast<std::uint8_t>(rng());
    }
    for (const auto& table : test::Tables()) {
        for (const auto& [row] : rows) {
            MosaicRow halves;
            std::memset(&halves, 0xA5, sizeof halves);
            table.kernels->unpack(row, halves);
            for (int c = 0; c < kSensorWidth; ++c) {
                ASSERT_EQ(halves.at(c & 1)[c / 2], test::ReferenceSample(row, c)) << table.name << " column " << c;
            }
            for (int q = 0; q < 2; ++q) {
                for (int k = 1; k <= kHalfMargin; ++k) {
                    ASSERT_EQ(halves.at(q)[-k], 0xA5A5) << table.name << " margin written";
                    ASSERT_EQ(halves.at(q)[kPairs - 1 + k], 0xA5A5) << table.name << " margin written";
                }
            }
        }
    }
}

// The four sites of a cell (R G / G B), each a value of its own, go to the
// halves of their rows: a swap of the halves or of the rows shows at once.
TEST(Mosaic, FourSitesOfACellKeepTheirPlaces) {
    const test::MosaicImage m = test::Image(2, [](int r, int c) { return std::uint16_t(64 * (1 + 2 * r + c % 2)); });
    std::vector<std::uint16_t> row(kSensorWidth);
    for (int r = 0; r < 2; ++r) {
        MosaicRow halves;
        test::Split(&m.samples[static_cast<std::size_t>(r) * kSensorWidth], halves);
        JoinHalves(halves, *reinterpret_cast<SampleRow*>(row.data()));
        for (int c = 0; c < kSensorWidth; ++c) ASSERT_EQ(row[c], 64 * (1 + 2 * r + c % 2)) << r << "," << c;
        EXPECT_EQ(halves.at(0)[7], 64 * (1 + 2 * r));
        EXPECT_EQ(halves.at(1)[7], 64 * (2 + 2 * r));
    }
}

// The margins mirror the row about its first and last column, 16 sites on
// each side; the row itself is left as it was.
TEST(Mosaic, MarginsMirrorTheRow) {
    const test::MosaicImage m = test::RandomImage(1, 12);
    MosaicRow halves;
    test::Split(m.samples.data(), halves);
    MirrorMargins(halves);
    for (int c = -2 * kHalfMargin; c < kSensorWidth + 2 * kHalfMargin; ++c) {
        // Column c lies in half c & 1 at pair floor(c / 2).
        const int q = c & 1, p = (c - q) / 2;
        ASSERT_EQ(halves.at(q)[p], m(0, c)) << "column " << c;
    }
}

}  // namespace
}  // namespace rawrgb
