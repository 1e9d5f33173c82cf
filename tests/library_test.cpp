// The C interface in this process, against the plain per-pixel reference:
// the image in memory, the rows handed out, the samples as read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raw/pack.h"
#include "rawrgb/rawrgb.h"
#include "reference.h"
#include "support.h"

namespace rawrgb {
namespace {

using test::Zeroed;

// Copies each handed-out row into `plane` and notes the order they came in.
template <typename Plane>
struct Collected {
    Plane* plane;
    std::size_t row_bytes;
    std::vector<int> order;

    static void Take(void* context, const void* rows, int first, int count) {
        auto* self = static_cast<Collected*>(context);
        std::memcpy(reinterpret_cast<unsigned char*>(self->plane->rows) + first * self->row_bytes, rows,
                    count * self->row_bytes);
        for (int r = first; r < first + count; ++r) self->order.push_back(r);
    }
};

std::vector<int> EveryRow() {
    std::vector<int> rows(kSensorHeight);
    for (int r = 0; r < kSensorHeight; ++r) rows[r] = r;
    return rows;
}

class Library : public testing::Test {
protected:
    void SetUp() override {
        auto written = test::RandomPlane(31, 50);
        PackSamples(*written, *bytes_);
        want_counts_ = test::ReferenceConvert(*bytes_, *plane_, *want_);
    }
    std::unique_ptr<PackedReadout> bytes_ = Zeroed<PackedReadout>();
    std::unique_ptr<SamplePlane> plane_ = Zeroed<SamplePlane>();  // the samples as read
    std::unique_ptr<RgbFrame> want_ = Zeroed<RgbFrame>();
    test::Counts want_counts_{};
};

TEST_F(Library, ConvertsIntoMemoryAndRowByRowAlike) {
    auto image = Zeroed<RgbFrame>();
    std::memset(image.get(), 0x5A, sizeof *image);
    rawrgb_report report{};
    ASSERT_EQ(rawrgb_convert(bytes_.get(), RAWRGB_PACKED_BYTES, image.get(), &report), RAWRGB_OK);
    EXPECT_EQ(std::memcmp(image.get(), want_.get(), sizeof *image), 0);
    EXPECT_EQ(test::Counts({static_cast<int>(report.red), static_cast<int>(report.green),
                            static_cast<int>(report.blue)}),
              want_counts_);

    auto rows = Zeroed<RgbFrame>();
    Collected<RgbFrame> collected{rows.get(), RAWRGB_ROW_BYTES, {}};
    ASSERT_EQ(rawrgb_convert_rows(bytes_.get(), RAWRGB_PACKED_BYTES, Collected<RgbFrame>::Take, &collected, nullptr),
              RAWRGB_OK);
    EXPECT_EQ(collected.order, EveryRow()) << "rows out of order, missing or repeated";
    EXPECT_EQ(std::memcmp(rows.get(), want_.get(), sizeof *rows), 0);
}

TEST_F(Library, HandsOutTheSamplesAsRead) {
    auto samples = Zeroed<SamplePlane>();
    Collected<SamplePlane> collected{samples.get(), RAWRGB_SAMPLE_ROW_BYTES, {}};
    ASSERT_EQ(rawrgb_unpack_rows(bytes_.get(), RAWRGB_PACKED_BYTES, Collected<SamplePlane>::Take, &collected),
              RAWRGB_OK);
    EXPECT_EQ(collected.order, EveryRow());
    EXPECT_EQ(std::memcmp(samples.get(), plane_.get(), sizeof *samples), 0);
}

// A length one byte off either way is refused before anything is handed out.
TEST_F(Library, RefusesAnyOtherLength) {
    auto image = Zeroed<RgbFrame>();
    Collected<RgbFrame> collected{image.get(), RAWRGB_ROW_BYTES, {}};
    for (const std::size_t length : {0u, RAWRGB_PACKED_BYTES - 1, RAWRGB_PACKED_BYTES + 1}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(rawrgb_convert(bytes_.get(), length, image.get(), nullptr), RAWRGB_WRONG_LENGTH);
        EXPECT_EQ(rawrgb_convert_rows(bytes_.get(), length, Collected<RgbFrame>::Take, &collected, nullptr),
                  RAWRGB_WRONG_LENGTH);
        EXPECT_EQ(rawrgb_unpack_rows(bytes_.get(), length, Collected<RgbFrame>::Take, &collected),
                  RAWRGB_WRONG_LENGTH);
    }
    EXPECT_TRUE(collected.order.empty());
    EXPECT_EQ(std::memcmp(image.get(), Zeroed<RgbFrame>().get(), sizeof *image), 0);
}

}  // namespace
}  // namespace rawrgb
