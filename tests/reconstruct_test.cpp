#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <random>

#include "reconstruct/means.h"
#include "reference.h"
#include "stages.h"
#include "support.h"

namespace rawrgb {
namespace {

using test::OnBorder;
using test::OwnChannel;
using test::Zeroed;

// A frame whose own channels come from `sample(r, c)` and whose other
// channels hold `other`.
template <typename F>
std::unique_ptr<RgbFrame> Frame(F sample, std::uint16_t other = 0) {
    auto f = Zeroed<RgbFrame>();
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            for (int ch = 0; ch < kChannels; ++ch) f->rows[r][c][ch] = other;
            f->rows[r][c][OwnChannel(r, c)] = sample(r, c);
        }
    }
    return f;
}

std::unique_ptr<RgbFrame> Copy(const RgbFrame& f) {
    auto g = Zeroed<RgbFrame>();
    std::memcpy(g.get(), &f, sizeof f);
    return g;
}

bool Same(const RgbFrame& a, const RgbFrame& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every kernel table this processor can run, each repairing a whole frame
// and giving the report its counts make.
struct RepairPath {
    std::string name;
    const Kernels* kernels;
    std::string repair(RgbFrame& f) const { return test::Report(test::RepairAll(*kernels, f)); }
};

std::vector<RepairPath> RepairPaths() {
    std::vector<RepairPath> paths;
    for (const auto& t : test::Tables()) paths.push_back({t.name, t.kernels});
    return paths;
}

struct InterpolatePath {
    std::string name;
    const Kernels* kernels;
    void interpolate(RgbFrame& f) const { test::InterpolateAll(*kernels, f); }
};

std::vector<InterpolatePath> InterpolatePaths() {
    std::vector<InterpolatePath> paths;
    for (const auto& t : test::Tables()) paths.push_back({t.name, t.kernels});
    return paths;
}

// Readings in which about one in `dead_every` is 0, with runs of zeros of
// every length where `dead_every` is small; 16-bit values that aren't
// multiples of 64 too, since nothing in the stages may rely on that.
std::unique_ptr<RgbFrame> RandomFrame(std::uint32_t seed, int dead_every, std::uint16_t other) {
    std::mt19937 rng(seed);
    return Frame([&](int, int) -> std::uint16_t {
        if (rng() % dead_every == 0) return 0;
        return static_cast<std::uint16_t>(rng() % 2 ? (rng() % 1024) << 6 : rng() % 65536);
    }, other);
}

TEST(Repair, MatchesTheReferenceOnGeneratedFrames) {
    struct Case {
        const char* what;
        std::unique_ptr<RgbFrame> frame;
    };
    Case cases[] = {
        {"sparse dead samples", RandomFrame(1, 1000, 7)},
        {"dense dead samples, long runs", RandomFrame(2, 2, 7)},
        {"one in five dead", RandomFrame(3, 5, 0)},
        {"all zero", Frame([](int, int) { return std::uint16_t{0}; })},
        {"all at the largest reading", Frame([](int, int) { return std::uint16_t{65472}; })},
        {"dead row ends", Frame([](int r, int c) {
             return std::uint16_t(c < 4 || c >= kSensorWidth - 4 || (r + c) % 7 == 0 ? 0 : 64 * (c % 1024));
         })},
    };
    for (auto& c : cases) {
        auto expected = Copy(*c.frame);
        const std::string report = test::Report(test::ReferenceRepair(*expected));
        for (const auto& path : RepairPaths()) {
            SCOPED_TRACE(path.name + ": " + c.what);
            auto frame = Copy(*c.frame);
            EXPECT_EQ(path.repair(*frame), report);
            EXPECT_TRUE(Same(*frame, *expected));
        }
    }
}

TEST(Repair, AllZeroCountsEveryExaminedPosition) {
    for (const auto& path : RepairPaths()) {
        auto f = Frame([](int, int) { return std::uint16_t{0}; });
        EXPECT_EQ(path.repair(*f), "8296560 pixels remapped\n   2074140 pixels in Red channel\n"
                                   "   4148280 pixels in Green channel\n   2074140 pixels in Blue channel\n")
            << path.name;
    }
}

// Small cases on a frame of live samples (640 everywhere), each with the
// values it sets and the report it must print.
struct Site {
    int r, c;
    std::uint16_t before, after;
};

TEST(Repair, RowCases) {
    const int last = kSensorWidth - 1;
    struct Case {
        const char* what;
        std::vector<Site> sites;
        const char* report;
    };
    const Case cases[] = {
        {"no dead sample", {}, "0 pixels remapped\n   0 pixels in Red channel\n"
                               "   0 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"a run decays from the left and climbs to its right end",
         {{4, 8, 640, 640}, {4, 10, 0, 320}, {4, 12, 0, 160}, {4, 14, 0, 560}, {4, 16, 960, 960}},
         "3 pixels remapped\n   3 pixels in Red channel\n"
         "   0 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"a dead row end stays and enters as 0",
         {{6, 0, 0, 0}, {6, 2, 0, 320}, {6, 4, 640, 640}},
         "1 pixels remapped\n   1 pixels in Red channel\n"
         "   0 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"no column at either end is repaired",
         {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, last - 1, 0, 0}, {1, last, 0, 0}},
         "0 pixels remapped\n   0 pixels in Red channel\n"
         "   0 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"the columns next to the ends are",
         {{3, 3, 0, 320}, {3, 1, 0, 0}, {3, 5, 640, 640}, {3, last - 2, 0, 320}, {3, last, 0, 0}},
         "2 pixels remapped\n   0 pixels in Red channel\n"
         "   0 pixels in Green channel\n   2 pixels in Blue channel\n"},
        {"dead between dead neighbours stays 0 and counts",
         {{9, 0, 0, 0}, {9, 2, 0, 0}, {9, 4, 0, 320}},
         "2 pixels remapped\n   0 pixels in Red channel\n"
         "   2 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"both kinds of G site count as Green; top and bottom rows too",
         {{0, 5, 0, 640}, {kSensorHeight - 1, 6, 0, 640}},
         "2 pixels remapped\n   0 pixels in Red channel\n"
         "   2 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"largest neighbours don't overflow",
         {{2, 98, 65472, 65472}, {2, 100, 0, 65472}, {2, 102, 65472, 65472}},
         "1 pixels remapped\n   1 pixels in Red channel\n"
         "   0 pixels in Green channel\n   0 pixels in Blue channel\n"},
        {"means round down and needn't be multiples of 64",
         {{5, 41, 64, 64}, {5, 43, 0, 96}, {5, 45, 128, 128}, {7, 41, 1, 1}, {7, 43, 0, 32}, {7, 45, 64, 64}},
         "2 pixels remapped\n   0 pixels in Red channel\n"
         "   0 pixels in Green channel\n   2 pixels in Blue channel\n"},
    };
    auto f = Frame([](int, int) { return std::uint16_t{640}; }, 3);
    auto expected = Copy(*f);
    for (const auto& path : RepairPaths()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path.name + ": " + c.what);
            for (const auto& s : c.sites) f->rows[s.r][s.c][OwnChannel(s.r, s.c)] = s.before;
            for (const auto& s : c.sites) expected->rows[s.r][s.c][OwnChannel(s.r, s.c)] = s.after;
            EXPECT_EQ(path.repair(*f), c.report);
            EXPECT_TRUE(Same(*f, *expected));  // other channels (3) untouched too
            for (const auto& s : c.sites) f->rows[s.r][s.c][OwnChannel(s.r, s.c)] = 640;
            for (const auto& s : c.sites) expected->rows[s.r][s.c][OwnChannel(s.r, s.c)] = 640;
        }
    }
}

TEST(Interpolate, MatchesTheReferenceAndReadsOwnChannelsOnly) {
    struct Case {
        const char* what;
        std::unique_ptr<RgbFrame> frame;
    };
    Case cases[] = {
        {"random", RandomFrame(4, 10, 0)},
        {"random, other channels full of junk", RandomFrame(4, 10, 0xFFFF)},
        {"all at 65535: four-value sums don't wrap", Frame([](int, int) { return std::uint16_t{65535}; })},
        {"cell of four values", Frame([](int r, int c) { return std::uint16_t(64 * (1 + r % 2 * 2 + c % 2)); }, 9)},
    };
    // The reference sees the same own channels with clean other channels, so
    // any read of an other channel shows.
    auto clean = RandomFrame(4, 10, 0);
    test::ReferenceInterpolate(*clean);
    for (const auto& path : InterpolatePaths()) {
        for (auto& c : cases) {
            SCOPED_TRACE(path.name + ": " + c.what);
            auto frame = Copy(*c.frame);
            auto expected = Copy(*c.frame);
            test::ReferenceInterpolate(*expected);
            path.interpolate(*frame);
            EXPECT_TRUE(Same(*frame, *expected));
        }
        auto junk = RandomFrame(4, 10, 0xFFFF);
        path.interpolate(*junk);
        for (int r = 1; r < kSensorHeight - 1; ++r) {
            ASSERT_EQ(std::memcmp(junk->rows[r][1], clean->rows[r][1], (kSensorWidth - 2) * 6), 0)
                << path.name << ": row " << r;
        }
    }
}

TEST(Interpolate, UniformFramesStayUniform) {
    for (const auto& path : InterpolatePaths()) {
        for (std::uint16_t v : {std::uint16_t{33088}, std::uint16_t{65472}, std::uint16_t{65535}}) {
            auto f = Frame([v](int, int) { return v; });
            path.interpolate(*f);
            for (int r = 1; r < kSensorHeight - 1; ++r) {
                for (int c = 1; c < kSensorWidth - 1; ++c) {
                    for (int ch = 0; ch < kChannels; ++ch) {
                        ASSERT_EQ(f->rows[r][c][ch], v) << path.name << " " << r << "," << c;
                    }
                }
            }
        }
    }
}

// One bright sample on a dark frame, and the pixels it must reach.
TEST(Interpolate, OneSampleSpreadsOverItsNeighboursOnly) {
    struct Spot {
        int r, c, ch;
        std::uint16_t v;
    };
    struct Case {
        const char* what;
        Spot sample;
        std::vector<Spot> reached;  // every other channel ch of the frame is 0
    };
    const Case cases[] = {
        {"R site", {10, 20, kRed, 1023},
         {{9, 19, kRed, 255}, {9, 20, kRed, 511}, {9, 21, kRed, 255}, {10, 19, kRed, 511},
          {10, 21, kRed, 511}, {11, 19, kRed, 255}, {11, 20, kRed, 511}, {11, 21, kRed, 255}}},
        {"B site", {11, 21, kBlue, 1023},
         {{10, 20, kBlue, 255}, {10, 21, kBlue, 511}, {10, 22, kBlue, 255}, {11, 20, kBlue, 511},
          {11, 22, kBlue, 511}, {12, 20, kBlue, 255}, {12, 21, kBlue, 511}, {12, 22, kBlue, 255}}},
        {"G site", {10, 21, kGreen, 1023},
         {{9, 21, kGreen, 255}, {11, 21, kGreen, 255}, {10, 20, kGreen, 255}, {10, 22, kGreen, 255}}},
        {"corner R reaches one pixel", {0, 0, kRed, 1023}, {{1, 1, kRed, 255}}},
        {"top-row R: row 0 is not computed", {0, 2, kRed, 65472},
         {{1, 1, kRed, 16368}, {1, 2, kRed, 32736}, {1, 3, kRed, 16368}}},
    };
    for (const auto& path : InterpolatePaths()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path.name + ": " + c.what);
            auto f = Frame([](int, int) { return std::uint16_t{0}; });
            f->rows[c.sample.r][c.sample.c][c.sample.ch] = c.sample.v;
            path.interpolate(*f);
            for (int r = 0; r < kSensorHeight; ++r) {
                for (int col = 0; col < kSensorWidth; ++col) {
                    for (int ch = 0; ch < kChannels; ++ch) {
                        std::uint16_t want = (r == c.sample.r && col == c.sample.c && ch == c.sample.ch) ? c.sample.v : 0;
                        for (const auto& s : c.reached) {
                            if (s.r == r && s.c == col && s.ch == ch) want = s.v;
                        }
                        ASSERT_EQ(f->rows[r][col][ch], want) << r << "," << col << " ch " << ch;
                    }
                }
            }
        }
    }
}

TEST(Interpolate, MeansRoundDown) {
    // R 1 and 2 in row 20: the G site between them gets (1 + 2) / 2 = 1, and
    // the B site below it, with R 1, 2, 0 and 0 on its diagonals, 3 / 4 = 0.
    for (const auto& path : InterpolatePaths()) {
        SCOPED_TRACE(path.name);
        auto f = Frame([](int, int) { return std::uint16_t{0}; });
        f->rows[20][30][kRed] = 1;
        f->rows[20][32][kRed] = 2;
        path.interpolate(*f);
        EXPECT_EQ(f->rows[20][31][kRed], 1);
        EXPECT_EQ(f->rows[21][31][kRed], 0);
        EXPECT_EQ(f->rows[21][30][kRed], 0);  // G site below R 1: (1 + 0) / 2
    }
}

// The one-pass kernels over rows kept as halves against the stage-by-stage
// kernels of the plain table (themselves checked against the per-pixel
// reference above), on every table.

// A row's own channels as halves; the margins hold junk that no kernel may
// read into a result.
void SplitOwn(const PixelRow& row, int r, MosaicRow& halves) {
    std::memset(&halves, 0xA5, sizeof halves);
    for (int c = 0; c < kSensorWidth; ++c) halves.at(c & 1)[c / 2] = row[c][OwnChannel(r, c)];
}

TEST(HalfRows, NarrowMeansAreTheMeans) {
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

TEST(HalfRows, UnpackingGivesTheSamplesOfEachColumn) {
    auto bytes = Zeroed<PackedReadout>();
    std::mt19937 rng(11);
    for (auto& row : bytes->rows) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
    }
    const Kernels& plain = PlainKernels();
    for (const auto& table : test::Tables()) {
        SCOPED_TRACE(table.name);
        for (int r = 0; r < 64; ++r) {
            SampleRow want;
            plain.unpack(bytes->rows[r], want);
            MosaicRow got;
            std::memset(&got, 0xA5, sizeof got);
            table.kernels->unpack_halves(bytes->rows[r], got);
            for (int c = 0; c < kSensorWidth; ++c) ASSERT_EQ(got.at(c & 1)[c / 2], want[c]) << r << "," << c;
        }
    }
}

TEST(HalfRows, RepairAndInterpolationGiveThePlacedRowsResult) {
    // Runs of dead samples of every length, across the 16-value blocks of the
    // vector scan and at the row ends; values of every kind.
    const auto frame = RandomFrame(13, 3, 0);
    for (int c = 0; c < 40; ++c) frame->rows[20][c][OwnChannel(20, c)] = 0;
    for (int c = kSensorWidth - 40; c < kSensorWidth; ++c) frame->rows[21][c][OwnChannel(21, c)] = 0;
    for (int c = 0; c < kSensorWidth; c += 2) frame->rows[22][c][OwnChannel(22, c)] = 65535;
    const Kernels& plain = PlainKernels();
    constexpr int kRows = 24;
    std::vector<MosaicRow> halves(kRows);
    for (const auto& table : test::Tables()) {
        SCOPED_TRACE(table.name);
        auto want = Copy(*frame);
        for (int r = 0; r < kRows; ++r) {
            SplitOwn(frame->rows[r], r, halves[r]);
            const RowCounts n = table.kernels->repair_halves(halves[r]);
            const RowCounts m = plain.repair[r & 1](want->rows[r]);
            EXPECT_EQ(n.even, m.even) << "row " << r;
            EXPECT_EQ(n.odd, m.odd) << "row " << r;
            MosaicRow repaired;
            SplitOwn(want->rows[r], r, repaired);
            for (int p = 0; p < kPairs; ++p) {
                ASSERT_EQ(halves[r].at(0)[p], repaired.at(0)[p]) << r << "," << 2 * p;
                ASSERT_EQ(halves[r].at(1)[p], repaired.at(1)[p]) << r << "," << 2 * p + 1;
            }
        }
        // Rows 1 to kRows - 2 as interpolation of placed rows gives them;
        // the first row has only its own channels.
        for (int r = 1; r < kRows - 1; ++r) plain.interpolate[r & 1](want->rows[r - 1], want->rows[r], want->rows[r + 1]);
        PixelRow out;
        for (int r = 0; r < kRows - 1; ++r) {
            std::memset(out, 0x5A, sizeof out);
            if (r == 0) {
                table.kernels->edge[0](halves[0], out);
            } else {
                table.kernels->bilinear[r & 1](halves[r - 1], halves[r], halves[r + 1], out);
            }
            ASSERT_EQ(std::memcmp(out, want->rows[r], sizeof out), 0) << "row " << r;
        }
        std::memset(out, 0x5A, sizeof out);
        table.kernels->edge[1](halves[1], out);
        for (int c = 0; c < kSensorWidth; ++c) {
            for (int ch = 0; ch < kChannels; ++ch) {
                ASSERT_EQ(out[c][ch], ch == OwnChannel(1, c) ? want->rows[1][c][ch] : 0) << "edge, column " << c;
            }
        }
    }
}

}  // namespace
}  // namespace rawrgb
