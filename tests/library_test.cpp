// The C interface in this process, against the plain per-pixel reference:
// the image in memory, the rows handed out, the samples as read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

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

// An image at any address, not only where an allocator puts one: each
// band's first and last bytes are copied as exactly as the rest.
TEST_F(Library, ConvertsIntoAnImageAtAnyAlignment) {
    auto buffer = std::make_unique<unsigned char[]>(RAWRGB_IMAGE_BYTES + 64);
    for (const std::size_t offset : {1, 8, 15, 33}) {
        SCOPED_TRACE(offset);
        std::memset(buffer.get(), 0x5A, RAWRGB_IMAGE_BYTES + 64);
        ASSERT_EQ(rawrgb_convert(bytes_.get(), RAWRGB_PACKED_BYTES, buffer.get() + offset, nullptr), RAWRGB_OK);
        EXPECT_EQ(std::memcmp(buffer.get() + offset, want_.get(), RAWRGB_IMAGE_BYTES), 0);
        EXPECT_EQ(buffer[offset - 1], 0x5A) << "written before the image";
        EXPECT_EQ(buffer[offset + RAWRGB_IMAGE_BYTES], 0x5A) << "written past the image";
    }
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

// What a call can't work with is refused with -10 before anything is read
// or written: null pointers, and an image over the readout.
TEST_F(Library, RefusesNullPointersAndOverlappingBuffers) {
    auto image = Zeroed<RgbFrame>();
    Collected<RgbFrame> collected{image.get(), RAWRGB_ROW_BYTES, {}};
    const auto take = Collected<RgbFrame>::Take;
    const std::size_t n = RAWRGB_PACKED_BYTES;
    EXPECT_EQ(rawrgb_convert(nullptr, n, image.get(), nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert(bytes_.get(), n, nullptr, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert_rows(nullptr, n, take, &collected, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert_rows(bytes_.get(), n, nullptr, &collected, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_unpack_rows(nullptr, n, take, &collected), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_unpack_rows(bytes_.get(), n, nullptr, &collected), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert_file(nullptr, "out.rgb", nullptr), RAWRGB_INPUT_NOT_OPENED);
    EXPECT_TRUE(collected.order.empty());

    // The readout laid at the start of the image's buffer, at its end, and
    // just past it.
    auto both = std::make_unique<unsigned char[]>(RAWRGB_IMAGE_BYTES + 2 * RAWRGB_PACKED_BYTES);
    unsigned char* at = both.get() + RAWRGB_PACKED_BYTES;
    for (const std::size_t offset : {0u, RAWRGB_IMAGE_BYTES - RAWRGB_PACKED_BYTES}) {
        std::memcpy(at + offset, bytes_.get(), n);
        EXPECT_EQ(rawrgb_convert(at + offset, n, at, nullptr), RAWRGB_INVALID_ARGUMENT) << offset;
        EXPECT_EQ(std::memcmp(at + offset, bytes_.get(), n), 0) << "the readout was written over";
    }
    std::memcpy(at - n, bytes_.get(), n);
    EXPECT_EQ(rawrgb_convert(at - n, n, at, nullptr), RAWRGB_OK) << "a readout just before the image";
    EXPECT_EQ(std::memcmp(at, want_.get(), RAWRGB_IMAGE_BYTES), 0);
}

#ifndef _WIN32
// The file call under a file-size limit, and into a pipe whose reader goes
// away: -8 each time, in a process whose dispositions are the defaults and
// stay so, with no signal left pending.
void ExpectWriteFailureIsAStatus(const std::string& output, const std::function<void()>& before) {
    const auto run = [&] {
        before();
        rawrgb_report report{};
        const int status = rawrgb_convert_file("in.raw", output.c_str(), &report);
        sigset_t pending;
        sigpending(&pending);
        const bool clean = signal(SIGPIPE, SIG_DFL) == SIG_DFL && signal(SIGXFSZ, SIG_DFL) == SIG_DFL &&
                           sigismember(&pending, SIGPIPE) == 0 && sigismember(&pending, SIGXFSZ) == 0;
        std::exit(status == RAWRGB_OUTPUT_NOT_WRITTEN && report.red > 0 && clean ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST_F(Library, AFailedWriteIsAStatusNotASignal) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto dir = test::FreshDir("library-signals");
    test::WriteFile(dir / "in.raw", bytes_.get(), sizeof *bytes_);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    ExpectWriteFailureIsAStatus("limited.rgb", [] {
        const rlimit limit{1 << 20, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
    });

    // The reader reads a little once the call has begun writing, then goes.
    ASSERT_EQ(mkfifo("pipe.rgb", 0600), 0);
    ExpectWriteFailureIsAStatus("pipe.rgb", [] {
        const int reader = open("pipe.rgb", O_RDONLY | O_NONBLOCK);
        if (reader == -1) std::exit(2);
        std::thread([reader] {
            char some[100];
            while (read(reader, some, sizeof some) <= 0) usleep(1000);
            close(reader);
        }).detach();
    });
    ASSERT_EQ(chdir("/"), 0);
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace rawrgb
