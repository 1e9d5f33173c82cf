#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/pack.h"
#include "raw/unpack.h"
#include "reference.h"
#include "stages.h"
#include "support.h"

namespace rawrgb {
namespace {

using test::Zeroed;

// One kernel table's unpacking, over the whole readout.
struct Path {
    std::string name;
    const Kernels* kernels;
    void unpack(const PackedReadout& bytes, SamplePlane& plane) const { test::UnpackAll(*kernels, bytes, plane); }
};

// Every code path this processor can run, and the one the converter picks.
std::vector<Path> Paths() {
    std::vector<Path> paths;
    for (const auto& t : test::Tables()) paths.push_back({t.name, t.kernels});
    return paths;
}
using Group = std::array<std::uint8_t, kGroupBytes>;
using Samples = std::array<std::uint16_t, kGroupSamples>;

// One row as a table unpacks it, in column order, into halves that held
// junk.
void UnpackRow(const Path& path, const PackedRow& packed, SampleRow& samples) {
    MosaicRow halves;
    std::memset(&halves, 0x5A, sizeof halves);
    path.kernels->unpack(packed, halves);
    JoinHalves(halves, samples);
}

// The samples of one group placed at group g of an otherwise zero row.
Samples UnpackOneGroup(const Path& path, const Group& group, int g) {
    PackedRow packed{};
    std::memcpy(&packed[g * kGroupBytes], group.data(), kGroupBytes);
    SampleRow row;
    UnpackRow(path, packed, row);
    Samples s;
    std::memcpy(s.data(), &row[g * kGroupSamples], sizeof s);
    return s;
}

struct GroupCase {
    const char* what;
    Group bytes;
    Samples plane;
};

TEST(Unpack, GroupsDecodeToTheirSamples) {
    const GroupCase cases[] = {
        {"bytes 00..09", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
         {256, 0, 12288, 33088, 1024, 7168, 24704, 16896}},
        {"readings 1..8", {0x40, 0x00, 0x0C, 0x20, 0x01, 0x04, 0x60, 0x40, 0x08, 0x1C},
         {64, 128, 192, 256, 320, 384, 448, 512}},
        {"alternate extremes", {0xC0, 0xFF, 0xFC, 0x0F, 0xFF, 0x00, 0x0F, 0xC0, 0x00, 0xFC},
         {65472, 0, 65472, 0, 65472, 0, 65472, 0}},
        // Single bits: each shows which byte carries which bits of which sample.
        {"B1 msb is sample 0 msb", {0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, {32768, 0, 0, 0, 0, 0, 0, 0}},
        {"B0 bit 6 is sample 0 lsb", {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {64, 0, 0, 0, 0, 0, 0, 0}},
        {"B0 bit 7", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {128, 0, 0, 0, 0, 0, 0, 0}},
        {"B0 bit 5 is sample 1 msb", {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 32768, 0, 0, 0, 0, 0, 0}},
        {"B3 bit 4 is sample 1 lsb", {0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0}, {0, 64, 0, 0, 0, 0, 0, 0}},
        {"B2 bit 2 is sample 2 lsb", {0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 64, 0, 0, 0, 0, 0}},
        {"B5 bit 0 is sample 3 lsb", {0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, {0, 0, 0, 64, 0, 0, 0, 0}},
        {"B4 msb is sample 4 msb", {0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 32768, 0, 0, 0}},
        {"B6 bit 4 is sample 5 lsb", {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, {0, 0, 0, 0, 0, 64, 0, 0}},
        {"B9 bit 2 is sample 6 lsb", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04}, {0, 0, 0, 0, 0, 0, 64, 0}},
        {"B8 bit 0 is sample 7 lsb", {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, {0, 0, 0, 0, 0, 0, 0, 64}},
        {"B9 bit 1 is sample 7 msb", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, {0, 0, 0, 0, 0, 0, 0, 32768}},
    };
    for (const auto& path : Paths()) {
        for (const auto& c : cases) {
            // At the start of a row, in the middle, and at its end, where
            // the vector paths finish each row one group at a time.
            for (const int g : {0, 201, kRowGroups - 3, kRowGroups - 2, kRowGroups - 1}) {
                EXPECT_EQ(UnpackOneGroup(path, c.bytes, g), c.plane)
                    << path.name << ": " << c.what << " at group " << g;
            }
        }
    }
}

TEST(Unpack, UniformBytesGiveUniformRows) {
    const std::pair<std::uint8_t, std::uint16_t> cases[] = {
        {0x00, 0}, {0xFF, 65472}, {0x55, 21824}, {0xAA, 43648}};
    for (const auto& path : Paths()) {
        for (auto [byte, sample] : cases) {
            PackedRow packed;
            std::memset(packed, byte, sizeof packed);
            SampleRow row;  // every sample must be written over the halves' junk
            UnpackRow(path, packed, row);
            for (auto s : row) ASSERT_EQ(s, sample) << path.name << ": byte " << int(byte);
        }
    }
}

TEST(Unpack, RowsFollowEachOtherWithNoGap) {
    // The last group of row 0 and the first of row 1 are neighbours in the file.
    auto bytes = Zeroed<PackedReadout>();
    auto* flat = &bytes->rows[0][0];
    flat[kPackedRowBytes - 1] = 0x03;  // B9 of row 0's last group: sample 7's top bits
    flat[kPackedRowBytes + 1] = 0x80;  // B1 of row 1's first group: sample 0's msb
    auto plane = Zeroed<SamplePlane>();
    for (const auto& path : Paths()) {
        path.unpack(*bytes, *plane);
        EXPECT_EQ(plane->rows[0][kSensorWidth - 1], 768u << 6) << path.name;
        EXPECT_EQ(plane->rows[1][0], 32768) << path.name;
        EXPECT_EQ(plane->rows[0][kSensorWidth - 2], 0) << path.name;
        EXPECT_EQ(plane->rows[1][1], 0) << path.name;
    }
}

TEST(Unpack, PackIsItsExactInverse) {
    // Group k of the readout holds reading (k + 128 i) mod 1024 at position i,
    // so every reading appears at every position of a group, next to
    // different readings; the rest of the plane is random.
    auto plane = test::RandomPlane(7, 50);
    auto* flat = &plane->rows[0][0];
    for (int k = 0; k < 1024; ++k) {
        for (int i = 0; i < kGroupSamples; ++i) {
            flat[k * kGroupSamples + i] = static_cast<std::uint16_t>(((k + 128 * i) % 1024) << 6);
        }
    }
    auto bytes = Zeroed<PackedReadout>();
    PackSamples(*plane, *bytes);
    auto back = Zeroed<SamplePlane>();
    auto random = Zeroed<PackedReadout>();
    std::mt19937 rng(3);
    for (auto& row : random->rows) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
    }
    for (const auto& path : Paths()) {
        path.unpack(*bytes, *back);
        EXPECT_EQ(std::memcmp(plane.get(), back.get(), sizeof *plane), 0) << path.name;

        // And the other way round, from random bytes.
        path.unpack(*random, *back);
        auto repacked = Zeroed<PackedReadout>();
        PackSamples(*back, *repacked);
        EXPECT_EQ(std::memcmp(random.get(), repacked.get(), sizeof *random), 0) << path.name;
    }
}

// Random bytes, decoded bit by bit from the format's definition.
TEST(Unpack, MatchesTheReferenceOnRandomBytes) {
    auto bytes = Zeroed<PackedReadout>();
    std::mt19937 rng(17);
    for (auto& row : bytes->rows) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
    }
    auto expected = Zeroed<SamplePlane>();
    test::ReferenceUnpack(*bytes, *expected);
    auto plane = Zeroed<SamplePlane>();
    for (const auto& path : Paths()) {
        path.unpack(*bytes, *plane);
        EXPECT_EQ(std::memcmp(plane.get(), expected.get(), sizeof *plane), 0) << path.name;
    }
}

}  // namespace
}  // namespace rawrgb
