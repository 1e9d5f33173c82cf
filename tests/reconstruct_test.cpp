// Each row kernel of every table against the plain per-pixel reference, on a
// few rows of the sensor's width: repair, bilinear, gradient, directional,
// half size, gains and the grey world.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pipeline/demosaic.h"
#include "reconstruct/calibrate.h"
#include "reconstruct/means.h"
#include "reference.h"
#include "stages.h"

namespace rawrgb {
namespace {

using test::MosaicImage;
using test::OwnChannel;
using test::Rgb;

Rgb At(const Pixel* row, int c) { return {row[c][0], row[c][1], row[c][2]}; }

// A row a kernel writes, as a vector holds it.
template <class R>
struct Out {
    R row;
};

// Rows of samples in which about one in `dead_every` is 0, with runs of
// zeros of every length where `dead_every` is small.
MosaicImage DeadImage(int height, std::uint32_t seed, int dead_every) {
    std::mt19937 rng(seed);
    return test::Image(height, [&](int, int) -> std::uint16_t {
        if (rng() % dead_every == 0) return 0;
        return static_cast<std::uint16_t>(rng() % 2 ? (rng() % 1024) << 6 : rng() % 65536);
    });
}

// Repairs row r of `m` with a table's kernel, and checks the values, the
// counts and the margins against the reference.
void ExpectRepairedAsTheReference(const test::Table& table, MosaicImage m, int r) {
    SCOPED_TRACE(table.name + ", row " + std::to_string(r));
    MosaicRow halves;
    test::Split(m.row(r), halves);
    const MosaicRow before = halves;
    const RowCounts n = table.kernels->repair(halves);
    test::Counts want{};
    test::ReferenceRepairRow(m.row(r), r, want);
    EXPECT_EQ(n.even, want[OwnChannel(r, 0)]);
    EXPECT_EQ(n.odd, want[OwnChannel(r, 1)]);
    for (int c = 0; c < kSensorWidth; ++c) ASSERT_EQ(halves.at(c & 1)[c / 2], m.at(r, c)) << "column " << c;
    for (int q = 0; q < 2; ++q) {
        for (int k = 1; k <= kHalfMargin; ++k) {
            ASSERT_EQ(halves.at(q)[-k], before.at(q)[-k]) << "margin written";
            ASSERT_EQ(halves.at(q)[kPairs - 1 + k], before.at(q)[kPairs - 1 + k]) << "margin written";
        }
    }
}

TEST(Repair, MatchesTheReferenceOnGeneratedRows) {
    struct Case {
        const char* what;
        MosaicImage m;
    };
    const Case cases[] = {
        {"sparse dead samples", DeadImage(4, 1, 1000)},
        {"dense dead samples, long runs", DeadImage(4, 2, 2)},
        {"one in five dead", DeadImage(4, 3, 5)},
        {"all zero", test::Image(2, [](int, int) { return std::uint16_t{0}; })},
        {"all at the largest reading", test::Image(2, [](int, int) { return std::uint16_t{65472}; })},
        {"dead row ends and every seventh", test::Image(4, [](int r, int c) {
             return std::uint16_t(c < 40 || c >= kSensorWidth - 40 || (r + c) % 7 == 0 ? 0 : 64 * (c % 1024));
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& table : test::Tables()) {
            for (int r = 0; r < c.m.height; ++r) ExpectRepairedAsTheReference(table, c.m, r);
        }
    }
}

TEST(Repair, AllZeroCountsEveryTestedSite) {
    std::vector<std::uint16_t> zeros(kSensorWidth, 0);
    for (const auto& table : test::Tables()) {
        MosaicRow halves;
        test::Split(zeros.data(), halves);
        const RowCounts n = table.kernels->repair(halves);
        EXPECT_EQ(n.even, 1670) << table.name;  // columns 2 to 3340
        EXPECT_EQ(n.odd, 1670) << table.name;   // columns 3 to 3341
    }
}

// Small cases on a row of live samples (640 everywhere), each with the
// values it sets and the counts it must give, on a red and a blue row.
TEST(Repair, RowCases) {
    struct Site {
        int c;
        std::uint16_t before, after;
    };
    const int last = kSensorWidth - 1;
    struct Case {
        const char* what;
        std::vector<Site> sites;
        int even, odd;
    };
    const Case cases[] = {
        {"no dead sample", {}, 0, 0},
        {"a run decays from the left and climbs to its right end",
         {{8, 640, 640}, {10, 0, 320}, {12, 0, 160}, {14, 0, 560}, {16, 960, 960}}, 3, 0},
        {"a dead row end stays and enters as 0", {{0, 0, 0}, {2, 0, 320}, {4, 640, 640}}, 1, 0},
        {"no column at either end is repaired", {{0, 0, 0}, {1, 0, 0}, {last - 1, 0, 0}, {last, 0, 0}}, 0, 0},
        {"the columns next to the ends are",
         {{3, 0, 320}, {1, 0, 0}, {5, 640, 640}, {last - 2, 0, 320}, {last, 0, 0}}, 0, 2},
        {"dead between dead neighbours stays 0 and counts", {{0, 0, 0}, {2, 0, 0}, {4, 0, 320}}, 2, 0},
        {"largest neighbours don't overflow", {{98, 65472, 65472}, {100, 0, 65472}, {102, 65472, 65472}}, 1, 0},
        {"means round down and needn't be multiples of 64",
         {{41, 64, 64}, {43, 0, 96}, {45, 128, 128}, {40, 1, 1}, {42, 0, 32}, {44, 64, 64}}, 1, 1},
        {"dead samples on both sides of a vector block's end", {{30, 0, 320}, {32, 0, 480}, {33, 0, 640}}, 2, 1},
    };
    for (const auto& table : test::Tables()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(table.name + ": " + c.what);
            std::vector<std::uint16_t> row(kSensorWidth, 640), want(kSensorWidth, 640);
            for (const auto& s : c.sites) row[s.c] = s.before, want[s.c] = s.after;
            MosaicRow halves;
            test::Split(row.data(), halves);
            const RowCounts n = table.kernels->repair(halves);
            EXPECT_EQ(n.even, c.even);
            EXPECT_EQ(n.odd, c.odd);
            for (int col = 0; col < kSensorWidth; ++col) ASSERT_EQ(halves.at(col & 1)[col / 2], want[col]) << col;
        }
    }
}

// ---- Calibration ----

using test::ReferenceCalibrated;

// A row of sites in column order and its tables, as the test builds them.
struct CalibrationCase {
    const char* what;
    std::vector<std::uint16_t> v;  // the samples, 3344
    std::vector<std::int32_t> o;   // column order
    std::vector<std::uint32_t> g;
    std::vector<std::uint16_t> defects;
    bool tables = true;
    int exceptions = -1;  // how many sites the compact tables must list whole, where the case says
};

// Calibrates the case's row with a table's kernel and checks every value,
// the margins and the counts against the reference.
void ExpectCalibratedAsTheReference(const test::Table& table, const CalibrationCase& c) {
    SCOPED_TRACE(table.name + ": " + c.what);
    // The tables laid out as the halves, then made compact.
    std::vector<std::int32_t> o(kSensorWidth);
    std::vector<std::uint32_t> g(kSensorWidth);
    for (int x = 0; x < kSensorWidth; ++x) {
        o[(x & 1) * kPairs + x / 2] = c.o[x];
        g[(x & 1) * kPairs + x / 2] = c.g[x];
    }
    std::vector<std::int32_t> offset_bases(kCalibrationRowBlocks), gain_bases(kCalibrationRowBlocks);
    std::vector<std::int16_t> deltas(2 * kSensorWidth);
    std::vector<CalibrationException> exceptions(kSensorWidth);
    const int listed = MakeCalibrationRow(o.data(), g.data(), offset_bases.data(), gain_bases.data(), deltas.data(),
                                          exceptions.data());
    EXPECT_EQ(MakeCalibrationRow(o.data(), g.data(), offset_bases.data(), gain_bases.data(), deltas.data(), nullptr),
              listed)
        << "counted as listed";
    if (c.exceptions >= 0) {
        EXPECT_EQ(listed, c.exceptions);
    }
    CalibrationRow row;
    if (c.tables) {
        row.offsets = offset_bases.data(), row.gains = gain_bases.data(), row.deltas = deltas.data();
        row.exceptions = exceptions.data(), row.exception_count = listed;
    }
    row.defects = c.defects.data();
    row.defect_count = static_cast<int>(c.defects.size());
    MosaicRow halves;
    std::memset(&halves, 0xA5, sizeof halves);  // margins of junk, to be left alone
    test::Split(c.v.data(), halves);
    const MosaicRow before = halves;
    const RowCounts n = table.kernels->calibrate(halves, row);

    std::vector<std::uint16_t> want(kSensorWidth);
    for (int x = 0; x < kSensorWidth; ++x) want[x] = c.tables ? ReferenceCalibrated(c.v[x], c.o[x], c.g[x]) : c.v[x];
    RowCounts want_n;
    for (const int x : c.defects) {
        if (x < 2 || x > kSensorWidth - 3 || want[x] == 0) continue;
        want[x] = 0;
        ++(x % 2 != 0 ? want_n.odd : want_n.even);
    }
    EXPECT_EQ(n.even, want_n.even);
    EXPECT_EQ(n.odd, want_n.odd);
    for (int x = 0; x < kSensorWidth; ++x) ASSERT_EQ(halves.at(x & 1)[x / 2], want[x]) << "column " << x;
    for (int q = 0; q < 2; ++q) {
        for (int k = 1; k <= kHalfMargin; ++k) {
            ASSERT_EQ(halves.at(q)[-k], before.at(q)[-k]) << "margin written";
            ASSERT_EQ(halves.at(q)[kPairs - 1 + k], before.at(q)[kPairs - 1 + k]) << "margin written";
        }
    }
}

// A case of live samples (640), no offset and unit gain, with `sites` set:
// column, sample, offset, gain.
struct CalibrationSite {
    int x;
    std::uint16_t v;
    std::int32_t o;
    std::uint32_t g;
};
CalibrationCase SitesCase(const char* what, std::vector<CalibrationSite> sites, std::vector<std::uint16_t> defects,
                          bool tables = true, int exceptions = -1) {
    CalibrationCase c{what, std::vector<std::uint16_t>(kSensorWidth, 640), std::vector<std::int32_t>(kSensorWidth, 0),
                      std::vector<std::uint32_t>(kSensorWidth, 65536), std::move(defects), tables, exceptions};
    for (const auto& s : sites) c.v[s.x] = s.v, c.o[s.x] = s.o, c.g[s.x] = s.g;
    return c;
}

// Rows of random samples (some dead), offsets (some above the sample, some
// negative) and gains (from 0 to 2^19), with random defects.
CalibrationCase RandomCase(const char* what, std::uint32_t seed, int defects) {
    std::mt19937 rng(seed);
    CalibrationCase c{what, {}, {}, {}, {}};
    for (int x = 0; x < kSensorWidth; ++x) {
        c.v.push_back(static_cast<std::uint16_t>(rng() % 8 == 0 ? 0 : (rng() % 1024) << 6));
        c.o.push_back(static_cast<std::int32_t>(rng() % 4 == 0 ? static_cast<std::int32_t>(rng()) : static_cast<std::int32_t>(rng() % 40000) - 10000));
        c.g.push_back(rng() % 4 == 0 ? rng() % (1u << 19) + 1 : 40000 + rng() % 60000);
    }
    for (int i = 0; i < defects; ++i) c.defects.push_back(static_cast<std::uint16_t>(rng() % kSensorWidth));
    std::sort(c.defects.begin(), c.defects.end());
    c.defects.erase(std::unique(c.defects.begin(), c.defects.end()), c.defects.end());
    return c;
}

// Random rows whose offsets all fit a narrow row, the ends included.
CalibrationCase NarrowRandomCase(const char* what, std::uint32_t seed) {
    CalibrationCase c = RandomCase(what, seed, 200);
    std::mt19937 rng(seed);
    for (auto& o : c.o) {
        const std::uint32_t pick = rng() % 8;
        o = pick == 0 ? kNarrowLeast : pick == 1 ? kNarrowMost : std::clamp(o, kNarrowLeast, kNarrowMost);
    }
    return c;
}

// A row whose every offset lies outside the narrow range, the ends
// included: every site is an exception.
CalibrationCase EveryExceptionCase(const char* what, std::uint32_t seed) {
    CalibrationCase c = RandomCase(what, seed, 300);
    std::mt19937 rng(seed);
    const std::int32_t ends[] = {kNarrowMost + 1, kNarrowLeast - 1, INT32_MIN, INT32_MAX};
    for (auto& o : c.o) {
        const std::uint32_t pick = rng() % 8;
        o = pick < 4 ? ends[pick]
                     : (pick % 2 == 0 ? kNarrowMost + 1 + static_cast<std::int32_t>(rng() % 1000000000u)
                                      : kNarrowLeast - 1 - static_cast<std::int32_t>(rng() % 1000000u));
    }
    c.exceptions = kSensorWidth;
    return c;
}

// Offsets one past the narrow ends and at the ends of int32, with the gains
// at the ends of the rule (0, below and at 64, GainOf's largest, 2^31 - 1),
// on the lowest and highest readings: all exceptions.
CalibrationCase ClampsCase(const char* what) {
    std::vector<CalibrationSite> sites;
    int x = 600;
    for (const std::int32_t o : {kNarrowMost + 1, kNarrowLeast - 1, INT32_MIN, INT32_MAX}) {
        for (const std::uint32_t g : {0u, 1u, 63u, 64u, 524288u, 2147483647u}) {
            for (const std::uint16_t v : {std::uint16_t{64}, std::uint16_t{65472}}) sites.push_back({x++, v, o, g});
        }
    }
    return SitesCase(what, sites, {}, true, static_cast<int>(sites.size()));
}

// Gains at and near 2^20, the most a held site has (GainOf's most is
// 2^19), offsets at the narrow low end (the largest products): held, no
// exception; and gains just above it, all exceptions.
CalibrationCase GainsAtTheHeldEndCase(const char* what, bool above) {
    CalibrationCase c = RandomCase(what, 6, 0);
    for (int x = 0; x < kSensorWidth; ++x) {
        c.g[x] = above ? (1u << 20) + 1 + c.g[x] % 60000 : (1u << 20) - static_cast<std::uint32_t>(c.g[x] % 60000);
        c.o[x] = x % 3 == 0 ? kNarrowLeast + static_cast<std::int32_t>(c.o[x] & 0x7fff) : kNarrowLeast;
    }
    c.exceptions = above ? kSensorWidth : 0;
    return c;
}

TEST(Calibrate, MatchesTheReference) {
    const int last = kSensorWidth - 1;
    const CalibrationCase cases[] = {
        SitesCase("nothing to do", {}, {}),
        SitesCase("dead stays 0, whatever the tables", {{10, 0, -5000, 90000}, {11, 0, 0, 65536}}, {}),
        SitesCase("an offset above the sample clamps to 1, not 0", {{20, 64, 100000, 65536}, {21, 640, 10241, 65536}}, {}),
        SitesCase("a negative numerator rounds down, then clamps", {{30, 64, 1025, 65536}, {31, 640, 20000, 3}}, {}),
        SitesCase("a gain of 0 gives 1", {{40, 65472, 0, 0}}, {}),
        SitesCase("clamp high", {{50, 65472, -1000000, 524288}, {51, 65472, 0, 70000}, {52, 64, INT32_MIN, 524288}}, {}),
        SitesCase("rounding half up at 2^19", {{60, 64, 1016, 65536}, {61, 64, 1008, 65536}, {62, 128, 0, 98304}}, {}),
        SitesCase("a negative offset adds", {{70, 640, -1600, 65536}}, {}),
        SitesCase("defects cleared and counted by parity", {}, {100, 101, 103, 2000}),
        SitesCase("a defect that reads 0 is dead only", {{200, 0, 0, 65536}, {201, 0, 5, 5}}, {200, 201, 202}),
        SitesCase("defects at the margins keep their values", {{0, 640, 64, 65536}, {last, 640, 64, 65536}},
                  {0, 1, 2, 3, static_cast<std::uint16_t>(last - 3), static_cast<std::uint16_t>(last - 2),
                   static_cast<std::uint16_t>(last - 1), static_cast<std::uint16_t>(last)}),
        SitesCase("a defect whose calibrated value is clamped still counts", {{300, 64, 1 << 30, 65536}}, {300}),
        SitesCase("defects alone, no tables", {{400, 0, 0, 0}, {402, 1234, 0, 0}}, {400, 402, 3341}, false),
        RandomCase("random rows", 1, 0),
        RandomCase("random rows with defects", 2, 300),
        RandomCase("random rows, dense defects", 3, 3000),
        SitesCase("offsets at the narrow ends",
                  {{500, 64, kNarrowMost, 524288}, {501, 65472, kNarrowMost, 524288}, {502, 64, kNarrowLeast, 1},
                   {503, 65472, kNarrowLeast, 1}, {504, 64, kNarrowLeast, 31}, {505, 65472, kNarrowLeast, 32},
                   {506, 64, kNarrowLeast, 64}, {507, 128, kNarrowLeast, 0}},
                  {}),
        NarrowRandomCase("random narrow rows", 4),
        // The compact tables' exceptions: sites listed whole, taken after
        // the vector pass.
        EveryExceptionCase("every site an exception", 5),
        SitesCase("exceptions at the first and last columns, with defects there",
                  {{0, 640, 2000000000, 65536}, {1, 640, -2000000000, 524288}, {2, 640, INT32_MIN, 65536},
                   {kSensorWidth - 3, 640, INT32_MAX, 1}, {kSensorWidth - 2, 65472, kNarrowLeast - 1, 524288},
                   {kSensorWidth - 1, 64, kNarrowMost + 1, 524288}},
                  {0, 1, 2, 3, static_cast<std::uint16_t>(last - 2), static_cast<std::uint16_t>(last - 1),
                   static_cast<std::uint16_t>(last)},
                  true, 6),
        SitesCase("deltas at the ends of 16 bits are held",
                  {{10, 64, 65535, 65536}, {200, 65472, -65535, 65536}, {11, 640, 0, 131071}, {529, 640, 0, 1}}, {},
                  true, 0),
        SitesCase("deltas one past the ends of 16 bits are listed",
                  {{10, 64, 65536, 65536}, {200, 65472, -65536, 65536}, {11, 640, 0, 131072}, {529, 640, 0, 0}}, {},
                  true, 4),
        SitesCase("a dead exception stays 0, a live one on a defect is cleared",
                  {{700, 0, 2000000000, 524288}, {702, 640, INT32_MIN, 524288}, {704, 0, INT32_MAX, 0}}, {702, 704},
                  true, 3),
        ClampsCase("offsets one past the narrow ends and at the int32 ends, every gain end"),
        GainsAtTheHeldEndCase("gains up to 2^20 with the least offsets, in the vector pass", false),
        GainsAtTheHeldEndCase("gains just above 2^20, exceptions", true),
    };
    for (const auto& table : test::Tables()) {
        for (const auto& c : cases) ExpectCalibratedAsTheReference(table, c);
    }
}

// A few values worked out by hand from the rule, to pin the reference
// itself: (16 v - o) g / 2^20, rounded half up.
TEST(Calibrate, ReferenceOnValuesWorkedByHand) {
    const struct {
        std::uint16_t v;
        std::int32_t o;
        std::uint32_t g;
        std::uint16_t want;
    } cases[] = {
        {640, 0, 65536, 640},         // no dark, unit flat: unchanged
        {640, 1600, 65536, 540},      // a dark of 100 taken out
        {640, 1608, 65536, 540},      // 539.5 rounds up
        {640, 1609, 65536, 539},      // 539.4375 rounds down
        {640, 0, 131072, 1280},       // a flat of 0.5 doubles
        {640, 10240, 65536, 1},       // 0 is clamped to 1
        {640, 20000, 65536, 1},       // so is a negative value
        {65472, 0, 524288, 65535},    // and a large one to 65535
        {0, -100000, 524288, 0},      // a dead sample stays 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReferenceCalibrated(c.v, c.o, c.g), c.want) << c.v << " " << c.o << " " << c.g;
        EXPECT_EQ(CalibratedValue(c.v, c.o, c.g), c.want) << c.v << " " << c.o << " " << c.g;
    }
}

TEST(Means, NarrowMeansAreTheMeans) {
    std::mt19937 rng(7);
    const std::uint16_t corners[] = {0, 1, 2, 3, 32767, 32768, 65471, 65472, 65534, 65535};
    for (int i = 0; i < 2000000; ++i) {
        std::uint16_t v[4];
        for (auto& x : v) x = i < 10000 ? corners[rng() % std::size(corners)] : static_cast<std::uint16_t>(rng());
        ASSERT_EQ(MeanOf2Narrow(v[0], v[1]), MeanOf2(v[0], v[1])) << v[0] << " " << v[1];
        ASSERT_EQ(MeanOf4Narrow(v[0], v[1], v[2], v[3]), MeanOf4(v[0], v[1], v[2], v[3]))
            << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    }
}

// Bilinear's rows of a mosaic image: the first and last by the edge
// kernels, the others by the row kernels, from halves whose margins hold
// junk that no result may take in.
std::vector<Out<PixelRow>> BilinearRows(const Kernels& k, const MosaicImage& m) {
    std::vector<MosaicRow> halves(static_cast<std::size_t>(m.height));
    for (int r = 0; r < m.height; ++r) test::Split(&m.samples[static_cast<std::size_t>(r) * kSensorWidth], halves[r]);
    std::vector<Out<PixelRow>> out(static_cast<std::size_t>(m.height));
    for (int r = 0; r < m.height; ++r) {
        std::memset(out[r].row, 0x5A, sizeof out[r].row);
        if (r == 0 || r == m.height - 1) {
            k.bilinear.edge[r & 1](halves[r], out[r].row);
        } else {
            k.bilinear.row[r & 1](halves[r - 1], halves[r], halves[r + 1], out[r].row);
        }
    }
    return out;
}

TEST(Bilinear, MatchesTheReference) {
    struct Case {
        const char* what;
        MosaicImage m;
    };
    const Case cases[] = {
        {"random, the ends of the range", test::RandomImage(8, 4)},
        {"all at 65535: four-value sums don't wrap", test::Image(4, [](int, int) { return std::uint16_t{65535}; })},
        {"uniform stays uniform", test::Image(4, [](int, int) { return std::uint16_t{33088}; })},
        {"cell of four values",
         test::Image(6, [](int r, int c) { return std::uint16_t(64 * (1 + r % 2 * 2 + c % 2)); })},
    };
    for (const auto& c : cases) {
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + c.what);
            const auto out = BilinearRows(*table.kernels, c.m);
            for (int r = 0; r < c.m.height; ++r) {
                for (int col = 0; col < kSensorWidth; ++col) {
                    ASSERT_EQ(At(out[r].row, col), test::ReferenceBilinear(c.m, r, col)) << r << "," << col;
                }
            }
        }
    }
}

// One bright sample on a dark image, and the pixels it must reach: values
// worked out by hand, which check the reference too.
TEST(Bilinear, OneSampleSpreadsOverItsNeighboursOnly) {
    struct Spot {
        int r, c, ch;
        std::uint16_t v;
    };
    struct Case {
        const char* what;
        Spot sample;
        std::vector<Spot> reached;  // every other channel of the image is 0
    };
    const Case cases[] = {
        {"R site", {4, 20, kRed, 1023},
         {{3, 19, kRed, 255}, {3, 20, kRed, 511}, {3, 21, kRed, 255}, {4, 19, kRed, 511},
          {4, 21, kRed, 511}, {5, 19, kRed, 255}, {5, 20, kRed, 511}, {5, 21, kRed, 255}}},
        {"B site", {5, 21, kBlue, 1023},
         {{4, 20, kBlue, 255}, {4, 21, kBlue, 511}, {4, 22, kBlue, 255}, {5, 20, kBlue, 511},
          {5, 22, kBlue, 511}, {6, 20, kBlue, 255}, {6, 21, kBlue, 511}, {6, 22, kBlue, 255}}},
        {"G site", {4, 21, kGreen, 1023},
         {{3, 21, kGreen, 255}, {5, 21, kGreen, 255}, {4, 20, kGreen, 255}, {4, 22, kGreen, 255}}},
        {"corner R reaches one pixel", {0, 0, kRed, 1023}, {{1, 1, kRed, 255}}},
        {"top-row R: row 0 is not computed", {0, 2, kRed, 65472},
         {{1, 1, kRed, 16368}, {1, 2, kRed, 32736}, {1, 3, kRed, 16368}}},
    };
    for (const auto& table : test::Tables()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(table.name + ": " + c.what);
            MosaicImage m = test::Image(10, [](int, int) { return std::uint16_t{0}; });
            m.at(c.sample.r, c.sample.c) = c.sample.v;
            const auto out = BilinearRows(*table.kernels, m);
            for (int r = 0; r < m.height; ++r) {
                for (int col = 0; col < kSensorWidth; ++col) {
                    for (int ch = 0; ch < kChannels; ++ch) {
                        const bool at_sample = r == c.sample.r && col == c.sample.c && ch == c.sample.ch;
                        std::uint16_t want = at_sample ? c.sample.v : 0;
                        for (const auto& s : c.reached) {
                            if (s.r == r && s.c == col && s.ch == ch) want = s.v;
                        }
                        ASSERT_EQ(out[r].row[col][ch], want) << r << "," << col << " ch " << ch;
                    }
                }
            }
        }
    }
    // R 1 and 2 in row 4: the G site between them gets (1 + 2) / 2 = 1,
    // the B site below it, with R 1, 2, 0 and 0 on its diagonals, 3 / 4 = 0.
    MosaicImage m = test::Image(8, [](int, int) { return std::uint16_t{0}; });
    m.at(4, 30) = 1, m.at(4, 32) = 2;
    for (const auto& table : test::Tables()) {
        const auto out = BilinearRows(*table.kernels, m);
        EXPECT_EQ(out[4].row[31][kRed], 1) << table.name;
        EXPECT_EQ(out[5].row[31][kRed], 0) << table.name;
        EXPECT_EQ(out[5].row[30][kRed], 0) << table.name;  // G site below R 1: (1 + 0) / 2
    }
}

// A method's rows of a mosaic image, made through its strategy from rows in
// flight mirrored about the image's first and last rows, started at `from`.
template <class M>
std::vector<Out<typename M::Row>> MethodRows(const Kernels& k, const MosaicImage& m, int from, int to) {
    const test::FixtureRows rows(m);
    auto planes = std::make_unique<MethodPlanes>();
    std::memset(planes.get(), 0x3C, sizeof *planes);
    M method(k, *planes);
    std::vector<Out<typename M::Row>> out(static_cast<std::size_t>(to - from));
    for (int i = from; i < to; ++i) {
        std::memset(out[i - from].row, 0x5A, sizeof out[i - from].row);
        method.Make(rows, i, out[i - from].row);
    }
    return out;
}

// Stripes along the rows and the columns, parabolas and a diagonal edge, so
// that the directional method decides each way and ties, and random values
// with the ends of the range for every clamp.
std::vector<std::pair<const char*, MosaicImage>> FinerCases(int height) {
    std::vector<std::pair<const char*, MosaicImage>> cases;
    cases.emplace_back("random, the ends of the range", test::RandomImage(height, 5));
    cases.emplace_back("stripes along the rows", test::Image(height, [](int r, int c) {
        return std::uint16_t(r % 4 < 2 ? 60000 + c % 7 : 3000 + c % 5);
    }));
    cases.emplace_back("stripes along the columns", test::Image(height, [](int r, int c) {
        return std::uint16_t(c % 4 < 2 ? 60000 + r % 3 : 2000);
    }));
    // A parabola along the rows (or down the columns), the same in every row
    // (column): the colour differences do not vary in either direction, so
    // the directional decision is a tie, where the two estimates differ.
    cases.emplace_back("a parabola along the rows", test::Image(height, [](int, int c) {
        return std::uint16_t(16 * (c % 64) * (c % 64));
    }));
    cases.emplace_back("a parabola down the columns", test::Image(height, [](int r, int) {
        return std::uint16_t(100 * r * r);
    }));
    cases.emplace_back("a diagonal edge, the colours apart", test::Image(height, [](int r, int c) {
        const int colour = OwnChannel(r, c);
        return std::uint16_t((c - 2 * r) % 64 < 32 ? 64 * (100 + 300 * colour) : 64 * (900 - 250 * colour));
    }));
    return cases;
}

TEST(Gradient, MatchesTheReference) {
    constexpr int kHeight = 12;
    for (auto& [what, m] : FinerCases(kHeight)) {
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + what);
            const auto out = MethodRows<Gradient>(*table.kernels, m, 0, kHeight);
            for (int r = 0; r < kHeight; ++r) {
                for (int c = 0; c < kSensorWidth; ++c) {
                    ASSERT_EQ(At(out[r].row, c), test::ReferenceGradient(m, r, c)) << r << "," << c;
                }
            }
        }
    }
}

// Every row, from the first on and from a row in the middle on: a start
// anywhere gives the same rows, as a band split over workers would need.
TEST(Directional, MatchesTheReferenceFromAnyFirstRow) {
    constexpr int kHeight = 24;
    for (auto& [what, m] : FinerCases(kHeight)) {
        const test::ReferenceDirectional want(m, 0, kHeight);
        for (const auto& table : test::Tables()) {
            for (const int from : {0, 9}) {
                SCOPED_TRACE(table.name + ": " + what + ", from row " + std::to_string(from));
                const auto out = MethodRows<Directional>(*table.kernels, m, from, kHeight);
                for (int r = from; r < kHeight; ++r) {
                    for (int c = 0; c < kSensorWidth; ++c) {
                        ASSERT_EQ(At(out[r - from].row, c), want(r, c)) << r << "," << c;
                    }
                }
            }
        }
    }
}

TEST(Half, MatchesTheReference) {
    const MosaicImage m = test::RandomImage(6, 6);
    for (const auto& table : test::Tables()) {
        const auto out = MethodRows<Half>(*table.kernels, m, 0, 3);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < kHalfWidth; ++j) {
                ASSERT_EQ(At(out[i].row, j), test::ReferenceHalf(m, i, j)) << table.name << " " << i << "," << j;
            }
        }
    }
}

TEST(Gains, RoundToNearestAndClampInPlaceOrNot) {
    // Every value against gains that round exactly at a half, that clamp,
    // that are 0 and 1 and the largest held.
    constexpr int kCount = 65536 / 3 + 1;
    std::vector<std::uint16_t> in(kChannels * kCount);
    for (int i = 0; i < kChannels * kCount; ++i) in[i] = static_cast<std::uint16_t>(std::min(65535, i));
    const auto pixels = [](std::vector<std::uint16_t>& v) { return reinterpret_cast<Pixel*>(v.data()); };
    const Gains cases[] = {
        {{65536, 32768, 98304}}, {{0, 1, 2}}, {{kGainLimit - 1, 65537, 40000}}, {{131072, 65535, 12345}}};
    for (const auto& table : test::Tables()) {
        for (const Gains& g : cases) {
            SCOPED_TRACE(table.name + " " + std::to_string(g.q16[0]));
            std::vector<std::uint16_t> out(in.size()), same = in;
            table.kernels->gains(pixels(in), pixels(out), kCount, g);
            table.kernels->gains(pixels(same), pixels(same), kCount, g);
            for (int i = 0; i < kChannels * kCount; ++i) {
                ASSERT_EQ(out[i], test::ReferenceGained(in[i], g.q16[i % kChannels])) << in[i];
                ASSERT_EQ(same[i], out[i]);
            }
        }
    }
}

TEST(Balance, ScalesEachHalfByItsGainAndLeavesTheMargins) {
    // Every value, a half of each row scaled by its gain: 1, the least, one
    // below 1 that rounds at halves, and odd ones.
    const std::uint32_t cases[][2] = {{65536, 65536}, {kLeastBalance, 65535}, {32768, 49152}, {39322, 1}};
    for (const auto& table : test::Tables()) {
        for (const auto& g : cases) {
            SCOPED_TRACE(table.name + " " + std::to_string(g[0]) + " " + std::to_string(g[1]));
            for (int start = 0; start < 65536; start += kPairs) {
                MosaicRow row, before;
                for (int q = 0; q < 2; ++q) {
                    for (int i = 0; i < kHalfSpan; ++i) {
                        row.half[q][i] = static_cast<std::uint16_t>((start + i * 7 + q * 3 + 65536 - 8 * 7) % 65536);
                    }
                }
                before = row;
                table.kernels->balance(row, g[0], g[1]);
                for (int q = 0; q < 2; ++q) {
                    for (int p = -kHalfMargin; p < kPairs + kHalfMargin; ++p) {
                        const bool inside = p >= 0 && p < kPairs;
                        const std::uint16_t want = inside ? test::ReferenceBalanced(before.at(q)[p], g[q]) : before.at(q)[p];
                        ASSERT_EQ(row.at(q)[p], want) << "half " << q << ", value " << p << " of " << before.at(q)[p];
                    }
                }
            }
        }
    }
}

TEST(Balance, GainsBringEachMeanDownToTheLeast) {
    struct Case {
        const char* what;
        MosaicImage m;
        std::uint32_t b[kChannels], u[kChannels];  // worked by hand where given (b[0] != 0)
        bool balancing;
    };
    const auto constant = [](std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
        return test::Image(6, [=](int r, int c) {
            const int ch = OwnChannel(r, c);
            return ch == kRed ? red : ch == kGreen ? green : blue;
        });
    };
    const Case cases[] = {
        // 600/800 = 0.75 exactly; 0.6 x 65536 = 39321.6; 2^32 / 39322 = 109225.7.
        {"R 800, G 1000, B 600 readings", constant(800 * 64, 1000 * 64, 600 * 64), {49152, 39322, 65536},
         {87381, 109226, 65536}, true},
        {"random", test::RandomImage(10, 8), {}, {}, true},
        {"no blue: it keeps 1, and the least is red's or green's", test::Image(6, [](int r, int c) {
             return std::uint16_t(OwnChannel(r, c) == kBlue ? 0 : 64 * (1 + (r * 7 + c) % 1000));
         }), {}, {}, true},
        {"green a hundred times red: at least 1/64", constant(640, 64000, 640), {65536, 1024, 65536},
         {65536, 4194304, 65536}, true},
        {"balanced already: nothing to do", constant(5000, 5000, 5000), {65536, 65536, 65536}, {65536, 65536, 65536},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GreyWorld grey;
        const test::FixtureRows rows(c.m);
        for (int r = 1; r < c.m.height - 1; ++r) grey.Add(r, rows[r]);
        Balance balance{};
        EXPECT_EQ(grey.Balancing(balance), c.balancing);
        const auto want = test::ReferenceBalance(c.m, true);
        for (int ch = 0; ch < kChannels; ++ch) {
            EXPECT_EQ(balance.q16[ch], want.b[ch]) << "channel " << ch;
            EXPECT_EQ(balance.undo.q16[ch], want.u[ch]) << "channel " << ch;
            EXPECT_LE(balance.q16[ch], 65536u);
            if (c.b[0] != 0) {
                EXPECT_EQ(balance.q16[ch], c.b[ch]) << "channel " << ch;
                EXPECT_EQ(balance.undo.q16[ch], c.u[ch]) << "channel " << ch;
            }
        }
    }
}

TEST(GreyWorld, IsTheMeanOfGreenOverEachChannelsMean) {
    struct Case {
        const char* what;
        MosaicImage m;
    };
    const Case cases[] = {
        {"random", test::RandomImage(10, 8)},
        {"no blue: its gain stays 1", test::Image(6, [](int r, int c) {
             return std::uint16_t(OwnChannel(r, c) == kBlue ? 0 : 64 * (1 + (r * 7 + c) % 1000));
         })},
        {"red far below green: its gain is the largest held", test::Image(6, [](int r, int c) {
             return std::uint16_t(OwnChannel(r, c) == kRed ? (r == 2 && c == 2 ? 1 : 0) : 65472);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GreyWorld grey;
        const test::FixtureRows rows(c.m);
        for (int r = 1; r < c.m.height - 1; ++r) grey.Add(r, rows[r]);
        double gains[kChannels];
        grey.Gains(gains);
        const auto want = test::ReferenceGreyWorld(c.m);
        for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(gains[ch], want[ch]) << "channel " << ch;
    }
}

}  // namespace
}  // namespace rawrgb
