// The band pipeline against the plain per-pixel reference, and the choice
// of its kernel table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "pipeline/rows_in_flight.h"
#include "raw/pack.h"
#include "reference.h"
#include "stages.h"
#include "support.h"

namespace rawrgb {
namespace {

using test::Zeroed;

// Copies the rows into a frame and notes which rows came, in what order.
class FrameSink final : public RowSink {
public:
    explicit FrameSink(RgbFrame& frame) : frame_(frame) {}
    void Take(const void* rows, int first, int count) override {
        std::memcpy(frame_.rows[first], rows, static_cast<std::size_t>(count) * sizeof(PixelRow));
        for (int r = first; r < first + count; ++r) order.push_back(r);
    }
    std::vector<int> order;

private:
    RgbFrame& frame_;
};

// Copies rows of any length into a frame's storage, in order, and counts
// them.
class HalfSink final : public RowSink {
public:
    HalfSink(RgbFrame& frame, std::size_t row_bytes) : to_(reinterpret_cast<unsigned char*>(&frame)), row_bytes_(row_bytes) {}
    void Take(const void* band, int first, int count) override {
        EXPECT_EQ(first, rows) << "rows out of order, missing or repeated";
        std::memcpy(to_ + static_cast<std::size_t>(first) * row_bytes_, band, static_cast<std::size_t>(count) * row_bytes_);
        rows += count;
    }
    int rows = 0;

private:
    unsigned char* to_;
    std::size_t row_bytes_;
};

struct Readout {
    const char* what;
    std::unique_ptr<PackedReadout> bytes;
};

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

TEST(Pipeline, GivesTheReferenceImageAndCountsOnEveryTable) {
    Readout readouts[] = {
        {"random readings, some dead", Packed(*test::RandomPlane(21, 40))},
        {"random bytes", RandomBytes(22)},
        {"dead at the seams between bands", DeadAtTheSeams()},
        {"all dead", Zeroed<PackedReadout>()},
    };
    auto plane = Zeroed<SamplePlane>();
    auto expected = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    auto samples = Zeroed<SampleRing>();
    auto band = Zeroed<BandRows>();
    for (const auto& readout : readouts) {
        std::memset(expected.get(), 0, sizeof *expected);
        const test::Counts want = test::ReferenceConvert(*readout.bytes, *plane, *expected);
        for (const auto& table : test::Tables()) {
            SCOPED_TRACE(table.name + ": " + readout.what);
            // Whatever the rows in flight and the frame held before, the
            // image is the same.
            std::memset(band.get(), 0xA5, sizeof *band);
            std::memset(frame.get(), 0x5A, sizeof *frame);
            FrameSink sink(*frame);
            const RepairCounts n = ConvertBands(*table.kernels, *readout.bytes, *samples, *band, sink);
            EXPECT_EQ(test::Counts({n.red, n.green, n.blue}), want);
            EXPECT_EQ(n.Total(), want[0] + want[1] + want[2]);
            EXPECT_EQ(std::memcmp(frame.get(), expected.get(), sizeof *frame), 0);
            for (int r = 0; r < kSensorHeight; ++r) {
                ASSERT_EQ(std::memcmp(frame->rows[r], expected->rows[r], sizeof(PixelRow)), 0) << "row " << r;
            }
            std::vector<int> every_row(kSensorHeight);
            for (int r = 0; r < kSensorHeight; ++r) every_row[r] = r;
            EXPECT_EQ(sink.order, every_row) << "rows out of order, missing or repeated";
        }
    }
}

// Every method and development gives the same bytes and counts on every
// table, whatever the rows in flight and the rings held before; bilinear
// through them is the converter's image. (What each method computes is
// checked against references in the Python tests.)
TEST(Pipeline, EveryMethodGivesTheSameBytesOnEveryTable) {
    Readout readouts[] = {
        {"random readings, some dead", Packed(*test::RandomPlane(31, 40))},
        {"dead at the seams between bands", DeadAtTheSeams()},
    };
    struct Case {
        const char* what;
        Method method;
        Development development;
    };
    Development half, gains, half_gains;
    half.half = half_gains.half = true;
    gains.white_balance = half_gains.white_balance = true;
    gains.gains = half_gains.gains = {{131072, 65536, 40000}};
    const Case cases[] = {
        {"bilinear", Method::kBilinear, {}},         {"gradient", Method::kGradient, {}},
        {"directional", Method::kDirectional, {}},   {"half", Method::kBilinear, half},
        {"directional, gains", Method::kDirectional, gains}, {"half, gains", Method::kBilinear, half_gains},
    };
    auto plane = Zeroed<SamplePlane>();
    auto expected = Zeroed<RgbFrame>();
    auto first = Zeroed<RgbFrame>();
    auto frame = Zeroed<RgbFrame>();
    auto samples = Zeroed<SampleScratch>();
    auto band = Zeroed<MethodBandRows>();
    auto rings = Zeroed<MethodRings>();
    auto developed = Zeroed<DevelopedBand>();
    for (const auto& readout : readouts) {
        const test::Counts want = test::ReferenceConvert(*readout.bytes, *plane, *expected);
        for (const Case& c : cases) {
            bool have_first = false;
            for (const auto& table : test::Tables()) {
                SCOPED_TRACE(table.name + ": " + readout.what + ": " + c.what);
                std::memset(band.get(), 0xA5, sizeof *band);
                std::memset(rings.get(), 0x3C, sizeof *rings);
                std::memset(developed.get(), 0xC3, sizeof *developed);
                std::memset(frame.get(), 0x5A, sizeof *frame);
                const std::size_t row_bytes = c.development.half ? sizeof(HalfPixelRow) : sizeof(PixelRow);
                const int rows = c.development.half ? kHalfHeight : kSensorHeight;
                HalfSink half_sink(*frame, row_bytes);
                const RepairCounts n = ConvertBands(*table.kernels, *readout.bytes, *samples, *band, c.method,
                                                    rings.get(), c.development, developed.get(), half_sink);
                EXPECT_EQ(test::Counts({n.red, n.green, n.blue}), want);
                EXPECT_EQ(half_sink.rows, rows);
                const std::size_t bytes = row_bytes * static_cast<std::size_t>(rows);
                if (c.method == Method::kBilinear && !c.development.any()) {
                    EXPECT_EQ(std::memcmp(frame.get(), expected.get(), bytes), 0);
                }
                if (!have_first) {
                    std::memcpy(first.get(), frame.get(), sizeof *frame);
                    have_first = true;
                } else {
                    EXPECT_EQ(std::memcmp(frame.get(), first.get(), bytes), 0);
                }
            }
        }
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
    auto samples = Zeroed<SampleRing>();
    auto band = Zeroed<BandRows>();
    for (const auto& table : test::Tables()) {
        std::memset(band.get(), 0xFF, sizeof *band);
        FrameSink sink(*frame);
        ConvertBands(*table.kernels, *bytes, *samples, *band, sink);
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

// The bookkeeping of the rows in flight, for the halos the methods need and
// bands of two heights: every row arrives once, in order, into a cleared
// slot where it must be; each row a band reads, its own and those around it,
// is in its place, carried over from the band before or just made.
template <int kRows>
void CheckRowsInFlight(int halo) {
    SCOPED_TRACE(testing::Message() << kRows << " rows a band, halo " << halo);
    constexpr int kMaxHaloTried = 3;
    auto storage = Zeroed<BandRowsOf<kRows, kMaxHaloTried>>();
    std::memset(storage.get(), 0xA5, sizeof *storage);
    RowsInFlight<kRows, kMaxHaloTried> rows(*storage, halo);
    std::vector<int> arrived, finished;
    static const PixelRow kZeroRow{};
    while (rows.NextBand()) {
        const int first = rows.first(), end = first + rows.count();
        for (const int r : rows.Arriving()) {
            PixelRow& slot = rows.Receive(r);
            if (r == 0 || r == kSensorHeight - 1) {
                ASSERT_EQ(std::memcmp(&slot, &kZeroRow, sizeof slot), 0) << "row " << r << " arrives in junk";
            }
            slot[1][0] = static_cast<std::uint16_t>(r);
            arrived.push_back(r);
        }
        for (int r = std::max(first - halo, 0); r < std::min(end + halo, kSensorHeight); ++r) {
            ASSERT_EQ(rows[r][1][0], r) << "band from " << first;
        }
        ASSERT_EQ(rows.band(), &rows[first]);
        for (const int r : rows.Interior()) finished.push_back(r);
    }
    std::vector<int> every_row(kSensorHeight), interior;
    for (int r = 0; r < kSensorHeight; ++r) every_row[r] = r;
    for (int r = 1; r < kSensorHeight - 1; ++r) interior.push_back(r);
    EXPECT_EQ(arrived, every_row);
    EXPECT_EQ(finished, interior);
}

TEST(RowsInFlight, EveryRowIsWhereTheBandsNeedIt) {
    for (int halo = 1; halo <= 3; ++halo) {
        CheckRowsInFlight<8>(halo);
        CheckRowsInFlight<32>(halo);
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
