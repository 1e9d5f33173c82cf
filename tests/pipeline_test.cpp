// The band pipeline against the plain per-pixel reference, its rows in
// flight, and the choice of its kernel table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <random>
#include <thread>
#include <vector>

#include "files/file_layer.h"
#include "library/table.h"
#include "pipeline/bands.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "pipeline/rows_in_flight.h"
#include "pipeline/sinks.h"
#include "raw/pack.h"
#include "reference.h"
#include "stages.h"
#include "support.h"

namespace rawrgb {
namespace {

using test::Zeroed;

// Copies rows of any length into a frame's storage, in order, and notes
// which rows came.
class FrameSink final : public RowSink {
public:
    explicit FrameSink(RgbFrame& frame, std::size_t row_bytes = sizeof(PixelRow))
        : to_(reinterpret_cast<unsigned char*>(&frame)), row_bytes_(row_bytes) {}
    void Take(const void* band, int first, int count) override {
        const auto at = static_cast<std::size_t>(first) * row_bytes_;
        std::memcpy(to_ + at, band, static_cast<std::size_t>(count) * row_bytes_);
        for (int r = first; r < first + count; ++r) order.push_back(r);
    }
    std::vector<int> order;

private:
    unsigned char* to_;
    std::size_t row_bytes_;
};

std::vector<int> Rows(int count) {
    std::vector<int> rows(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) rows[r] = r;
    return rows;
}

std::unique_ptr<PackedReadout> Packed(const SamplePlane& plane) {
    auto bytes = Zeroed<PackedReadout>();
    PackSamples(plane, *bytes);
    return bytes;
}

std::unique_ptr<PackedReadout> RandomBytes(std::uint32_t seed) {
    auto bytes = Zeroed<PackedReadout>();
    std::mt19937 rng(seed);
    for (auto& row : bytes->rows) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// Dead samples in the first and last rows and columns and across the seams
// between bands, where a band's rows meet the rows it shares with the next.
std::unique_ptr<PackedReadout> DeadAtTheSeams() {
    auto plane = test::RandomPlane(9, 1 << 30);
    for (int r = 0; r < kSensorHeight; ++r) {
        const bool seam = r % kBandRows <= 1 || r % kBandRows == kBandRows - 1;
        for (int c = 0; c < kSensorWidth; ++c) {
            if (r == 0 || r == kSensorHeight - 1 || c < 3 || c > kSensorWidth - 4 || (seam && c % 5 == 0)) {
                plane->rows[r][c] = 0;
            }
        }
    }
    return Packed(*plane);
}

// The caller's rows in flight, and ri's, full of junk to start with.
struct InFlight {
    std::unique_ptr<MosaicRows> mosaic = Zeroed<MosaicRows>();
    std::unique_ptr<BandRows> band = Zeroed<BandRows>();
    std::unique_ptr<RiRows> ri = Zeroed<RiRows>();
    void Fill(int junk) {
        std::memset(mosaic.get(), junk, sizeof *mosaic);
        std::memset(band.get(), junk ^ 0xFF, sizeof *band);
        std::memset(static_cast<void*>(ri.get()), junk ^ 0x0F, sizeof *ri);
    }
};

test::Counts CountsOf(const RepairCounts& n) { return {n.red, n.green, n.blue}; }

TEST(Pipeline, GivesTheReferenceImageAndCountsOnEveryTable) {
    struct Readout {
        const char* what;
        std::unique_ptr<PackedReadout> bytes;
    };
    Readout readouts[] = {
        {"random readings, some dead", Packed(*test::RandomPlane(21, 40))},
        {"random bytes", RandomBytes(22)},
        {"dead at the seams between bands", DeadAtTheSeams()},
        {"all dead", Zeroed<PackedReadout>()},
    };
    auto plane = Zeroed<SamplePlane>();
    auto expected = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    for (const auto& readout : readouts) {
        const test::Counts want = test::ReferenceConvert(*readout.bytes, *plane, *expected);
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + readout.what);
            // Whatever the rows in flight and the frame held before, the
            // image is the same.
            rows.Fill(0xA5);
            std::memset(frame.get(), 0x5A, sizeof *frame);
            FrameSink sink(*frame);
            const RepairCounts n =
                ConvertBands(*table.kernels, *readout.bytes, Options{}, *rows.mosaic, *rows.band, sink);
            EXPECT_EQ(CountsOf(n), want);
            EXPECT_EQ(n.Total(), want[0] + want[1] + want[2]);
            for (int r = 0; r < kSensorHeight; ++r) {
                ASSERT_EQ(std::memcmp(frame->rows[r], expected->rows[r], sizeof(PixelRow)), 0) << "row " << r;
            }
            EXPECT_EQ(sink.order, Rows(kSensorHeight)) << "rows out of order, missing or repeated";
        }
    }
}

// ---- Calibration ----

test::Counts DefectsOf(const RepairCounts& n) { return {n.defect_red, n.defect_green, n.defect_blue}; }

// A calibration with random tables (offsets above the samples and below
// zero, gains from 0 to 2^19) and defects: random ones, on dead samples, at
// every margin column and around the seams between bands, made both as the
// reference takes it and as the pipeline does.
struct TestCalibration {
    test::ReferenceCalibration reference;
    std::vector<std::int32_t> offsets = std::vector<std::int32_t>(kCalibrationValues);
    std::vector<std::uint32_t> gains = std::vector<std::uint32_t>(kCalibrationValues);
    // The compact tables of those (pipeline/calibration.h).
    std::vector<std::int32_t> offset_bases = std::vector<std::int32_t>(kCalibrationBases);
    std::vector<std::int32_t> gain_bases = std::vector<std::int32_t>(kCalibrationBases);
    std::vector<std::int16_t> deltas = std::vector<std::int16_t>(kCalibrationDeltas);
    std::vector<CalibrationException> exceptions;
    std::vector<std::uint32_t> exception_starts;
    std::vector<std::uint16_t> columns;
    std::vector<std::uint32_t> starts;
    Calibration view;

    TestCalibration(std::uint32_t seed, const SamplePlane& plane, bool tables) {
        std::mt19937 rng(seed);
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int c = 0; c < kSensorWidth; ++c) {
                const std::size_t at = static_cast<std::size_t>(r) * kSensorWidth + c;
                const auto o = static_cast<std::int32_t>(rng() % 16 == 0 ? rng() % 2000000 : rng() % 20000) - 4000;
                const std::uint32_t g = rng() % 64 == 0 ? rng() % (1u << 19) : 50000 + rng() % 40000;
                const bool seam = r % kParallelRows < 2 || r % kParallelRows > kParallelRows - 3 || r % kBandRows == 0;
                const bool defect = rng() % 500 == 0 || c < 4 || c > kSensorWidth - 5 ||
                                    (seam && c % 11 == 0) || (plane.rows[r][c] == 0 && rng() % 2 == 0);
                reference.o[at] = o, reference.g[at] = g, reference.defect[at] = defect;
                const std::size_t slot = static_cast<std::size_t>(r) * kCalibrationRowValues + (c & 1) * kPairs + c / 2;
                offsets[slot] = o, gains[slot] = g;
            }
        }
        for (int r = 0; r < kSensorHeight; ++r) {
            starts.push_back(static_cast<std::uint32_t>(columns.size()));
            // Within a row in any order: backwards.
            for (int c = kSensorWidth - 1; c >= 0; --c) {
                if (reference.defect[static_cast<std::size_t>(r) * kSensorWidth + c]) {
                    columns.push_back(static_cast<std::uint16_t>(c));
                }
            }
        }
        starts.push_back(static_cast<std::uint32_t>(columns.size()));
        std::vector<CalibrationException> row(kCalibrationRowValues);
        for (int r = 0; r < kSensorHeight; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) * kCalibrationRowValues;
            const int n = MakeCalibrationRow(offsets.data() + at, gains.data() + at,
                                             offset_bases.data() + static_cast<std::size_t>(r) * kCalibrationRowBlocks,
                                             gain_bases.data() + static_cast<std::size_t>(r) * kCalibrationRowBlocks,
                                             deltas.data() + static_cast<std::size_t>(r) * kCalibrationRowDeltas, row.data());
            exception_starts.push_back(static_cast<std::uint32_t>(exceptions.size()));
            exceptions.insert(exceptions.end(), row.begin(), row.begin() + n);
        }
        exception_starts.push_back(static_cast<std::uint32_t>(exceptions.size()));
        if (tables) {
            view.offsets = offset_bases.data(), view.gains = gain_bases.data(), view.deltas = deltas.data();
            view.exceptions = exceptions.data(), view.exception_starts = exception_starts.data();
        }
        view.defect_columns = columns.data();
        view.defect_starts = starts.data();
    }
};

// The reference conversion (bilinear) of `m` calibrated by `cal`.
void ReferenceCalibratedConvert(const test::ReferenceCalibration& cal, bool tables, test::MosaicImage& m,
                                RgbFrame& f, test::Counts& dead, test::Counts& defects) {
    dead = defects = test::Counts{};
    test::ReferenceCalibrateAndRepair(cal, tables, m, dead, defects);
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const test::Rgb v = test::ReferenceBilinear(m, r, c);
            for (int ch = 0; ch < kChannels; ++ch) f.rows[r][c][ch] = v[ch];
        }
    }
}

// The tables from masters of every extreme (darks far above every sample
// and far below zero, flats below 1/8, near 0 and huge) give every reading
// the sample of the rule from the unclamped offset and gain, on every
// table: the extremes are the compact tables' exceptions, taken whole.
TEST(Pipeline, TablesFromExtremeMastersGiveTheRulesSamples) {
    const double darks[] = {0.0, 2.5, -3.0, 65535.0, 65472.0 + 1.0 / 16, 1e5, -1e5, 1e8, -1.3e8, -1.4e8, -2e9, 3e9, -1e30, 1e30};
    const double flats[] = {1.0, 0.5, 0.125, 0.1, 1e-6, 1024.0, 1984.0, 2048.0, 4096.0, 1e4, 131072.0, 1e9, 1e30};
    const std::size_t n = static_cast<std::size_t>(kSensorWidth) * kSensorHeight;
    std::vector<float> dark(n, 0.0f), flat(n, 1.0f);
    // Row y, column x: the dark and flat of pair (x / 2) of the lists, so
    // every pair comes in both halves of rows 0 and 1; rows 2 and on plain.
    const std::size_t pairs = std::size(darks) * std::size(flats);
    for (std::size_t i = 0; i < pairs && 2 * i + 1 < static_cast<std::size_t>(kSensorWidth); ++i) {
        for (const std::size_t at : {2 * i, 2 * i + 1, kSensorWidth + 2 * i, kSensorWidth + 2 * i + 1}) {
            dark[at] = static_cast<float>(darks[i / std::size(flats)]);
            flat[at] = static_cast<float>(flats[i % std::size(flats)]);
        }
    }
    std::vector<std::int32_t> offsets(kCalibrationBases), gains(kCalibrationBases);
    std::vector<std::int16_t> deltas(kCalibrationDeltas);
    std::vector<CalibrationException> exceptions(2 * kCalibrationRowValues);
    std::vector<std::uint32_t> starts(kSensorHeight + 1, 0);
    for (int y = 0; y < kSensorHeight; ++y) {
        starts[y + 1] = starts[y] + static_cast<std::uint32_t>(FillCalibrationRowOf(
                                        nullptr, dark.data(), flat.data(), y, offsets.data(), gains.data(), deltas.data(),
                                        y < 2 ? exceptions.data() + starts[y] : nullptr));
    }
    EXPECT_GT(starts[1], 0u) << "the extremes are exceptions";
    EXPECT_EQ(starts[kSensorHeight], starts[2]) << "the plain rows have none";
    const Calibration cal{offsets.data(), gains.data(), deltas.data(), exceptions.data(), starts.data()};
    for (const auto& table : test::Tables()) {
        for (int y = 0; y < 2; ++y) {
            for (int r = 1; r < 1024; r += (r < 8 || r > 1016) ? 1 : 37) {
                SCOPED_TRACE(testing::Message() << table.name << ", row " << y << ", reading " << r);
                std::vector<std::uint16_t> samples(kSensorWidth, static_cast<std::uint16_t>(64 * r));
                MosaicRow halves;
                test::Split(samples.data(), halves);
                table.kernels->calibrate(halves, cal.Row(y));
                for (int x = 0; x < kSensorWidth; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y) * kSensorWidth + x;
                    // The rule from the masters, not from the tables.
                    const double o = std::round(16.0 * static_cast<double>(dark[at]));
                    const auto o32 = static_cast<std::int32_t>(std::clamp(o, -2147483648.0, 2147483647.0));
                    const double f = std::max(static_cast<double>(flat[at]), 0.125);
                    const auto g = static_cast<std::uint32_t>(std::round(65536.0 / f));
                    ASSERT_EQ(halves.at(x & 1)[x / 2], test::ReferenceCalibrated(samples[x], o32, g))
                        << "column " << x << ": dark " << dark[at] << ", flat " << flat[at];
                }
            }
        }
    }
}

// The tables' rounding is std::round's (half away from zero), then held
// within int32, on the ties, their neighbours, the ends and random values
// of float32 masters (and of the sum of two, a dark and its bias).
// The rule in IEEE doubles, as the tables take it: on 32-bit x86 in SSE2's,
// not the x87's wider ones (the rest of this file keeps the library's).
#if defined(__i386__)
#define RAWRGB_DOUBLES __attribute__((target("sse2,fpmath=sse")))
#else
#define RAWRGB_DOUBLES
#endif
// (The value comes as its bits: no double crosses the call.)
RAWRGB_DOUBLES std::int32_t RuleOffset(std::uint64_t bits) {
    const double v = std::bit_cast<double>(bits);
    return static_cast<std::int32_t>(std::clamp(std::round(16.0 * v), -2147483648.0, 2147483647.0));
}
RAWRGB_DOUBLES std::uint32_t RuleGain(std::uint64_t bits) {
    const double f = std::bit_cast<double>(bits);
    return static_cast<std::uint32_t>(std::round(65536.0 / std::max(f, 0.125)));
}

TEST(Pipeline, OffsetsAndGainsRoundAsTheRule) {
    const auto rule_offset = [](double v) { return RuleOffset(std::bit_cast<std::uint64_t>(v)); };
    const auto rule_gain = [](double f) { return RuleGain(std::bit_cast<std::uint64_t>(f)); };
    std::vector<double> values = {0.0, -0.0, 1.0 / 32, -1.0 / 32, 3.0 / 32, -3.0 / 32, 0.5, -0.5, 134217727.96875,
                                  -134217728.0, -134217728.03125, 134217728.0, 1e30, -1e30, 0.125, 0.1, 1.0 / 3, 2.0 / 3};
    std::mt19937 rng(5);
    for (int i = 0; i < 200000; ++i) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()) & 0xBFFFFFFFu);  // finite, any scale
        values.push_back(f);
        values.push_back(std::nextafter(static_cast<float>(i) / 32, 1e9f));
        values.push_back(std::nextafter(-static_cast<float>(i) / 32, -1e9f));
        values.push_back(static_cast<double>(static_cast<float>(rng() % 4000) / 32) +
                         static_cast<double>(static_cast<float>(rng() % 65536) / 7));
        const double half = 131072.0 / (2 * static_cast<double>(rng() % 524288) + 1);  // a quotient near k + 1/2
        values.push_back(half);
        values.push_back(static_cast<float>(half));
    }
    for (const double v : values) {
        ASSERT_EQ(OffsetOf(v), rule_offset(v)) << v;
        ASSERT_EQ(GainOf(v), rule_gain(v)) << v;
    }
}

// A calibrated readout, and a stack's mosaic with a defect map, each on
// every table, are the reference's image and counts: the dead samples the
// same as without the calibration, the defect repairs apart.
TEST(Pipeline, CalibratedIsTheReferenceOnEveryTable) {
    const auto plane = test::RandomPlane(61, 40);
    const auto bytes = Packed(*plane);
    const TestCalibration full(62, *plane, true), defects_only(63, *plane, false);
    auto expected = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    const struct {
        const char* what;
        const TestCalibration& cal;
        bool mosaic;  // the plane as a stack's mosaic, not the readout
    } cases[] = {{"readout, tables and defects", full, false},
                 {"readout, defects alone", defects_only, false},
                 {"mosaic: the tables are not applied, the defects are", full, true}};
    for (const auto& c : cases) {
        test::MosaicImage m(kSensorHeight);
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int col = 0; col < kSensorWidth; ++col) m.at(r, col) = plane->rows[r][col];
        }
        test::Counts want_dead, want_defects;
        const bool tables = !c.mosaic && c.cal.view.offsets != nullptr;
        ReferenceCalibratedConvert(c.cal.reference, tables, m, *expected, want_dead, want_defects);
        const test::Counts uncalibrated = test::ReferenceMosaic(*bytes, m);
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + c.what);
            rows.Fill(0xA5);
            std::memset(frame.get(), 0x5A, sizeof *frame);
            FrameSink sink(*frame);
            Options o;
            o.calibration = &c.cal.view;
            const RepairCounts n = c.mosaic ? ConvertMosaicBands(*table.kernels, *plane, o, *rows.mosaic, *rows.band, sink)
                                            : ConvertBands(*table.kernels, *bytes, o, *rows.mosaic, *rows.band, sink);
            EXPECT_EQ(CountsOf(n), want_dead);
            EXPECT_EQ(CountsOf(n), uncalibrated) << "the dead samples are those of the readout";
            EXPECT_EQ(DefectsOf(n), want_defects);
            EXPECT_GT(n.DefectTotal(), 1000);
            for (int r = 0; r < kSensorHeight; ++r) {
                ASSERT_EQ(std::memcmp(frame->rows[r], expected->rows[r], sizeof(PixelRow)), 0) << "row " << r;
            }
            EXPECT_EQ(sink.order, Rows(kSensorHeight));
        }
    }
}

// The options the library can hand down, each converted on every table.
struct Case {
    const char* what;
    Options options;
};

std::vector<Case> EveryOption() {
    Options gradient, directional, half, gains, half_gains;
    gradient.method = Method::kGradient;
    directional.method = gains.method = Method::kDirectional;
    half.size = half_gains.size = Size::kHalf;
    gains.gains = half_gains.gains = Gains{{131072, 65536, 40000}};
    return {{"bilinear", {}},  {"gradient", gradient},  {"directional", directional},
            {"half", half},    {"directional, gains", gains}, {"half, gains", half_gains}};
}

std::size_t RowBytes(const Options& o) { return o.size == Size::kHalf ? sizeof(HalfPixelRow) : sizeof(PixelRow); }
int RowCount(const Options& o) { return o.size == Size::kHalf ? kHalfHeight : kSensorHeight; }

// The reference's pixel (r, c) of a conversion with `options`, from the
// repaired mosaic.
test::Rgb Expected(const Options& options, const test::MosaicImage& m, const test::ReferenceDirectional* directional,
                   int r, int c) {
    test::Rgb v;
    if (options.size == Size::kHalf) {
        v = test::ReferenceHalf(m, r, c);
    } else if (options.method == Method::kGradient) {
        v = test::ReferenceGradient(m, r, c);
    } else if (options.method == Method::kDirectional) {
        v = (*directional)(r, c);
    } else {
        v = test::ReferenceBilinear(m, r, c);
    }
    if (options.gains) {
        for (int ch = 0; ch < kChannels; ++ch) v[ch] = test::ReferenceGained(v[ch], options.gains->q16[ch]);
    }
    return v;
}

// Each option's image on every table is the reference's at the top and
// bottom of the image, where the mosaic is mirrored, and across the seams
// between bands; and all its rows come, once each and in order. (The
// method kernels are checked against the reference row by row in
// reconstruct_test.)
TEST(Pipeline, EveryOptionIsTheReferenceAtTheBordersAndTheSeams) {
    const auto bytes = Packed(*test::RandomPlane(31, 40));
    test::MosaicImage m(kSensorHeight);
    const test::Counts want_counts = test::ReferenceMosaic(*bytes, m);
    // Rows of the image checked: the first and last 12, and 4 on each side
    // of two seams (at half size, the same rows halved).
    std::vector<int> checked;
    for (int r = 0; r < 12; ++r) checked.insert(checked.end(), {r, kSensorHeight - 1 - r});
    for (int r = -4; r < 4; ++r) checked.insert(checked.end(), {kBandRows + r, 40 * kBandRows + r});
    const test::ReferenceDirectional top(m, 0, 12 + kBandRows), seam(m, 40 * kBandRows - 4, 40 * kBandRows + 4),
        bottom(m, kSensorHeight - 12, kSensorHeight);
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    for (const Case& c : EveryOption()) {
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + c.what);
            rows.Fill(0x3C);
            std::memset(frame.get(), 0x5A, sizeof *frame);
            FrameSink sink(*frame, RowBytes(c.options));
            const RepairCounts n = ConvertBands(*table.kernels, *bytes, c.options, *rows.mosaic, *rows.band, sink);
            EXPECT_EQ(CountsOf(n), want_counts);
            EXPECT_EQ(sink.order, Rows(RowCount(c.options)));
            const bool half = c.options.size == Size::kHalf;
            const auto* pixels = reinterpret_cast<const std::uint16_t*>(frame.get());
            const int width = half ? kHalfWidth : kSensorWidth;
            for (int row : checked) {
                if (half) row /= 2;
                const test::ReferenceDirectional* d =
                    row < 12 + kBandRows ? &top : (row < kSensorHeight - 12 ? &seam : &bottom);
                for (int col = 0; col < width; ++col) {
                    const std::uint16_t* px = pixels + (static_cast<std::size_t>(row) * width + col) * kChannels;
                    ASSERT_EQ((test::Rgb{px[0], px[1], px[2]}), Expected(c.options, m, d, row, col))
                        << row << "," << col;
                }
            }
        }
    }
}

// Every option gives the same bytes on every table, whatever the rows in
// flight held before.
TEST(Pipeline, EveryOptionGivesTheSameBytesOnEveryTable) {
    const auto bytes = DeadAtTheSeams();
    auto first = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    for (const Case& c : EveryOption()) {
        bool have_first = false;
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + c.what);
            rows.Fill(have_first ? 0x00 : 0xFF);
            FrameSink sink(*frame, RowBytes(c.options));
            ConvertBands(*table.kernels, *bytes, c.options, *rows.mosaic, *rows.band, sink);
            const std::size_t image_bytes = RowBytes(c.options) * static_cast<std::size_t>(RowCount(c.options));
            if (!have_first) {
                std::memcpy(first.get(), frame.get(), image_bytes);
                have_first = true;
            } else {
                EXPECT_EQ(std::memcmp(frame.get(), first.get(), image_bytes), 0);
            }
        }
    }
}

// Made in the sink's room, with the gains applied there, the image is the
// one handed over from the band rows.
TEST(Pipeline, RowsMadeInTheSinksRoomAreTheSame) {
    const auto bytes = Packed(*test::RandomPlane(41, 40));
    auto handed = Zeroed<RgbFrame>();
    auto in_place = Zeroed<RgbFrame>();
    InFlight rows;
    for (const Case& c : EveryOption()) {
        if (!c.options.gains && c.options.method != Method::kBilinear) continue;  // the same path as bilinear's
        SCOPED_TRACE(c.what);
        FrameSink frame_sink(*handed, RowBytes(c.options));
        ConvertBands(ChosenKernels(), *bytes, c.options, *rows.mosaic, *rows.band, frame_sink);
        MemorySink memory(in_place.get(), RowBytes(c.options));
        ConvertBands(ChosenKernels(), *bytes, c.options, *rows.mosaic, *rows.band, memory);
        const std::size_t image_bytes = RowBytes(c.options) * static_cast<std::size_t>(RowCount(c.options));
        EXPECT_EQ(std::memcmp(handed.get(), in_place.get(), image_bytes), 0);
    }
}

// The border ring's other channels are 0 in the image, though the rows in
// flight held junk.
TEST(Pipeline, BorderRingKeepsItsOtherChannelsAtZero) {
    auto plane = test::RandomPlane(23, 1 << 30);
    for (auto& row : plane->rows) {
        for (auto& s : row) s = 65472;
    }
    const auto bytes = Packed(*plane);
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    for (const auto& table : test::Tables()) {
        rows.Fill(0xFF);
        FrameSink sink(*frame);
        ConvertBands(*table.kernels, *bytes, Options{}, *rows.mosaic, *rows.band, sink);
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int c = 0; c < kSensorWidth; ++c) {
                for (int ch = 0; ch < kChannels; ++ch) {
                    const bool computed = ch == test::OwnChannel(r, c) || !test::OnBorder(r, c);
                    ASSERT_EQ(frame->rows[r][c][ch], computed ? 65472 : 0)
                        << table.name << " " << r << "," << c << " ch " << ch;
                }
            }
        }
    }
}

// The grey world of a readout is the reference's over its repaired mosaic.
TEST(Pipeline, GreyWorldIsTheReferencesOverTheRepairedMosaic) {
    const auto bytes = Packed(*test::RandomPlane(51, 30));
    test::MosaicImage m(kSensorHeight);
    test::ReferenceMosaic(*bytes, m);
    const auto want = test::ReferenceGreyWorld(m);
    for (const auto& table : test::Tables()) {
        MosaicRow row;
        double gains[kChannels];
        MeasureGreyWorld(*table.kernels, *bytes, nullptr, row, gains);
        for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(gains[ch], want[ch]) << table.name << " channel " << ch;
    }
}

// The grey world of a calibrated readout is the reference's over its
// calibrated, repaired mosaic; of a mosaic, over the mosaic with its
// defects repaired; and so are its sums' balanced channels, measured in
// one thread or in several.
TEST(Pipeline, GreyWorldOfACalibrationIsTheReferences) {
    const auto plane = test::RandomPlane(52, 30);
    const auto bytes = Packed(*plane);
    const TestCalibration cal(53, *plane, true);
    const int most = 7;
    std::unique_ptr<WorkerRows[]> workers(new WorkerRows[most]);
    for (const bool mosaic : {false, true}) {
        test::MosaicImage m(kSensorHeight);
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int c = 0; c < kSensorWidth; ++c) m.at(r, c) = plane->rows[r][c];
        }
        test::Counts dead{}, defects{};
        test::ReferenceCalibrateAndRepair(cal.reference, !mosaic, m, dead, defects);
        const auto want = test::ReferenceGreyWorld(m);
        for (const auto& table : test::Tables()) {
            MosaicRow row;
            double gains[kChannels];
            if (mosaic) {
                MeasureGreyWorld(*table.kernels, *plane, &cal.view, row, gains);
            } else {
                MeasureGreyWorld(*table.kernels, *bytes, &cal.view, row, gains);
            }
            for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(gains[ch], want[ch]) << table.name << " " << ch;
            const auto balance = test::ReferenceBalance(m);
            for (const int threads : {1, 2, 7}) {
                const ParallelRows parallel{workers.get(), threads, nullptr, nullptr};
                const ParallelRows* rows = threads > 1 ? &parallel : nullptr;
                const GreyWorld sums = mosaic ? MeasureGreyWorld(*table.kernels, *plane, &cal.view, row, rows)
                                              : MeasureGreyWorld(*table.kernels, *bytes, &cal.view, row, rows);
                sums.Gains(gains);
                Balance b{};
                for (const bool whole : {true, false}) {
                    const GreyWorlds both =
                        mosaic ? MeasureGreyWorlds(*table.kernels, *plane, &cal.view, row, rows, whole)
                               : MeasureGreyWorlds(*table.kernels, *bytes, &cal.view, row, rows, whole);
                    double all[kChannels];
                    both.all.Gains(all);
                    if (whole) {
                        for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(all[ch], want[ch]) << table.name << " " << ch;
                    }
                    Balance apart{};
                    EXPECT_TRUE(both.balance.Balancing(apart));
                    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(apart.q16[ch], balance.b[ch]) << whole;
                    b = apart;
                }
                for (int ch = 0; ch < kChannels; ++ch) {
                    SCOPED_TRACE(testing::Message() << table.name << ", " << threads << " threads, channel " << ch);
                    EXPECT_EQ(gains[ch], want[ch]);
                    EXPECT_EQ(b.q16[ch], balance.b[ch]);
                    EXPECT_EQ(b.undo.q16[ch], balance.u[ch]);
                }
            }
        }
    }
}

// The bookkeeping of the rows in flight, for each method's context and
// scale: every row arrives once, in order, and each row an output row reads
// (mirrored beyond the first and last) is in its place when it is made.
template <int kContext, int kScale>
void CheckRowsInFlight() {
    SCOPED_TRACE(testing::Message() << "context " << kContext << ", scale " << kScale);
    // A ring of exactly the slots the rows in flight say they need.
    auto storage = Zeroed<MosaicRing<RowsInFlight<kContext, kScale>::kSlots>>();
    std::memset(storage.get(), 0xA5, sizeof *storage);
    RowsInFlight<kContext, kScale> rows(*storage);
    std::vector<int> arrived;
    for (int i = 0; i < kSensorHeight / kScale; ++i) {
        for (const int r : rows.ArrivingFor(i)) {
            MosaicRow& row = rows.Receive(r);
            row.at(0)[0] = static_cast<std::uint16_t>(r);
            arrived.push_back(r);
        }
        for (int v = kScale * i - kContext; v <= kScale * i + kScale - 1 + kContext; ++v) {
            ASSERT_EQ(rows[v].at(0)[0], test::Mirrored(v, kSensorHeight)) << "row " << v << " for output row " << i;
        }
    }
    EXPECT_EQ(arrived, Rows(kSensorHeight));
}

TEST(RowsInFlight, EveryRowIsWhereTheMethodsReadIt) {
    CheckRowsInFlight<Bilinear::kContext, Bilinear::kScale>();
    CheckRowsInFlight<Gradient::kContext, Gradient::kScale>();
    CheckRowsInFlight<Directional::kContext, Directional::kScale>();
    CheckRowsInFlight<Ri::kContext, Ri::kScale>();
    CheckRowsInFlight<Half::kContext, Half::kScale>();
    CheckRowsInFlight<11, 1>();
}

// A method started at a row in the middle of the image, with rows in flight
// of its own, makes the rows the whole conversion makes: the property a
// band split over workers rests on.
template <class M>
void CheckStartedInTheMiddle(const Options& options, std::initializer_list<std::pair<int, int>> spans) {
    static const auto bytes = Packed(*test::RandomPlane(61, 40));
    auto whole = Zeroed<RgbFrame>();
    InFlight rows;
    FrameSink sink(*whole);
    ConvertBands(ChosenKernels(), *bytes, options, *rows.mosaic, *rows.band, sink, nullptr, rows.ri.get());

    const Kernels& k = ChosenKernels();
    for (const auto& [from, to] : spans) {
        SCOPED_TRACE(testing::Message() << "from row " << from);
        rows.Fill(0x77);
        RowsInFlight<M::kContext, M::kScale> mosaic(RingOf<M>(*rows.mosaic, rows.ri.get()));
        M method = MethodOf<M>(k, rows.band->planes, rows.ri.get());
        PixelRow& out = rows.band->rows[0];
        for (int i = from; i < to; ++i) {
            for (const int r : mosaic.ArrivingFor(i)) {
                MosaicRow& row = mosaic.Receive(r);
                k.unpack(bytes->rows[r], row);
                k.repair(row);
                mosaic.Repaired(row);
            }
            method.Make(mosaic, i, out);
            ASSERT_EQ(std::memcmp(out, whole->rows[i], sizeof out), 0) << "row " << i;
        }
    }
}

TEST(Methods, AMethodStartedAnywhereMakesTheSameRows) {
    Options gradient, directional, ri;
    gradient.method = Method::kGradient;
    directional.method = Method::kDirectional;
    ri.method = Method::kRi;
    CheckStartedInTheMiddle<Bilinear>(Options{}, {{517, 560}});
    // ri from the top, from the middle and near the bottom, where its stages
    // read clipped and mirrored rows.
    CheckStartedInTheMiddle<Ri>(ri, {{0, 8}, {517, 560}, {kSensorHeight - 40, kSensorHeight}});
    CheckStartedInTheMiddle<Gradient>(gradient, {{517, 560}});
    CheckStartedInTheMiddle<Directional>(directional, {{517, 560}, {kSensorHeight - 40, kSensorHeight}});
}

// Parallel bands: every method of the library's table (and half size, and
// gains), made by 2, 7 and as many threads as there are processors, into a
// sink with room for the image and into one without (where the bands ahead
// are used again and again), gives the image and the counts of the one
// thread, byte for byte, its rows handed over in order, each once, from
// the calling thread alone. On the chosen table; the suite runs it again on
// the plain one. The readout has dead samples in every row near the seams
// between bands, which each band repairs for itself and must not count.
class ThreadSink final : public RowSink {
public:
    ThreadSink(RowSink& to, bool room) : to_(to), room_(room) {}
    void Take(const void* rows, int first, int count) override {
        if (std::this_thread::get_id() != caller_) ++strangers;
        for (int r = first; r < first + count; ++r) order.push_back(r);
        to_.Take(rows, first, count);
    }
    PixelRow* Room(int first, int count) override { return room_ ? to_.Room(first, count) : nullptr; }
    std::vector<int> order;
    int strangers = 0;  // bands taken in another thread than the caller's

private:
    RowSink& to_;
    bool room_;
    std::thread::id caller_ = std::this_thread::get_id();
};

std::unique_ptr<PackedReadout> DeadAroundTheParallelSeams() {
    auto plane = test::RandomPlane(71, 1 << 30);
    for (int r = 0; r < kSensorHeight; ++r) {
        const int in_band = r % kParallelRows;
        if (in_band > 9 && in_band < kParallelRows - 9) continue;
        for (int c = r % 5; c < kSensorWidth; c += 7) plane->rows[r][c] = 0;
    }
    return Packed(*plane);
}

TEST(Parallel, AnyNumberOfThreadsGivesTheBytesAndCountsOfOne) {
    const auto bytes = DeadAroundTheParallelSeams();
    std::vector<Case> cases;
    for (int m = 0; MethodRowOf(m) != nullptr; ++m) {
        Options o;
        o.method = MethodRowOf(m)->method;
        cases.push_back({MethodRowOf(m)->name, o});
    }
    for (const Case& c : EveryOption()) {
        if (c.options.gains || c.options.size == Size::kHalf) cases.push_back(c);
    }
    const int processors = files::UsableProcessors();
    const int most = std::min(std::max({2, 7, processors}), kParallelBands);
    std::unique_ptr<WorkerRows[]> workers(new WorkerRows[most]);
    std::unique_ptr<ParallelBand[]> ahead(new ParallelBand[BandsAhead(most)]);
    std::unique_ptr<RiRows[]> ri(new RiRows[most]);
    auto one = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    for (const Case& c : cases) {
        const std::size_t image_bytes = RowBytes(c.options) * static_cast<std::size_t>(RowCount(c.options));
        FrameSink one_sink(*one, RowBytes(c.options));
        const RepairCounts want = ConvertBands(ChosenKernels(), *bytes, c.options, *rows.mosaic, *rows.band, one_sink,
                                               nullptr, TakesRiRows(c.options) ? rows.ri.get() : nullptr);
        for (const auto& [threads, room] : {std::pair{2, false}, {7, true}, {processors, false}, {1, true}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads, "
                                            << (room ? "in the sink's room" : "in the bands ahead"));
            Options o = c.options;
            o.threads = threads;
            // ri's rows only where the conversion takes them: every other
            // method is given none.
            RiRows* const ri_rows = TakesRiRows(o) ? ri.get() : nullptr;
            const ParallelRows parallel{workers.get(), ThreadsFor(o), ahead.get(), ri_rows};
            std::memset(static_cast<void*>(workers.get()), 0x3C, sizeof(WorkerRows) * static_cast<std::size_t>(most));
            std::memset(static_cast<void*>(ri.get()), 0xC3, sizeof(RiRows) * static_cast<std::size_t>(most));
            std::memset(frame.get(), 0x5A, sizeof *frame);
            MemorySink memory(frame.get(), RowBytes(c.options));
            ThreadSink sink(memory, room);
            const RepairCounts n =
                ConvertBands(ChosenKernels(), *bytes, o, *rows.mosaic, *rows.band, sink, &parallel, ri_rows);
            EXPECT_EQ(CountsOf(n), CountsOf(want));
            EXPECT_EQ(sink.order, Rows(RowCount(c.options)));
            EXPECT_EQ(sink.strangers, 0);
            EXPECT_EQ(std::memcmp(frame.get(), one.get(), image_bytes), 0);
        }
    }
}

// Calibrated, and from a stack's mosaic with a defect map, every method
// gives the same bytes and counts (the dead samples and the defect repairs)
// at 1, 2 and 7 threads and on every table; the finer ones with their
// channels balanced, as the library converts them.
TEST(Parallel, CalibratedGivesTheSameBytesAtAnyThreadsAndOnEveryTable) {
    const auto plane = test::RandomPlane(81, 30);
    for (int r = 0; r < kSensorHeight; ++r) {
        const int in_band = r % kParallelRows;
        if (in_band > 9 && in_band < kParallelRows - 9) continue;
        for (int c = r % 5; c < kSensorWidth; c += 7) plane->rows[r][c] = 0;
    }
    const auto bytes = Packed(*plane);
    const TestCalibration cal(82, *plane, true);
    const int most = 7;
    std::unique_ptr<WorkerRows[]> workers(new WorkerRows[most]);
    std::unique_ptr<ParallelBand[]> ahead(new ParallelBand[BandsAhead(most)]);
    std::unique_ptr<RiRows[]> ri(new RiRows[most]);
    auto one = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    InFlight rows;
    for (int m = 0; MethodRowOf(m) != nullptr; ++m) {
        for (const bool mosaic : {false, true}) {
            Options o;
            o.method = MethodRowOf(m)->method;
            o.calibration = &cal.view;
            if (o.method != Method::kBilinear) o.balance = Balance{{40000, 65536, 30001}, {{107374, 65536, 143161}}};
            const auto convert = [&](const Kernels& k, RowSink& sink, const ParallelRows* parallel) {
                RiRows* const own = TakesRiRows(o) ? rows.ri.get() : nullptr;
                return mosaic ? ConvertMosaicBands(k, *plane, o, *rows.mosaic, *rows.band, sink, parallel, own)
                              : ConvertBands(k, *bytes, o, *rows.mosaic, *rows.band, sink, parallel, own);
            };
            FrameSink one_sink(*one);
            o.threads = 1;
            const RepairCounts want = convert(PlainKernels(), one_sink, nullptr);
            EXPECT_GT(want.DefectTotal(), 1000);
            for (const auto& table : test::Tables()) {
                for (const int threads : {2, 7}) {  // 1 thread: `want`, on the plain table
                    SCOPED_TRACE(testing::Message() << MethodRowOf(m)->name << (mosaic ? ", mosaic" : ", readout")
                                                    << ", " << table.name << ", " << threads << " threads");
                    o.threads = threads;
                    const ParallelRows parallel{workers.get(), ThreadsFor(o), ahead.get(),
                                                TakesRiRows(o) ? ri.get() : nullptr};
                    std::memset(frame.get(), 0x5A, sizeof *frame);
                    MemorySink memory(frame.get());
                    ThreadSink sink(memory, threads == 7);
                    const RepairCounts n = convert(*table.kernels, sink, &parallel);
                    EXPECT_EQ(CountsOf(n), CountsOf(want));
                    EXPECT_EQ(DefectsOf(n), DefectsOf(want));
                    EXPECT_EQ(sink.order, Rows(kSensorHeight));
                    EXPECT_EQ(std::memcmp(frame.get(), one.get(), sizeof *frame), 0);
                }
            }
        }
    }
}

// ... and only ri takes ri's rows.
TEST(Parallel, OnlyTheFinerMethodsAtFullSizeTakeThreads) {
    for (int m = 0; MethodRowOf(m) != nullptr; ++m) {
        Options o;
        o.method = MethodRowOf(m)->method;
        for (const int threads : {1, 5, kParallelBands, kParallelBands + 1, 1000}) {
            o.threads = threads;
            const int want = o.method == Method::kBilinear ? 1 : std::min(threads, kParallelBands);
            EXPECT_EQ(ThreadsFor(o), want) << MethodRowOf(m)->name << ", " << threads;
            EXPECT_EQ(TakesRiRows(o), o.method == Method::kRi) << MethodRowOf(m)->name << ", " << threads;
        }
    }
    Options half;
    half.size = Size::kHalf;
    half.threads = 8;
    EXPECT_EQ(ThreadsFor(half), 1);
    EXPECT_FALSE(TakesRiRows(half));
    // Calibrated by tables, bilinear takes them too; by a defect map alone,
    // or at half size, not.
    std::int32_t offsets[1] = {}, gains[1] = {};
    std::int16_t deltas[1] = {};
    Calibration tables, defects;
    tables.offsets = offsets, tables.gains = gains, tables.deltas = deltas;
    const struct {
        Method method;
        Size size;
        const Calibration* calibration;
        int want;
    } calibrated[] = {{Method::kBilinear, Size::kFull, &tables, 8},
                      {Method::kBilinear, Size::kFull, &defects, 1},
                      {Method::kBilinear, Size::kHalf, &tables, 1},
                      {Method::kRi, Size::kFull, &tables, 8}};
    for (const auto& c : calibrated) {
        Options o;
        o.method = c.method, o.size = c.size, o.calibration = c.calibration, o.threads = 8;
        EXPECT_EQ(ThreadsFor(o), c.want);
    }
}

// The processor's own answer, asked here independently of the kernel table.
bool ProcessorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

TEST(Kernels, TheFastestPathIsChosenUnlessThePlainOneIsForced) {
    const Kernels* fastest = ProcessorHasAvx2() ? Avx2Kernels() : &PlainKernels();
    ASSERT_NE(fastest, nullptr) << "the processor has AVX2, but no AVX2 table is offered";
    EXPECT_STREQ(fastest->name, ProcessorHasAvx2() ? "avx2" : "plain");
    EXPECT_EQ(&ChooseKernels(nullptr), fastest);
    EXPECT_EQ(&ChooseKernels(""), fastest);
    EXPECT_EQ(&ChooseKernels("avx2"), fastest);  // only "plain" forces anything
    EXPECT_EQ(&ChooseKernels("plain"), &PlainKernels());
    EXPECT_EQ(&ChosenKernels(), &ChooseKernels(std::getenv("RAWRGB_KERNELS")));
    if (!ProcessorHasAvx2()) {
        EXPECT_EQ(Avx2Kernels(), nullptr);
    }
}

}  // namespace
}  // namespace rawrgb
