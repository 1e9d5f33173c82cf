// The C interface in this process, against the plain per-pixel reference:
// the image in memory, the rows handed out, the samples as read.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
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
    // Not owned: the test keeps the plane alive for as long as the collector is used. It must be
    // laid out as rows without gaps, since Take reaches a row by byte offset and not by index.
    Plane* plane;
    // Both the stride into the plane and the length copied for a row, so it has to be the row
    // length of the call under test: RAWRGB_ROW_BYTES for pixels, RAWRGB_SAMPLE_ROW_BYTES for
    // samples.
    std::size_t row_bytes;
    // Row numbers as they arrive, with nothing sorted or merged, so that a missing, repeated or
    // early row shows against EveryRow. A second call with the same collector appends to the list.
    std::vector<int> order;

    // Static, so that it can be passed as a plain function pointer to the C interface; the
    // collector itself travels as the context. A call hands over `count` adjacent rows beginning
    // with row `first`.
    static void Take(void* context, const void* rows, int first, int count) {
        auto* self = static_cast<Collected*>(context);
        std::memcpy(reinterpret_cast<unsigned char*>(self->plane->rows) + first * self->row_bytes, rows,
                    count * self->row_bytes);
        // One entry a row, not one a call, so the comparison holds whatever number of rows the
        // library hands out at a time: first 4 with count 3 adds 4, 5 and 6.
        for (int r = first; r < first + count; ++r) self->order.push_back(r);
    }
};

// The order that a correct run must leave in Collected: 0, 1, 2 and so on up to kSensorHeight - 1,
// each number once.
std::vector<int> EveryRow() {
    std::vector<int> rows(kSensorHeight);
    for (int r = 0; r < kSensorHeight; ++r) rows[r] = r;
    return rows;
}

// One random readout with dead samples in it, and what the reference makes of it. The tests
// compare the library's results with these members and leave them unchanged, so each test that
// builds on the fixture starts from the same bytes.
class Library : public testing::Test {
protected:
    // The drawn samples are packed first, and the reference then works from the packed bytes: it
    // fills plane_ and want_ and returns the repair counts. The drawn plane is dropped afterwards,
    // so the expected values all come from the same bytes that the library is given.
    void SetUp() override {
        auto written = test::RandomPlane(31, 50);
        PackSamples(*written, *bytes_);
        want_counts_ = test::ReferenceConvert(*bytes_, *plane_, *want_);
    }
    // The readout, the planes and the images are kept on the heap through Zeroed, because objects
    // of a whole sensor's size are too large to be put on the stack with confidence.
    std::unique_ptr<PackedReadout> bytes_ = Zeroed<PackedReadout>();
    std::unique_ptr<SamplePlane> plane_ = Zeroed<SamplePlane>();  // the samples as read
    std::unique_ptr<RgbFrame> want_ = Zeroed<RgbFrame>();
    // Repaired samples in the order red, green, blue, the order in which the tests set them
    // against the fields of rawrgb_report.
    test::Counts want_counts_{};
};

TEST_F(Library, ConvertsIntoMemoryAndRowByRowAlike) {
    auto image = Zeroed<RgbFrame>();
    // A fill that isn't zero makes a pixel that the conversion fails to write show up as 0x5A5A,
    // where a zeroed buffer could hide it behind a black pixel.
    std::memset(image.get(), 0x5A, sizeof *image);
    rawrgb_report report{};
    ASSERT_EQ(rawrgb_convert(bytes_.get(), RAWRGB_PACKED_BYTES, image.get(), &report), RAWRGB_OK);
    EXPECT_EQ(std::memcmp(image.get(), want_.get(), sizeof *image), 0);
    // The report's fields are unsigned long while Counts holds int, so each is cast; a braced list
    // would not accept the narrowing without it.
    EXPECT_EQ(test::Counts({static_cast<int>(report.red), static_cast<int>(report.green),
                            static_cast<int>(report.blue)}),
              want_counts_);

    auto rows = Zeroed<RgbFrame>();
    Collected<RgbFrame> collected{rows.get(), RAWRGB_ROW_BYTES, {}};
    // The report pointer is null here, so this call also shows that a caller who doesn't want the
    // counts may leave them out.
    ASSERT_EQ(rawrgb_convert_rows(bytes_.get(), RAWRGB_PACKED_BYTES, Collected<RgbFrame>::Take, &collected, nullptr),
              RAWRGB_OK);
    EXPECT_EQ(collected.order, EveryRow()) << "rows out of order, missing or repeated";
    EXPECT_EQ(std::memcmp(rows.get(), want_.get(), sizeof *rows), 0);
}

// An image at any address, not only where an allocator puts one: each
// band's first and last bytes are copied as exactly as the rest.
TEST_F(Library, ConvertsIntoAnImageAtAnyAlignment) {
    // The 64 spare bytes hold the greatest offset and the guard byte after the image: with offset
    // 33 the last byte looked at is RAWRGB_IMAGE_BYTES + 33, which is still inside the buffer.
    auto buffer = std::make_unique<unsigned char[]>(RAWRGB_IMAGE_BYTES + 64);
    // No offset is 0, since the guard byte at offset - 1 has to exist. Three of them are odd, so a
    // 16-bit channel value then straddles the usual alignment.
    for (const std::size_t offset : {1, 8, 15, 33}) {
        SCOPED_TRACE(offset);
        // The whole buffer is filled again for every offset, because the image of the previous
        // round lies over the places where this round's guard bytes are.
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
    // This call hands out samples before any repair, so the dead ones are still 0 and the
    // comparison is with plane_, not with the reference's repaired mosaic. It has no report to
    // fill.
    ASSERT_EQ(rawrgb_unpack_rows(bytes_.get(), RAWRGB_PACKED_BYTES, Collected<SamplePlane>::Take, &collected),
              RAWRGB_OK);
    EXPECT_EQ(collected.order, EveryRow());
    EXPECT_EQ(std::memcmp(samples.get(), plane_.get(), sizeof *samples), 0);
}

TEST_F(Library, HandsOutTheRepairedSamplesAndTheirCounts) {
    // Built apart from the fixture, whose plane_ holds the samples before the repair:
    // ReferenceMosaic unpacks the same bytes and repairs them in `want`.
    test::MosaicImage want(kSensorHeight);
    const test::Counts counts = test::ReferenceMosaic(*bytes_, want);
    ASSERT_GT(counts[0] + counts[1] + counts[2], 0);  // the fixture has dead samples to repair
    auto samples = Zeroed<SamplePlane>();
    Collected<SamplePlane> collected{samples.get(), RAWRGB_SAMPLE_ROW_BYTES, {}};
    rawrgb_report report{};
    ASSERT_EQ(rawrgb_repaired_rows(bytes_.get(), RAWRGB_PACKED_BYTES, Collected<SamplePlane>::Take, &collected,
                                   &report),
              RAWRGB_OK);
    EXPECT_EQ(collected.order, EveryRow());
    // A byte comparison of two types works here because both hold 16-bit samples row after row
    // without gaps, the reference's in a vector and the library's in a plane.
    EXPECT_EQ(std::memcmp(samples.get(), want.samples.data(), sizeof *samples), 0);
    EXPECT_EQ(report.red, static_cast<unsigned long>(counts[0]));
    EXPECT_EQ(report.green, static_cast<unsigned long>(counts[1]));
    EXPECT_EQ(report.blue, static_cast<unsigned long>(counts[2]));
    // The same call with a null report, of which only the status is looked at. It appends a second
    // set of row numbers to `collected`, so the order must be checked before this line.
    EXPECT_EQ(rawrgb_repaired_rows(bytes_.get(), RAWRGB_PACKED_BYTES, Collected<SamplePlane>::Take, &collected,
                                   nullptr),
              RAWRGB_OK);
}

// A length one byte off either way is refused before anything is handed out.
TEST_F(Library, RefusesAnyOtherLength) {
    auto image = Zeroed<RgbFrame>();
    // The collector writes into the same image that rawrgb_convert is given. One comparison at the
    // end therefore covers both ways in which a refused call could have written something.
    Collected<RgbFrame> collected{image.get(), RAWRGB_ROW_BYTES, {}};
    // Nothing at all, one byte too few and one byte too many. The buffer itself keeps its full
    // size throughout; only the stated length changes, so the call has to judge by that number
    // alone.
    for (const std::size_t length : {0u, RAWRGB_PACKED_BYTES - 1, RAWRGB_PACKED_BYTES + 1}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(rawrgb_convert(bytes_.get(), length, image.get(), nullptr), RAWRGB_WRONG_LENGTH);
        EXPECT_EQ(rawrgb_convert_rows(bytes_.get(), length, Collected<RgbFrame>::Take, &collected, nullptr),
                  RAWRGB_WRONG_LENGTH);
        // The pixel collector serves for the sample calls as well. Its row length would be wrong
        // for them, which doesn't matter as long as a refused call hands out no row.
        EXPECT_EQ(rawrgb_unpack_rows(bytes_.get(), length, Collected<RgbFrame>::Take, &collected),
                  RAWRGB_WRONG_LENGTH);
        EXPECT_EQ(rawrgb_repaired_rows(bytes_.get(), length, Collected<RgbFrame>::Take, &collected, nullptr),
                  RAWRGB_WRONG_LENGTH);
    }
    EXPECT_TRUE(collected.order.empty());
    // Compared with a freshly zeroed frame: `image` began as zeros, so any byte written by one of
    // the refused calls makes the two differ.
    EXPECT_EQ(std::memcmp(image.get(), Zeroed<RgbFrame>().get(), sizeof *image), 0);
}

// What a call can't work with is refused with -10 before anything is read
// or written: null pointers, and an image over the readout.
TEST_F(Library, RefusesNullPointersAndOverlappingBuffers) {
    auto image = Zeroed<RgbFrame>();
    Collected<RgbFrame> collected{image.get(), RAWRGB_ROW_BYTES, {}};
    const auto take = Collected<RgbFrame>::Take;
    const std::size_t n = RAWRGB_PACKED_BYTES;
    // Each call is given one null at a time with its other arguments valid, so that the status can
    // be traced to that one pointer. The report stays null here, which by itself is allowed.
    EXPECT_EQ(rawrgb_convert(nullptr, n, image.get(), nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert(bytes_.get(), n, nullptr, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert_rows(nullptr, n, take, &collected, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_convert_rows(bytes_.get(), n, nullptr, &collected, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_unpack_rows(nullptr, n, take, &collected), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_unpack_rows(bytes_.get(), n, nullptr, &collected), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_repaired_rows(nullptr, n, take, &collected, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_repaired_rows(bytes_.get(), n, nullptr, &collected, nullptr), RAWRGB_INVALID_ARGUMENT);
    // The file call answers a null input path as it does a file that can't be opened, with its own
    // status, and not with RAWRGB_INVALID_ARGUMENT as the calls on memory do.
    EXPECT_EQ(rawrgb_convert_file(nullptr, "out.rgb", nullptr), RAWRGB_INPUT_NOT_OPENED);
    EXPECT_TRUE(collected.order.empty());

    // The readout laid at the start of the image's buffer, at its end, and
    // just past it.
    auto both = std::make_unique<unsigned char[]>(RAWRGB_IMAGE_BYTES + 2 * RAWRGB_PACKED_BYTES);
    // The image begins one readout's length into the buffer, which leaves room for a readout that
    // ends exactly where the image starts.
    unsigned char* at = both.get() + RAWRGB_PACKED_BYTES;
    // Both offsets place the readout wholly inside the image, flush with its first byte or with
    // its last. They are the ends of the range, where a comparison that is off by one would let an
    // overlap through.
    for (const std::size_t offset : {0u, RAWRGB_IMAGE_BYTES - RAWRGB_PACKED_BYTES}) {
        // Copied anew for each offset; the comparison below then shows that the refusal came
        // before the first byte of output, which would have landed on the readout.
        std::memcpy(at + offset, bytes_.get(), n);
        EXPECT_EQ(rawrgb_convert(at + offset, n, at, nullptr), RAWRGB_INVALID_ARGUMENT) << offset;
        EXPECT_EQ(std::memcmp(at + offset, bytes_.get(), n), 0) << "the readout was written over";
    }
    // The readout covers the bytes from at - n up to but not including at, and the image starts at
    // `at`. The two ranges touch without sharing a byte, so the call has to accept them.
    std::memcpy(at - n, bytes_.get(), n);
    EXPECT_EQ(rawrgb_convert(at - n, n, at, nullptr), RAWRGB_OK) << "a readout just before the image";
    EXPECT_EQ(std::memcmp(at, want_.get(), RAWRGB_IMAGE_BYTES), 0);
}

#ifndef _WIN32
// Copies each handed-out row into an image of any row length, taking no
// memory as it goes.
struct Into {
    // Not owned, and it has to hold every row that will come: the whole image or, for a half-size
    // conversion, its fewer and shorter rows.
    unsigned char* image;
    std::size_t row_bytes;
    // The number of rows received, summed over the calls. It tells a refused run (0) from a
    // finished one, and says how much of the image is worth comparing.
    int rows = 0;
    static void Take(void* context, const void* rows, int first, int count) {
        auto* self = static_cast<Into*>(context);
        // The row number is widened before the multiplication, so the byte offset is worked out in
        // std::size_t and not in int.
        std::memcpy(self->image + static_cast<std::size_t>(first) * self->row_bytes, rows,
                    static_cast<std::size_t>(count) * self->row_bytes);
        self->rows += count;
    }
};

// The address space in use now, in bytes.
std::uint64_t AddressSpace() {
    // The first field of /proc/self/statm is the total size of the process in pages. It is
    // multiplied by the page size because RLIMIT_AS, which the result is used for, counts bytes.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A conversion takes the memory of its own method's rows and no other's,
// in one thread, handing out its rows: under a limit on the address space
// of the header's 1.2 MB and some room besides (1.5 MiB), every method but
// ri converts, the same image as without the limit; ri, whose own rows are
// 3.3 MiB more, is refused with -5, handing out nothing, and converts with
// room for them too.
TEST_F(Library, EachConversionTakesTheMemoryOfItsOwnMethodAlone) {
#ifdef RAWRGB_SANITIZED
    GTEST_SKIP() << "a sanitizer's allocator takes its own address space";
#endif
    constexpr std::uint64_t kMiB = 1 << 20;
    // Each case gives the options of one conversion, the room it gets and the status that must
    // follow. The two rows for ri differ in the room alone, so the refusal is down to memory and
    // not to the method.
    const struct {
        const char* what;
        int demosaic, half;
        // In bytes, added to what the process already uses: 3 * kMiB / 2 is 1,572,864, and with 7
        // * kMiB / 2 more the last case gets 5,242,880, which is 5 MiB.
        std::uint64_t room;  // address space left for the call
        int status;
    } cases[] = {
        {"bilinear", RAWRGB_BILINEAR, 0, 3 * kMiB / 2, RAWRGB_OK},
        {"half size", RAWRGB_BILINEAR, 1, 3 * kMiB / 2, RAWRGB_OK},
        {"gradient", RAWRGB_GRADIENT, 0, 3 * kMiB / 2, RAWRGB_OK},
        {"directional", RAWRGB_DIRECTIONAL, 0, 3 * kMiB / 2, RAWRGB_OK},
        {"ri, without room for its rows", RAWRGB_RI, 0, 3 * kMiB / 2, RAWRGB_NO_MEMORY_ROWS},
        {"ri, with room for its rows", RAWRGB_RI, 0, 3 * kMiB / 2 + 7 * kMiB / 2, RAWRGB_OK},
    };
    // Both images are allocated before the address space is measured, so they are part of what is
    // in use and take nothing from the room left for the call.
    auto want = Zeroed<RgbFrame>();
    auto image = Zeroed<RgbFrame>();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rawrgb_options o;
        rawrgb_options_init(&o);
        o.demosaic = c.demosaic;
        o.half = c.half;
        // With one thread the room isn't spent on the stacks of further threads, which would count
        // against the address space too.
        o.threads = 1;
        const std::size_t row_bytes = c.half != 0 ? RAWRGB_HALF_ROW_BYTES : RAWRGB_ROW_BYTES;
        Into unlimited{reinterpret_cast<unsigned char*>(want.get()), row_bytes};
        // The run without a limit comes first. It gives the expected image and number of rows, and
        // it makes sure that these options convert at all before a failure is put down to memory.
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, nullptr, 0, Into::Take, &unlimited, nullptr),
                  RAWRGB_OK);
        std::memset(image.get(), 0x5A, sizeof *image);
        Into limited{reinterpret_cast<unsigned char*>(image.get()), row_bytes};
        // A copy of the old limit, of which only the soft part is lowered. The hard part stays, so
        // the process may raise the limit again afterwards without special rights.
        rlimit limit = old;
        // Measured as late as possible, right before the limit is set, because whatever was
        // allocated earlier in the loop has to be counted as in use.
        limit.rlim_cur = AddressSpace() + c.room;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        // The status is kept and looked at later: between the two setrlimit calls the test itself
        // should allocate nothing, and a failing expectation would build its message under the
        // limit.
        const int status =
            rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, nullptr, 0, Into::Take, &limited, nullptr);
        // The old limit comes back before any expectation on the result is evaluated, so that the
        // test framework has memory to report with and the next case starts from the same state.
        ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
        EXPECT_EQ(status, c.status);
        if (c.status == RAWRGB_OK) {
            EXPECT_EQ(limited.rows, unlimited.rows);
            // Only the rows that were handed out are compared. A half-size image fills just the
            // front of the buffer, and what lies behind it differs: 0x5A in one buffer, zeros or
            // an earlier image in the other.
            EXPECT_EQ(std::memcmp(image.get(), want.get(), row_bytes * static_cast<std::size_t>(unlimited.rows)), 0);
        } else {
            EXPECT_EQ(limited.rows, 0);
        }
    }
}

// The file call under a file-size limit, and into a pipe whose reader goes
// away: -8 each time, in a process whose dispositions are the defaults and
// stay so, with no signal left pending.
void ExpectWriteFailureIsAStatus(const std::string& output, const std::function<void()>& before) {
    // Runs in the child process of the death test and ends it with std::exit. The limits, the
    // reader thread and the signal settings made by `before` therefore go away with the child and
    // don't reach the other tests.
    const auto run = [&] {
        before();
        rawrgb_report report{};
        const int status = rawrgb_convert_file("in.raw", output.c_str(), &report);
        // Read after the call, because a signal that the library had blocked and left waiting
        // would be found here and would strike the caller once it was unblocked.
        sigset_t pending;
        sigpending(&pending);
        // signal returns the disposition that was in force until then, so comparing the result
        // with SIG_DFL asks whether the call left the default in place. Setting SIG_DFL again
        // changes nothing in the good case.
        const bool clean = signal(SIGPIPE, SIG_DFL) == SIG_DFL && signal(SIGXFSZ, SIG_DFL) == SIG_DFL &&
                           sigismember(&pending, SIGPIPE) == 0 && sigismember(&pending, SIGXFSZ) == 0;
        // Everything is folded into the exit code, as a failed expectation in the child wouldn't
        // reach the parent. The count of repaired red samples must be there too: the report is
        // filled although the output could not be written.
        std::exit(status == RAWRGB_OUTPUT_NOT_WRITTEN && report.red > 0 && clean ? 0 : 1);
    };
    // If a signal ended the child, it would not have exited with code 0, so this one check also
    // covers the case in which SIGPIPE or SIGXFSZ got through.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST_F(Library, AFailedWriteIsAStatusNotASignal) {
    // In this style the child starts the test program afresh and runs this test again up to its
    // own death test, instead of going on from a fork. The set-up lines below run in the child
    // too, so they have to work a second time, mkfifo among them.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto dir = test::FreshDir("library-signals");
    test::WriteFile(dir / "in.raw", bytes_.get(), sizeof *bytes_);
    // The file call is given bare names, in.raw and the output, so the working directory has to be
    // the fresh one before either death test begins.
    ASSERT_EQ(chdir(dir.c_str()), 0);

    ExpectWriteFailureIsAStatus("limited.rgb", [] {
        // A soft limit of 1,048,576 bytes is less than one image, so the write breaks off part
        // way. By default the system answers a write beyond the limit with SIGXFSZ, which would
        // end the process.
        const rlimit limit{1 << 20, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
    });

    // The reader reads a little once the call has begun writing, then goes.
    ASSERT_EQ(mkfifo("pipe.rgb", 0600), 0);
    ExpectWriteFailureIsAStatus("pipe.rgb", [] {
        // Opening a pipe for reading waits for a writer unless O_NONBLOCK is given. Here the
        // writer is the call that follows in this same process, so a waiting open would never
        // return.
        const int reader = open("pipe.rgb", O_RDONLY | O_NONBLOCK);
        if (reader == -1) std::exit(2);
        // The reader runs beside the conversion, which fills the pipe on the main thread. It is
        // detached because nobody waits for it: std::exit ends the process whether or not it has
        // finished.
        std::thread([reader] {
            char some[100];
            while (read(reader, some, sizeof some) <= 0) usleep(1000);
            // This was the only reading end, so the next write finds a pipe without a reader. The
            // system answers that with SIGPIPE or, where the signal is held off, with the error
            // EPIPE.
            close(reader);
        }).detach();
    });
    // The process leaves the directory before it is removed, so the tests that come after don't
    // run in a working directory that is gone.
    ASSERT_EQ(chdir("/"), 0);
    std::filesystem::remove_all(dir);
}
#endif

// The table of names: every method and mode by its word and back, as the
// header numbers them; no word for a number past the last, no number for a
// word that is none.
TEST(LibraryTable, EveryMethodAndModeIsItsWordAndBack) {
    // The words are spelled out here and not taken from the library, since callers and command
    // lines depend on them: renaming or renumbering one must make this test fail.
    const struct {
        int number;
        const char* word;
    } methods[] = {{RAWRGB_BILINEAR, "bilinear"},
                   {RAWRGB_GRADIENT, "gradient"},
                   {RAWRGB_DIRECTIONAL, "directional"},
                   {RAWRGB_RI, "ri"}},
      modes[] = {{RAWRGB_WB_NONE, "none"}, {RAWRGB_WB_GAINS, "gains"}, {RAWRGB_WB_AUTO, "auto"}};
    for (const auto& m : methods) {
        // Stops the test on a missing name, so that the lines after it aren't run for a number
        // that the table doesn't know.
        ASSERT_NE(rawrgb_method_name(m.number), nullptr) << m.word;
        EXPECT_STREQ(rawrgb_method_name(m.number), m.word);
        EXPECT_EQ(rawrgb_method_named(m.word), m.number);
        EXPECT_GT(std::strlen(rawrgb_method_description(m.number)), 20u) << m.word;
    }
    for (const auto& m : modes) {
        EXPECT_STREQ(rawrgb_white_balance_name(m.number), m.word);
        EXPECT_EQ(rawrgb_white_balance_named(m.word), m.number);
    }
    // Every row, however many: each word names its own number.
    int methods_listed = 0, modes_listed = 0;
    // The first null ends the walk, which needs the numbers to run from 0 without a gap: a hole in
    // the table would hide the methods behind it. The count left in methods_listed is then the
    // first number that isn't a method.
    for (; rawrgb_method_name(methods_listed) != nullptr; ++methods_listed) {
        EXPECT_EQ(rawrgb_method_named(rawrgb_method_name(methods_listed)), methods_listed);
        EXPECT_NE(rawrgb_method_description(methods_listed), nullptr);
    }
    for (; rawrgb_white_balance_name(modes_listed) != nullptr; ++modes_listed) {
        EXPECT_EQ(rawrgb_white_balance_named(rawrgb_white_balance_name(modes_listed)), modes_listed);
    }
    // At least so many, not exactly so many: a method added to the end of the table passes without
    // a change here, while a walk that stops early is caught.
    EXPECT_GE(methods_listed, RAWRGB_DIRECTIONAL + 1);
    // The number just before the first, the one just after the last, one far beyond, and the least
    // int, written as a difference because 2147483648 doesn't fit an int literal.
    for (const int past : {-1, methods_listed, methods_listed + 1000, -2147483647 - 1}) {
        EXPECT_EQ(rawrgb_method_name(past), nullptr) << past;
        EXPECT_EQ(rawrgb_method_description(past), nullptr) << past;
    }
    for (const int past : {-1, modes_listed}) EXPECT_EQ(rawrgb_white_balance_name(past), nullptr) << past;
    // The match must be exact: no other case, no space before or after, no longer word that merely
    // begins with a name. The word auto is a white balance and must not be found among the
    // methods.
    for (const char* none : {"", "nearest", "Bilinear", "bilinear ", " gradient", "auto", "bilinearx"}) {
        EXPECT_EQ(rawrgb_method_named(none), -1) << '"' << none << '"';
    }
    EXPECT_EQ(rawrgb_method_named(nullptr), -1);
    for (const char* none : {"", "Auto", "daylight", "bilinear"}) EXPECT_EQ(rawrgb_white_balance_named(none), -1) << none;
    EXPECT_EQ(rawrgb_white_balance_named(nullptr), -1);
    // The ways of combining a stack: rawrgb-stack's --method words.
    const struct {
        int number;
        const char* word;
    } stacks[] = {{RAWRGB_STACK_MEDIAN, "median"},
                  {RAWRGB_STACK_MEAN, "mean"},
                  {RAWRGB_STACK_SIGMA, "sigma"},
                  {RAWRGB_STACK_WINSORIZED, "winsorized"}};
    // Stacking has a table of its own, with its own numbers from 0. The same number can thus mean
    // one thing here and another among the demosaicing methods, and the lookups must not be mixed.
    for (const auto& m : stacks) {
        EXPECT_STREQ(rawrgb_stack_method_name(m.number), m.word);
        EXPECT_EQ(rawrgb_stack_method_named(m.word), m.number);
        EXPECT_GT(std::strlen(rawrgb_stack_method_description(m.number)), 20u) << m.word;
    }
    // The table of stacking methods is taken to end with RAWRGB_STACK_WINSORIZED. A method added
    // after it has to be entered here as well, unlike in the walk over the demosaicing methods.
    for (const int past : {-1, RAWRGB_STACK_WINSORIZED + 1}) {
        EXPECT_EQ(rawrgb_stack_method_name(past), nullptr) << past;
        EXPECT_EQ(rawrgb_stack_method_description(past), nullptr) << past;
    }
    for (const char* none : {"", "Median", "ri", "winsorised", "kappa"}) EXPECT_EQ(rawrgb_stack_method_named(none), -1) << none;
    EXPECT_EQ(rawrgb_stack_method_named(nullptr), -1);
}

// Every status of the header has its name, a one-line message and a kind;
// the list ends just past the last.
TEST(LibraryTable, EveryStatusHasItsNameAMessageAndAKind) {
    // The full list with the expected words, so a status that is added needs a row here. The kind
    // groups the statuses by what a caller can do about them, and several statuses share one.
    const struct {
        int status;
        const char* name;
        const char* kind;
    } statuses[] = {
        {RAWRGB_OK, "RAWRGB_OK", "ok"},
        {RAWRGB_INPUT_NOT_OPENED, "RAWRGB_INPUT_NOT_OPENED", "file"},
        {RAWRGB_OUTPUT_NOT_CREATED, "RAWRGB_OUTPUT_NOT_CREATED", "file"},
        {RAWRGB_NO_MEMORY_READOUT, "RAWRGB_NO_MEMORY_READOUT", "memory or file"},
        {RAWRGB_NO_MEMORY_SAMPLE_ROW, "RAWRGB_NO_MEMORY_SAMPLE_ROW", "memory"},
        {RAWRGB_NO_MEMORY_ROWS, "RAWRGB_NO_MEMORY_ROWS", "memory"},
        {RAWRGB_WRONG_LENGTH, "RAWRGB_WRONG_LENGTH", "length"},
        {RAWRGB_INPUT_NOT_READ, "RAWRGB_INPUT_NOT_READ", "file"},
        {RAWRGB_OUTPUT_NOT_WRITTEN, "RAWRGB_OUTPUT_NOT_WRITTEN", "file"},
        {RAWRGB_REPORT_NOT_WRITTEN, "RAWRGB_REPORT_NOT_WRITTEN", "report"},
        {RAWRGB_INVALID_ARGUMENT, "RAWRGB_INVALID_ARGUMENT", "argument"},
        {RAWRGB_NO_MEMORY_CALIBRATION, "RAWRGB_NO_MEMORY_CALIBRATION", "memory"},
    };
    // Collected over the whole loop, so that the messages can be compared with each other once all
    // are known.
    std::vector<std::string> messages;
    for (const auto& s : statuses) {
        EXPECT_STREQ(rawrgb_status_name(s.status), s.name);
        EXPECT_STREQ(rawrgb_status_kind(s.status), s.kind) << s.name;
        const char* message = rawrgb_status_message(s.status);
        ASSERT_NE(message, nullptr) << s.name;
        EXPECT_GT(std::strlen(message), 5u) << s.name;
        EXPECT_EQ(std::strchr(message, '\n'), nullptr) << s.name;
        messages.emplace_back(message);
    }
    // Sorting brings equal texts next to each other, which is where adjacent_find looks. Two
    // statuses with the same message would leave a user unable to tell them apart.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(std::adjacent_find(messages.begin(), messages.end()), messages.end()) << "two statuses, one message";
    // Statuses run downwards from 0, so the numbers outside are a positive one, the one just below
    // the last, and one far below it.
    for (const int none : {1, RAWRGB_NO_MEMORY_CALIBRATION - 1, -1000}) {
        EXPECT_EQ(rawrgb_status_name(none), nullptr) << none;
        EXPECT_EQ(rawrgb_status_message(none), nullptr) << none;
        EXPECT_EQ(rawrgb_status_kind(none), nullptr) << none;
    }
}

// The check of the options, and rawrgb_develop's: each bad field is -10,
// with a message that names it and what it may be, before anything is
// read or handed out; good ones are 0, and develop takes them.
struct OptionsCase {
    const char* what;
    // Changes one thing in options that already hold the defaults, so that a refusal can come from
    // that change alone. A case that needs two fields for its conflict sets both.
    std::function<void(rawrgb_options&)> set;
    // Parts of words to look for, not the whole message: the wording may change as long as the
    // field and its allowed values are still named.
    std::vector<std::string> said;  // in the message; empty for good options
};

// A row callback that ignores the samples and adds up how many rows came. The context must point
// to an int that the caller has set to its starting value.
void CountRows(void* context, const void*, int, int count) { *static_cast<int*>(context) += count; }

TEST(LibraryOptions, EveryBadFieldIsRefusedWithItsMessageAndGoodOnesAreTaken) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The demosaic's message names the field and every method.
    int method_count = 0;
    std::vector<std::string> methods = {"demosaic"};
    // Goes through the table until the null, so that a new method is expected in the message
    // without a change here. It also leaves method_count as the first number that is not a method.
    for (; rawrgb_method_name(method_count) != nullptr; ++method_count) methods.emplace_back(rawrgb_method_name(method_count));
    const auto gain = [](int c, double g) {
        // The channel and the gain are captured by value, since the returned function is stored in
        // the table of cases and called after `gain` has returned.
        return [c, g](rawrgb_options& o) {
            o.white_balance = RAWRGB_WB_GAINS;
            o.gains[c] = g;
        };
    };
    const std::vector<OptionsCase> cases = {
        {"size short of the first struct's by one",
         [](rawrgb_options& o) { o.size = offsetof(rawrgb_options, threads) - 1; }, {"size"}},
        {"size 0", [](rawrgb_options& o) { o.size = 0; }, {"size"}},
        {"method -1", [](rawrgb_options& o) { o.demosaic = -1; }, methods},
        {"method past the last", [&](rawrgb_options& o) { o.demosaic = method_count; }, methods},
        {"half 2", [](rawrgb_options& o) { o.half = 2; }, {"half", "0", "1"}},
        {"half -1", [](rawrgb_options& o) { o.half = -1; }, {"half"}},
        {"half with gradient", [](rawrgb_options& o) { o.half = 1, o.demosaic = RAWRGB_GRADIENT; }, {"half", "bilinear"}},
        {"half with directional", [](rawrgb_options& o) { o.half = 1, o.demosaic = RAWRGB_DIRECTIONAL; }, {"half"}},
        {"half with ri", [](rawrgb_options& o) { o.half = 1, o.demosaic = RAWRGB_RI; }, {"half", "bilinear"}},
        {"white balance 3", [](rawrgb_options& o) { o.white_balance = 3; }, {"white_balance", "none", "gains", "auto"}},
        {"white balance -1", [](rawrgb_options& o) { o.white_balance = -1; }, {"white_balance"}},
        {"R 256", gain(0, 256.0), {"gains[0]", "256"}},
        {"G NaN", gain(1, nan), {"gains[1]"}},
        {"B below 0", gain(2, -1e-9), {"gains[2]", "0"}},
        {"B infinite", gain(2, inf), {"gains[2]"}},
        {"threads -1", [](rawrgb_options& o) { o.threads = -1; }, {"threads", "0", "1024"}},
        {"threads past the most", [](rawrgb_options& o) { o.threads = RAWRGB_THREADS_MAX + 1; }, {"threads"}},
        {"threads 100000", [](rawrgb_options& o) { o.threads = 100000; }, {"threads"}},
        {"threads the least int", [](rawrgb_options& o) { o.threads = INT_MIN; }, {"threads"}},
        // Good ones.
        {"the defaults", [](rawrgb_options&) {}, {}},
        {"gradient", [](rawrgb_options& o) { o.demosaic = RAWRGB_GRADIENT; }, {}},
        {"directional", [](rawrgb_options& o) { o.demosaic = RAWRGB_DIRECTIONAL; }, {}},
        {"ri", [](rawrgb_options& o) { o.demosaic = RAWRGB_RI; }, {}},
        {"half", [](rawrgb_options& o) { o.half = 1; }, {}},
        {"auto", [](rawrgb_options& o) { o.white_balance = RAWRGB_WB_AUTO; }, {}},
        {"gains at their ends", [](rawrgb_options& o) {
             // The ends of the allowed range. 255.99998 times 65536 is about 16777214.69, which
             // rounds to 16777215, the largest 16.16 value below 256.
             o.white_balance = RAWRGB_WB_GAINS, o.gains[0] = 0.0, o.gains[1] = 1.0, o.gains[2] = 255.99998;
         }, {}},
        {"R just below 256, which rounds to 256 in 16.16", gain(0, 256.0 - 1.0 / 262144.0), {}},
        {"threads 1", [](rawrgb_options& o) { o.threads = 1, o.demosaic = RAWRGB_DIRECTIONAL; }, {}},
        {"the most threads", [](rawrgb_options& o) { o.threads = RAWRGB_THREADS_MAX, o.demosaic = RAWRGB_GRADIENT; }, {}},
        {"threads with bilinear", [](rawrgb_options& o) { o.threads = 4; }, {}},
        {"a struct of before threads, junk where they would be", [](rawrgb_options& o) {
             // The size ends just before `threads`, so the -7 lies outside the part of the struct
             // that the caller vouches for. It must have no effect, although the same field would
             // be refused in a struct of full size.
             o.size = offsetof(rawrgb_options, threads), o.threads = -7, o.demosaic = RAWRGB_DIRECTIONAL;
         }, {}},
        {"bad gains without RAWRGB_WB_GAINS", [&](rawrgb_options& o) {
             // The gains are used with RAWRGB_WB_GAINS and no other mode, so values that would be
             // refused there must not stop a conversion that works out its own.
             o.white_balance = RAWRGB_WB_AUTO, o.gains[0] = nan, o.gains[2] = 1000.0;
         }, {}},
    };
    // Guards the cases above: had the walk over the table ended early, the case past the last
    // method would have been given the number of a valid one.
    ASSERT_GT(method_count, RAWRGB_DIRECTIONAL);
    auto packed = test::Zeroed<PackedReadout>();
    for (const OptionsCase& c : cases) {
        // A caller's struct may be longer than this library's: its fields
        // past `size` are not read.
        struct Longer {
            // The struct as this library knows it comes first, followed by bytes that stand for
            // the fields of a later version. The pointer passed to the library is to this first
            // member.
            rawrgb_options options;
            unsigned char later[16];
        } longer;
        // Filled with junk before rawrgb_options_init sets the known part, so that reading any
        // byte of `later` would bring in 0xEE and not a harmless zero.
        std::memset(&longer, 0xEE, sizeof longer);
        rawrgb_options_init(&longer.options);
        c.set(longer.options);
        // Neither null nor a real message, so that the check has to set the pointer in both
        // outcomes: to null for good options and to the text for bad ones.
        const char* message = "not set";
        const int status = rawrgb_options_check(&longer.options, &message);
        int rows = 0;
        // Run for good and bad options alike, to hold rawrgb_develop to the same verdict as the
        // separate check. The rows are counted so that a refusal can be seen to come before any
        // output.
        const int developed = rawrgb_develop(packed.get(), RAWRGB_PACKED_BYTES, &longer.options, nullptr, 0,
                                             CountRows, &rows, nullptr);
        if (c.said.empty()) {
            // The message is replaced by an empty text when it is null, because a null character
            // pointer must not be sent to a stream.
            EXPECT_EQ(status, RAWRGB_OK) << c.what << ": " << (message ? message : "");
            EXPECT_EQ(message, nullptr) << c.what;
            EXPECT_EQ(developed, RAWRGB_OK) << c.what;
            // A finished run hands out every row of the image it was asked for, and a half-size
            // image has fewer of them, so the expected number depends on the option.
            EXPECT_EQ(rows, longer.options.half ? RAWRGB_HALF_HEIGHT : RAWRGB_HEIGHT) << c.what;
            continue;
        }
        EXPECT_EQ(status, RAWRGB_INVALID_ARGUMENT) << c.what;
        ASSERT_NE(message, nullptr) << c.what;
        for (const std::string& word : c.said) EXPECT_NE(std::strstr(message, word.c_str()), nullptr) << c.what << ": " << message;
        // Asked again without a place for the message: the pointer is optional, and leaving it out
        // must not change the status.
        EXPECT_EQ(rawrgb_options_check(&longer.options, nullptr), RAWRGB_INVALID_ARGUMENT) << c.what;
        EXPECT_EQ(developed, RAWRGB_INVALID_ARGUMENT) << c.what;
        EXPECT_EQ(rows, 0) << c.what;
    }
    const char* message = "not set";
    EXPECT_EQ(rawrgb_options_check(nullptr, &message), RAWRGB_OK) << "null options are the defaults";
    EXPECT_EQ(message, nullptr);
}

// The threads of every method of the table, into an image and handed out
// band by band, give the image and the report of one thread; so does a
// caller's struct from before `threads`, whatever lies past its size.
TEST_F(Library, EveryNumberOfThreadsGivesTheImageOfOne) {
    auto one = Zeroed<RgbFrame>();
    auto image = Zeroed<RgbFrame>();
    for (int m = 0; rawrgb_method_name(m) != nullptr; ++m) {
        rawrgb_options o;
        rawrgb_options_init(&o);
        o.demosaic = m;
        o.threads = 1;
        rawrgb_report want{};
        // The single-threaded image is the yardstick here and not the reference, as want_ is the
        // bilinear image and the loop goes through every method. The row callback is null because
        // the image goes straight into memory.
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, one.get(), sizeof *one, nullptr, nullptr, &want),
                  RAWRGB_OK);
        // Two threads, an odd number that won't divide the work evenly, the default 0, and -1,
        // which is junk hidden behind a shortened size and must not be read.
        for (const int threads : {2, 7, 0, -1}) {
            SCOPED_TRACE(testing::Message() << rawrgb_method_name(m) << ", threads " << threads);
            // Set up again for each number of threads, as the shortened size of the older caller
            // would otherwise be carried along.
            rawrgb_options_init(&o);
            o.demosaic = m;
            o.threads = threads;
            if (threads < 0) o.size = offsetof(rawrgb_options, threads);  // an older caller's
            for (const bool handed_out : {false, true}) {
                std::memset(image.get(), 0x5A, sizeof *image);
                // The collector copies into the same `image` that the other form of the call
                // writes directly, so the comparison below serves both ways of delivery.
                Collected<RgbFrame> rows{image.get(), RAWRGB_ROW_BYTES, {}};
                rawrgb_report report{};
                ASSERT_EQ(handed_out ? rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, nullptr, 0,
                                                      Collected<RgbFrame>::Take, &rows, &report)
                                     : rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, image.get(), sizeof *image,
                                                      nullptr, nullptr, &report),
                          RAWRGB_OK);
                EXPECT_EQ(std::memcmp(image.get(), one.get(), sizeof *image), 0) << (handed_out ? "handed out" : "");
                // The counts are gathered by several threads, so they are compared as well: a
                // repair counted twice or lost where two bands meet would leave the image right
                // and the report wrong.
                EXPECT_EQ(std::vector<unsigned long>({report.red, report.green, report.blue}),
                          std::vector<unsigned long>({want.red, want.green, want.blue}));
                if (handed_out) {
                    EXPECT_EQ(rows.order, EveryRow());
                }
            }
        }
    }
}

// Every gain below 256 is taken, one that rounds up to 256 in 16.16 as the
// largest value below it: the same image as 255 + 65535/65536 gives.
TEST(LibraryOptions, AGainThatRoundsTo256IsTheLargestBelowIt) {
    auto packed = test::Zeroed<PackedReadout>();
    // A simple pattern that needs no generator. Since 7 is odd, the byte runs through all 256
    // values before it repeats, which gives the red samples many different levels.
    for (std::size_t i = 0; i < sizeof(PackedReadout); ++i) reinterpret_cast<unsigned char*>(packed.get())[i] = static_cast<unsigned char>(i * 7 + 1);
    const auto develop = [&](double red) {
        rawrgb_options o;
        rawrgb_options_init(&o);
        o.white_balance = RAWRGB_WB_GAINS;
        o.gains[0] = red;
        // Green and blue are turned nearly black and kept the same in every call, so a difference
        // between two images can only come from the red gain.
        o.gains[1] = o.gains[2] = 0.001;
        std::vector<unsigned char> image(RAWRGB_IMAGE_BYTES);
        EXPECT_EQ(rawrgb_develop(packed.get(), RAWRGB_PACKED_BYTES, &o, image.data(), image.size(), nullptr, nullptr,
                                 nullptr),
                  RAWRGB_OK);
        return image;
    };
    // 255 + 65535/65536 is exactly 16777215 in 16.16, so this call needs no rounding and gives the
    // image that the other two have to match.
    const std::vector<unsigned char> largest = develop(255.0 + 65535.0 / 65536.0);
    // 256 - 1/262144 times 65536 is 16777215.75, which rounds to 16777216, that is 256 itself. The
    // gain of the next line comes to about 16777215.93 and rounds the same way, so both must be
    // brought down to 16777215.
    EXPECT_EQ(develop(256.0 - 1.0 / 262144.0), largest);
    EXPECT_EQ(develop(255.999999), largest);
}

// ---- Calibration ----

namespace calibration {

// Round half away from zero, written apart from the library's.
double HalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Masters with the cases of the rule in them: values whose 16 x lies on a
// half (ties rounded away from zero), negative darks, flats below 1/8 and
// above 1, made from a seed.
struct Masters {
    // One value for each sensor site, row after row, in the order in which rawrgb_calibration_new
    // takes them.
    std::vector<float> bias, dark, flat;
    // Column and row in turn, two numbers to a site, so the number of sites passed to the library
    // is half the size of this vector.
    std::vector<std::uint32_t> xy;  // defect sites, some repeated, some at the margins
    // All values come from one generator in a fixed order, so a seed stands for the same masters
    // each time. Adding, dropping or moving a draw changes everything after it.
    explicit Masters(std::uint32_t seed) {
        std::mt19937 rng(seed);
        const std::size_t n = static_cast<std::size_t>(kSensorWidth) * kSensorHeight;
        for (std::size_t i = 0; i < n; ++i) {
            // Steps of 1/32, so 16 times the value moves in halves and every odd step is a tie:
            // 3800 + 3/32 gives 60801.5, which has to become 60802.
            bias.push_back(3800.0f + static_cast<float>(rng() % 640) / 32.0f);  // sixteenths and halves of them
            // From -15.625 to about 109.3. The draw is turned into an int before 500 is taken off,
            // as the generator's unsigned result would wrap round. Step -3 gives -1.5 after the
            // factor 16, and that has to round to -2, away from zero.
            dark.push_back(static_cast<float>(static_cast<int>(rng() % 4000) - 500) / 32.0f);
            // About one flat value in 200 lies between 0.05 and 0.149, on both sides of the 1/8 at
            // which the divisor is held; the others run from 0.5 to just under 1.75.
            flat.push_back(rng() % 200 == 0 ? 0.05f + static_cast<float>(rng() % 100) / 1000.0f
                                            : 0.5f + static_cast<float>(rng() % 10000) / 8000.0f);
        }
        for (int i = 0; i < 3000; ++i) {
            // About one site in ten is put into the first four columns, where the repair changes
            // its rule: columns 0 and 1 are left alone, 2 and 3 are repaired.
            const std::uint32_t x = rng() % 10 == 0 ? rng() % 4 : rng() % kSensorWidth, y = rng() % kSensorHeight;
            xy.insert(xy.end(), {x, y});
            // Thirty of the 3000 sites are listed twice in a row. A defect map has to mark such a
            // site once and count its repair once.
            if (i % 100 == 0) xy.insert(xy.end(), {x, y});  // a repeat
        }
    }
};

// The reference's calibration from masters, by the rule: o = round(16 (D +
// B)), round(16 D), round(16 B) or 0; g = round(65536 / max(F, 1/8)).
test::ReferenceCalibration ReferenceFrom(const float* bias, const float* dark, const float* flat,
                                         const std::vector<std::uint32_t>& xy) {
    test::ReferenceCalibration cal;
    const std::size_t n = static_cast<std::size_t>(kSensorWidth) * kSensorHeight;
    for (std::size_t i = 0; i < n; ++i) {
        // Stays 0 when there is neither a bias nor a dark, which is how a calibration of a flat or
        // of defects alone is expressed. The sum is made in double, so that rounding in float
        // can't create or remove a tie.
        double subtracted = 0.0;
        if (dark != nullptr && bias != nullptr) {
            subtracted = static_cast<double>(dark[i]) + static_cast<double>(bias[i]);
        } else if (dark != nullptr) {
            subtracted = dark[i];
        } else if (bias != nullptr) {
            subtracted = bias[i];
        }
        cal.o[i] = static_cast<std::int32_t>(HalfAway(16.0 * subtracted));
        // A flat of 0.5 gives the gain 131072, which is 2 in 16.16. One of 0.05 is raised to 1/8
        // first and gives 524288, so no sample is multiplied by more than 8.
        if (flat != nullptr) cal.g[i] = static_cast<std::uint32_t>(HalfAway(65536.0 / std::max(0.125, double{flat[i]})));
    }
    // Each pair is column then row, so the second number of the pair selects the row. Marking a
    // site a second time changes nothing, and the condition i + 1 < size also covers an empty
    // list.
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) cal.defect[xy[i + 1] * kSensorWidth + xy[i]] = true;
    return cal;
}

// Brings a report and the reference's counts, which differ in type, to the same kind of vector, so
// that the tests can compare them directly and a failure prints the three numbers.
std::vector<unsigned long> Numbers(const rawrgb_report& r) { return {r.red, r.green, r.blue}; }
std::vector<unsigned long> Numbers(const test::Counts& n) {
    return {static_cast<unsigned long>(n[0]), static_cast<unsigned long>(n[1]), static_cast<unsigned long>(n[2])};
}

}  // namespace calibration

// Each combination of masters gives, through rawrgb_develop, the reference's
// image, its dead samples (those of the readout) and its defect repairs.
TEST_F(Library, ACalibrationFromMastersIsTheReference) {
    using namespace calibration;
    const Masters masters(91);
    const float* b = masters.bias.data();
    const float* d = masters.dark.data();
    const float* f = masters.flat.data();
    const std::vector<std::uint32_t> none;
    // The masters are used alone and together, since the amount subtracted depends on which of
    // bias and dark are given. An absent master is a null pointer, not a plane of zeros.
    const struct {
        const char* what;
        const float *bias, *dark, *flat;
        // A reference, so the vectors it is bound to have to outlive the table; that is why the
        // empty list has a name of its own above.
        const std::vector<std::uint32_t>& xy;
    } cases[] = {
        {"bias", b, nullptr, nullptr, none},
        {"dark with the bias in it", nullptr, d, nullptr, none},
        {"flat", nullptr, nullptr, f, none},
        {"bias, dark, flat and defects", b, d, f, masters.xy},
        {"dark and flat", nullptr, d, f, masters.xy},
        {"defects alone", nullptr, nullptr, nullptr, masters.xy},
    };
    auto image = Zeroed<RgbFrame>();
    auto want = Zeroed<RgbFrame>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rawrgb_calibration* cal = nullptr;
        // Without sites both the pointer is null and the count 0. The count is that of sites, not
        // of numbers, hence the division by 2.
        ASSERT_EQ(rawrgb_calibration_new(c.bias, c.dark, c.flat, c.xy.empty() ? nullptr : c.xy.data(), c.xy.size() / 2,
                                         &cal),
                  RAWRGB_OK);
        ASSERT_NE(cal, nullptr);
        const test::ReferenceCalibration reference = ReferenceFrom(c.bias, c.dark, c.flat, c.xy);
        test::MosaicImage m(kSensorHeight);
        for (int r = 0; r < kSensorHeight; ++r) {
            // The reference starts from the samples as read and is given a fresh copy for each
            // case, because the next step calibrates and repairs them in place.
            for (int col = 0; col < kSensorWidth; ++col) m.at(r, col) = plane_->rows[r][col];
        }
        test::Counts dead{}, defects{};
        // Leaves m calibrated and repaired and the two counts filled. The bilinear reference below
        // reads neighbouring samples from m, so it can't start until the whole mosaic is done.
        test::ReferenceCalibrateAndRepair(reference, true, m, dead, defects);
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int col = 0; col < kSensorWidth; ++col) {
                const test::Rgb v = test::ReferenceBilinear(m, r, col);
                for (int ch = 0; ch < kChannels; ++ch) want->rows[r][col][ch] = v[ch];
            }
        }
        rawrgb_options o;
        rawrgb_options_init(&o);
        // The defect counts start at 9, so a conversion that leaves them untouched is told from
        // one that writes zeros, as it must for the masters without a defect map.
        rawrgb_report report{}, defect_report{9, 9, 9};
        o.calibration = cal;
        o.defects = &defect_report;
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, image.get(), sizeof *image, nullptr, nullptr,
                                 &report),
                  RAWRGB_OK);
        // The dead samples must be the same with every set of masters: a sample that the
        // calibration brings down to 0 is not to be counted as dead in the readout.
        EXPECT_EQ(Numbers(report), Numbers(want_counts_)) << "the dead samples are the readout's";
        EXPECT_EQ(Numbers(report), Numbers(dead));
        EXPECT_EQ(Numbers(defect_report), Numbers(defects));
        if (!c.xy.empty()) {
            // A little under 3000 repairs are possible. Repeated sites, those in the margins and
            // those already dead don't count, so the test asks for a safe lower number to show
            // that the map was used at all.
            EXPECT_GT(defect_report.red + defect_report.green + defect_report.blue, 2000u);
        }
        for (int r = 0; r < kSensorHeight; ++r) {
            // Compared row by row, so that a failure names the first row that differs; over the
            // whole image a single comparison would only say that something is wrong.
            ASSERT_EQ(std::memcmp(image->rows[r], want->rows[r], sizeof(PixelRow)), 0) << "row " << r;
        }
        rawrgb_calibration_free(cal);
    }
}

// A caller compiled before `calibration` gets none, whatever lies past its
// size; a call without a calibration reports no defects.
TEST_F(Library, AnOlderCallerGetsNoCalibration) {
    using namespace calibration;
    const Masters masters(92);
    rawrgb_calibration* cal = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(masters.bias.data(), nullptr, nullptr, masters.xy.data(), masters.xy.size() / 2, &cal),
              RAWRGB_OK);
    auto image = Zeroed<RgbFrame>();
    // First a struct that ends just before `calibration`, then one of full size whose calibration
    // is null. Both have to give the uncalibrated image.
    for (const std::size_t size : {offsetof(rawrgb_options, calibration), sizeof(rawrgb_options)}) {
        rawrgb_options o;
        rawrgb_options_init(&o);
        rawrgb_report report{}, defects{7, 7, 7};
        o.size = size;
        // The shorter struct does carry a valid calibration, but beyond its stated size. Applying
        // it would change the image, so the comparison with want_ shows that the field wasn't
        // read.
        o.calibration = size == sizeof o ? nullptr : cal;
        o.defects = &defects;
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, image.get(), sizeof *image, nullptr, nullptr,
                                 &report),
                  RAWRGB_OK);
        EXPECT_EQ(std::memcmp(image.get(), want_.get(), sizeof *image), 0) << size;
        EXPECT_EQ(Numbers(report), Numbers(want_counts_));
        // The older caller's `defects` lies past its size: not written.
        EXPECT_EQ(Numbers(defects), (std::vector<unsigned long>(3, size == sizeof o ? 0 : 7))) << size;
    }
    rawrgb_calibration_free(cal);
}

// The gains a conversion applies: the given ones as held, none, or the grey
// world of the readout as calibrated, which gives the image of auto.
TEST_F(Library, TheGainsOfAConversionAreThoseItApplies) {
    using namespace calibration;
    const Masters masters(95);
    rawrgb_calibration* cal = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(nullptr, masters.dark.data(), masters.flat.data(), nullptr, 0, &cal), RAWRGB_OK);
    rawrgb_options o;
    rawrgb_options_init(&o);
    double g[3] = {};
    // The defaults ask for no white balance, and the gains reported for that are exactly 1 and not
    // zeros or values left unset.
    ASSERT_EQ(rawrgb_develop_gains(bytes_.get(), RAWRGB_PACKED_BYTES, &o, g), RAWRGB_OK);
    EXPECT_EQ(std::vector<double>(g, g + 3), std::vector<double>({1, 1, 1}));
    o.white_balance = RAWRGB_WB_GAINS;
    o.gains[0] = 1.5, o.gains[1] = 1, o.gains[2] = 2.0 + 1.0 / 3;
    ASSERT_EQ(rawrgb_develop_gains(bytes_.get(), RAWRGB_PACKED_BYTES, &o, g), RAWRGB_OK);
    // The gains come back as they are held, in steps of 1/65536. 1.5 and 1 are exact, while 2 +
    // 1/3 is 152917.33 steps and is returned as 152917/65536.
    EXPECT_EQ(std::vector<double>(g, g + 3), std::vector<double>({1.5, 1, std::round((2.0 + 1.0 / 3) * 65536) / 65536}));
    auto image = Zeroed<RgbFrame>();
    auto want = Zeroed<RgbFrame>();
    for (const bool calibrated : {false, true}) {
        SCOPED_TRACE(calibrated);
        o.white_balance = RAWRGB_WB_AUTO;
        o.calibration = calibrated ? cal : nullptr;
        ASSERT_EQ(rawrgb_develop_gains(bytes_.get(), RAWRGB_PACKED_BYTES, &o, g), RAWRGB_OK);
        double plain[3];
        ASSERT_EQ(rawrgb_grey_world(bytes_.get(), RAWRGB_PACKED_BYTES, plain), RAWRGB_OK);
        // The grey world without calibration is the yardstick: the reported gains must equal it
        // when no calibration is set, and must differ in red or blue when one is, since they are
        // then taken from the calibrated samples.
        EXPECT_EQ(g[0] == plain[0] && g[2] == plain[2], !calibrated);
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, want.get(), sizeof *want, nullptr, nullptr,
                                 nullptr),
                  RAWRGB_OK);
        // The reported gains are fed back as given ones. If they are what auto applied, the second
        // image equals the first to the byte, which also shows that they pass through the double
        // and back without loss.
        o.white_balance = RAWRGB_WB_GAINS;
        std::copy(g, g + 3, o.gains);
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, image.get(), sizeof *image, nullptr, nullptr,
                                 nullptr),
                  RAWRGB_OK);
        EXPECT_EQ(std::memcmp(image.get(), want.get(), sizeof *image), 0);
    }
    EXPECT_EQ(rawrgb_develop_gains(bytes_.get(), RAWRGB_PACKED_BYTES, &o, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_develop_gains(bytes_.get(), 5, &o, g), RAWRGB_WRONG_LENGTH);
    rawrgb_calibration_free(cal);
}

TEST(LibraryCalibration, RefusesWhatItCantTake) {
    const std::size_t n = static_cast<std::size_t>(kSensorWidth) * kSensorHeight;
    std::vector<float> good(n, 100.0f), nan(n, 1.0f), inf(n, 1.0f);
    // A single bad value in the middle of an otherwise good plane, and below one near the start,
    // so that every value has to be looked at and not just the first.
    nan[n / 2] = std::nanf("");
    inf[7] = INFINITY;
    // Two sites, of which the first is valid and the second one column too far, so that a check of
    // the first site alone isn't enough. The other list is one site just below the last row.
    const std::uint32_t outside_x[] = {10, 10, kSensorWidth, 0}, outside_y[] = {0, kSensorHeight};
    const struct {
        const char* what;
        const float *bias, *dark, *flat;
        const std::uint32_t* xy;
        std::size_t defects;
    } cases[] = {
        {"a bias not a number", nan.data(), nullptr, nullptr, nullptr, 0},
        {"a dark infinite", nullptr, inf.data(), nullptr, nullptr, 0},
        {"a flat not a number", good.data(), good.data(), nan.data(), nullptr, 0},
        {"a column past the last", nullptr, nullptr, nullptr, outside_x, 2},
        {"a row past the last", nullptr, nullptr, nullptr, outside_y, 1},
        {"defects without their sites", nullptr, nullptr, nullptr, nullptr, 3},
    };
    for (const auto& c : cases) {
        // A value that isn't null and is never followed; it is there to be overwritten. A caller
        // who frees the pointer after a failure then frees null, which is allowed.
        rawrgb_calibration* cal = reinterpret_cast<rawrgb_calibration*>(&good);  // to be set to null
        EXPECT_EQ(rawrgb_calibration_new(c.bias, c.dark, c.flat, c.xy, c.defects, &cal), RAWRGB_INVALID_ARGUMENT)
            << c.what;
        EXPECT_EQ(cal, nullptr) << c.what;
    }
    // Without a place to put the result, the call has nothing to return it through and must
    // refuse, although the masters are good.
    EXPECT_EQ(rawrgb_calibration_new(good.data(), nullptr, nullptr, nullptr, 0, nullptr), RAWRGB_INVALID_ARGUMENT);
    rawrgb_calibration_free(nullptr);  // nothing
}

// A mosaic in memory goes through the repair and the methods as a readout
// does: a readout's own samples give its image and report, and a
// calibration's defect map is applied to it, not its tables.
TEST_F(Library, AMosaicIsConvertedAsAReadoutIs) {
    using namespace calibration;
    const Masters masters(93);
    // The full calibration goes to the mosaic call and the one with defects alone to the readout
    // call. They must agree, because a mosaic's samples are taken as already calibrated.
    rawrgb_calibration *full = nullptr, *defects_only = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(masters.bias.data(), masters.dark.data(), masters.flat.data(), masters.xy.data(),
                                     masters.xy.size() / 2, &full),
              RAWRGB_OK);
    ASSERT_EQ(rawrgb_calibration_new(nullptr, nullptr, nullptr, masters.xy.data(), masters.xy.size() / 2, &defects_only),
              RAWRGB_OK);
    auto image = Zeroed<RgbFrame>();
    auto want = Zeroed<RgbFrame>();
    // The address of the first sample; the mosaic is passed as one run of values, row after row,
    // with no length beside it.
    const auto* mosaic = &plane_->rows[0][0];
    for (int m = 0; rawrgb_method_name(m) != nullptr; ++m) {
        SCOPED_TRACE(rawrgb_method_name(m));
        rawrgb_options o;
        rawrgb_options_init(&o);
        o.demosaic = m;
        o.threads = 3;
        rawrgb_report report{}, want_report{}, defects{}, want_defects{};
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, want.get(), sizeof *want, nullptr, nullptr,
                                 &want_report),
                  RAWRGB_OK);
        ASSERT_EQ(rawrgb_develop_mosaic(mosaic, &o, image.get(), sizeof *image, nullptr, nullptr, &report), RAWRGB_OK);
        EXPECT_EQ(std::memcmp(image.get(), want.get(), sizeof *image), 0);
        EXPECT_EQ(Numbers(report), Numbers(want_report));
        // With a calibration: the readout's with its defect map alone.
        o.defects = &want_defects;
        // The expected result comes from the readout with the defect map alone. Using the full
        // calibration here would bring in the subtraction and the flat, which a mosaic must not go
        // through.
        o.calibration = defects_only;
        ASSERT_EQ(rawrgb_develop(bytes_.get(), RAWRGB_PACKED_BYTES, &o, want.get(), sizeof *want, nullptr, nullptr,
                                 &want_report),
                  RAWRGB_OK);
        o.defects = &defects;
        // The tables of bias, dark and flat are in this calibration, so applying them by mistake
        // would change the image compared two lines further on.
        o.calibration = full;
        ASSERT_EQ(rawrgb_develop_mosaic(mosaic, &o, image.get(), sizeof *image, nullptr, nullptr, &report), RAWRGB_OK);
        EXPECT_EQ(std::memcmp(image.get(), want.get(), sizeof *image), 0);
        EXPECT_EQ(Numbers(report), Numbers(want_report));
        EXPECT_EQ(Numbers(defects), Numbers(want_defects));
        // Shows that the two counts agree on something: with the map ignored on both sides they
        // would be equal too, at zero.
        EXPECT_GT(defects.red + defects.green + defects.blue, 2000u);
    }
    rawrgb_options o;
    rawrgb_options_init(&o);
    EXPECT_EQ(rawrgb_develop_mosaic(nullptr, &o, image.get(), sizeof *image, nullptr, nullptr, nullptr),
              RAWRGB_INVALID_ARGUMENT);
    // The image would begin eight samples into the mosaic. The const_cast serves to form that
    // address, and nothing is written through it as long as the call refuses.
    EXPECT_EQ(rawrgb_develop_mosaic(mosaic, &o, const_cast<std::uint16_t*>(mosaic) + 8, RAWRGB_IMAGE_BYTES, nullptr,
                                    nullptr, nullptr),
              RAWRGB_INVALID_ARGUMENT)
        << "an image that overlaps the mosaic";
    rawrgb_calibration_free(full);
    rawrgb_calibration_free(defects_only);
}

// A finer method of a calibrated conversion sees its channels balanced
// (docs/calibration.md, "Balanced channels"): its image is the reference's,
// the method's on the repaired mosaic balanced by the grey world's gains,
// restored after; a calibration of an empty defect map is enough, for a
// readout and a mosaic alike. Bilinear, and every conversion without a
// calibration, are as they were.
TEST(LibraryBalance, AFinerMethodOfACalibratedConversionSeesBalancedChannels) {
    // Channels as a sensor sees them: R at 0.8 and B at 0.6 of G; a few dead.
    auto plane = Zeroed<SamplePlane>();
    std::mt19937 rng(71);
    // Readings of 10 bits that start at 80, so that none is 0 by itself. A draw from 0 to 400
    // picks the dead samples, about one in 401.
    std::uniform_int_distribution<int> reading(80, 1023), dead(0, 400);
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const int ch = test::OwnChannel(r, c), v = reading(rng);
            // A reading of 1000 becomes 800 in red and 600 in blue and stays 1000 in green. The
            // least possible value is 80 * 3 / 5 = 48, so scaling makes no further sample 0.
            const int scaled = ch == kRed ? v * 4 / 5 : ch == kBlue ? v * 3 / 5 : v;
            // Moves the 10 bits to the top of the 16-bit sample: the greatest, 1023, becomes 65472
            // and still fits.
            plane->rows[r][c] = static_cast<std::uint16_t>(dead(rng) == 0 ? 0 : scaled << 6);
        }
    }
    auto bytes = Zeroed<PackedReadout>();
    PackSamples(*plane, *bytes);
    test::MosaicImage repaired(kSensorHeight);
    test::ReferenceMosaic(*bytes, repaired);
    // The gains are taken from the repaired mosaic, since dead samples would pull the channel
    // means down. b balances a channel and u restores it after the method has run.
    const auto gains = test::ReferenceBalance(repaired);
    // Gains are in 16.16, so 65536 is 1. The weakest channel keeps its values and the stronger
    // ones are brought down to it, so no balanced value can run over 16 bits; green, the
    // strongest, gets the smallest gain.
    EXPECT_LT(gains.b[kRed], 65536u);
    EXPECT_LT(gains.b[kGreen], gains.b[kRed]);
    EXPECT_EQ(gains.b[kBlue], 65536u) << "blue is the least";
    auto balanced = Zeroed<SamplePlane>();
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            balanced->rows[r][c] = test::ReferenceBalanced(repaired(r, c), gains.b[test::OwnChannel(r, c)]);
            // Dead samples of the columns that the repair never replaces stay
            // 0; no other balanced sample is taken as dead.
            if (c > 1 && c < kSensorWidth - 2) {
                // The balanced mosaic goes through rawrgb_develop_mosaic, which repairs zeros. A
                // sample that balancing had brought down to 0 would be replaced there and spoil
                // the expected image.
                ASSERT_GT(balanced->rows[r][c], 0);
            }
        }
    }
    // Holds no masters and no sites, yet it is not the same as a null calibration: having one at
    // all switches the balancing on.
    rawrgb_calibration* empty = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(nullptr, nullptr, nullptr, nullptr, 0, &empty), RAWRGB_OK);
    auto want = Zeroed<RgbFrame>(), image = Zeroed<RgbFrame>(), plain = Zeroed<RgbFrame>();
    for (int m = 0; rawrgb_method_name(m) != nullptr; ++m) {
        SCOPED_TRACE(rawrgb_method_name(m));
        rawrgb_options o;
        rawrgb_options_init(&o);
        o.demosaic = m;
        o.threads = 3;
        // Made before a calibration is set, so it is the image without balancing. It is the
        // expected result for bilinear and the one that the other methods must depart from.
        ASSERT_EQ(rawrgb_develop(bytes.get(), RAWRGB_PACKED_BYTES, &o, plain.get(), sizeof *plain, nullptr, nullptr,
                                 nullptr),
                  RAWRGB_OK);
        if (m == RAWRGB_BILINEAR) {
            std::memcpy(want.get(), plain.get(), sizeof *want);
        } else {
            // Still without a calibration, so the method runs on the balanced samples as they are
            // and the library does no balancing of its own. Restoring the channels is then left to
            // the loop below.
            ASSERT_EQ(rawrgb_develop_mosaic(&balanced->rows[0][0], &o, want.get(), sizeof *want, nullptr, nullptr,
                                            nullptr),
                      RAWRGB_OK);
            for (auto& row : want->rows) {
                for (auto& pixel : row) {
                    // Restored after the method has finished, on all three channels of each pixel,
                    // as the interpolated values are on the balanced scale too.
                    for (int ch = 0; ch < kChannels; ++ch) pixel[ch] = test::ReferenceRestored(pixel[ch], gains.u[ch]);
                }
            }
            EXPECT_NE(std::memcmp(want.get(), plain.get(), sizeof *want), 0) << "balancing changes the image";
        }
        o.calibration = empty;
        rawrgb_report report{};
        ASSERT_EQ(rawrgb_develop(bytes.get(), RAWRGB_PACKED_BYTES, &o, image.get(), sizeof *image, nullptr, nullptr,
                                 &report),
                  RAWRGB_OK);
        // One sample in about 401 is dead over a whole sensor, so a high count is expected. It
        // shows that the repair still ran on the readout although its calibration is empty.
        EXPECT_GT(report.red + report.green + report.blue, 10000u);
        for (int r = 0; r < kSensorHeight; ++r) {
            ASSERT_EQ(std::memcmp(image->rows[r], want->rows[r], sizeof(PixelRow)), 0) << "readout, row " << r;
        }
        // The samples as drawn, dead ones included, and not the repaired or balanced ones: the
        // library has to repair, balance and restore by itself, as it does for the readout.
        ASSERT_EQ(rawrgb_develop_mosaic(&plane->rows[0][0], &o, image.get(), sizeof *image, nullptr, nullptr, nullptr),
                  RAWRGB_OK);
        for (int r = 0; r < kSensorHeight; ++r) {
            ASSERT_EQ(std::memcmp(image->rows[r], want->rows[r], sizeof(PixelRow)), 0) << "mosaic, row " << r;
        }
    }
    rawrgb_calibration_free(empty);
}

// A constant colour, balanced, through a finer method and restored, comes
// back within the rounding of the two gains: here, as the channels'
// values are, to within 1 (half a step of the balanced value, 1/(2b) < 1,
// and half a step of the restored one).
TEST(LibraryBalance, AConstantColourComesBackWithinTheRounding) {
    const std::uint16_t colour[kChannels] = {51232, 64001, 38411};
    auto plane = Zeroed<SamplePlane>();
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) plane->rows[r][c] = colour[test::OwnChannel(r, c)];
    }
    test::MosaicImage m(kSensorHeight);
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) m.at(r, c) = plane->rows[r][c];
    }
    const auto gains = test::ReferenceBalance(m);
    std::uint16_t want[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        // The expected colour is worked out without any method, as interpolating a constant mosaic
        // gives the constant back. What remains is the rounding on the way down and on the way up.
        want[ch] = test::ReferenceRestored(test::ReferenceBalanced(colour[ch], gains.b[ch]), gains.u[ch]);
        // The 16-bit values are promoted to int before the subtraction, so a result that is one
        // too low gives -1 and not a large unsigned number.
        EXPECT_LE(std::abs(want[ch] - colour[ch]), 1) << "channel " << ch;
    }
    // Makes sure that the chosen colour is a telling one. If it came back unchanged, an image with
    // balancing could not be told from one without.
    EXPECT_NE(want[kRed], colour[kRed]) << "a colour whose red comes back 1 off";
    EXPECT_NE(want[kGreen], colour[kGreen]) << "and its green";
    rawrgb_calibration* empty = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(nullptr, nullptr, nullptr, nullptr, 0, &empty), RAWRGB_OK);
    auto image = Zeroed<RgbFrame>();
    for (int method : {RAWRGB_GRADIENT, RAWRGB_DIRECTIONAL, RAWRGB_RI}) {
        // Both entries are cast to the same pointer type, since the type of a braced list can't be
        // deduced from a null pointer and a pointer that isn't const.
        for (const rawrgb_calibration* cal : {static_cast<const rawrgb_calibration*>(nullptr),
                                              static_cast<const rawrgb_calibration*>(empty)}) {
            SCOPED_TRACE(testing::Message() << rawrgb_method_name(method) << (cal ? ", balanced" : ", as it is"));
            rawrgb_options o;
            rawrgb_options_init(&o);
            o.demosaic = method;
            o.calibration = cal;
            ASSERT_EQ(rawrgb_develop_mosaic(&plane->rows[0][0], &o, image.get(), sizeof *image, nullptr, nullptr,
                                            nullptr),
                      RAWRGB_OK);
            for (int r = 0; r < kSensorHeight; ++r) {
                for (int c = 0; c < kSensorWidth; ++c) {
                    for (int ch = 0; ch < kChannels; ++ch) {
                        // Without a calibration the colour must come back exactly; with the empty
                        // one it must show the rounding of the two gains, at every pixel and so at
                        // the edges as well.
                        ASSERT_EQ(image->rows[r][c][ch], cal ? want[ch] : colour[ch]) << r << "," << c << " " << ch;
                    }
                }
            }
        }
    }
    rawrgb_calibration_free(empty);
}

// The calibrated samples, before and after the repair, are the reference's.
TEST_F(Library, HandsOutTheCalibratedSamples) {
    using namespace calibration;
    const Masters masters(94);
    rawrgb_calibration* cal = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(masters.bias.data(), masters.dark.data(), masters.flat.data(), masters.xy.data(),
                                     masters.xy.size() / 2, &cal),
              RAWRGB_OK);
    const test::ReferenceCalibration reference =
        ReferenceFrom(masters.bias.data(), masters.dark.data(), masters.flat.data(), masters.xy);
    auto got = Zeroed<SamplePlane>();
    // With 0 the samples are handed out calibrated, with dead and defective ones as 0; with 1
    // those gaps are filled. The reference is built differently for each.
    for (const int repair : {0, 1}) {
        SCOPED_TRACE(repair);
        test::MosaicImage m(kSensorHeight);
        test::Counts dead{}, defects{};
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int col = 0; col < kSensorWidth; ++col) m.at(r, col) = plane_->rows[r][col];
        }
        if (repair == 1) {
            test::ReferenceCalibrateAndRepair(reference, true, m, dead, defects);
        } else {
            // No neighbours are needed here, so the reference can be made site by site. `dead` is
            // left at zero: without a repair the report has to say that none was replaced.
            for (int r = 0; r < kSensorHeight; ++r) {
                for (int col = 0; col < kSensorWidth; ++col) {
                    const std::size_t at = static_cast<std::size_t>(r) * kSensorWidth + col;
                    std::uint16_t& v = m.at(r, col);
                    v = test::ReferenceCalibrated(v, reference.o[at], reference.g[at]);
                    // A site counts as a defect if it still has a value to lose, so one that
                    // already reads 0 isn't counted again. The two columns at either edge are
                    // outside the repair and keep their values.
                    if (reference.defect[at] && v != 0 && col >= 2 && col <= kSensorWidth - 3) {
                        v = 0;
                        ++defects[test::OwnChannel(r, col)];
                    }
                }
            }
        }
        Collected<SamplePlane> rows{got.get(), RAWRGB_SAMPLE_ROW_BYTES, {}};
        // The report starts at 5 in each field, so the zeros expected without a repair have to be
        // written by the call.
        rawrgb_report report{5, 5, 5}, defect_report{};
        ASSERT_EQ(rawrgb_calibrated_rows(bytes_.get(), RAWRGB_PACKED_BYTES, cal, repair, Collected<SamplePlane>::Take,
                                         &rows, &report, &defect_report),
                  RAWRGB_OK);
        EXPECT_EQ(rows.order, EveryRow());
        EXPECT_EQ(Numbers(report), Numbers(dead));
        EXPECT_EQ(Numbers(defect_report), Numbers(defects));
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int col = 0; col < kSensorWidth; ++col) ASSERT_EQ(got->rows[r][col], m.at(r, col)) << r << "," << col;
        }
    }
    int unused = 0;
    // Any repair other than 0 or 1 is refused. The context is a plain int and not a collector,
    // which is harmless as long as the refusal comes before the first row is handed out.
    EXPECT_EQ(rawrgb_calibrated_rows(bytes_.get(), RAWRGB_PACKED_BYTES, cal, 2, Collected<SamplePlane>::Take, &unused,
                                     nullptr, nullptr),
              RAWRGB_INVALID_ARGUMENT);
    rawrgb_calibration_free(cal);
}

namespace stacks {

// Three frames (the fixture's and two more, dead samples in each) and a
// reference per site written from docs/calibration.md for the methods
// without clipping: the median and the mean of the values that are not 0,
// rounded half up; 0 where every frame reads 0.
struct Night {
    std::vector<std::unique_ptr<PackedReadout>> frames;
    // Kept beside the packed frames, with the same index, because Reference works from the samples
    // and would otherwise have to unpack them.
    std::vector<std::unique_ptr<SamplePlane>> planes;
    // Takes copies of the fixture's readout and plane, as one sample is changed below and the
    // fixture must keep its own.
    Night(const PackedReadout& first, const SamplePlane& first_plane) {
        frames.push_back(Zeroed<PackedReadout>());
        *frames[0] = first;
        planes.push_back(Zeroed<SamplePlane>());
        *planes[0] = first_plane;
        for (std::uint32_t seed : {5u, 6u}) {
            planes.push_back(test::RandomPlane(seed, 7));
            frames.push_back(Zeroed<PackedReadout>());
        }
        // A site dead in every frame.
        for (auto& p : planes) p->rows[100][200] = 0;
        // Packed last, once the planes are final. The first frame is packed again too, so that its
        // bytes carry the site that was just set to 0.
        for (std::size_t j = 0; j < frames.size(); ++j) PackSamples(*planes[j], *frames[j]);
    }
    // The median or the mean of the site's values that are not 0.
    std::uint16_t Reference(int method, int y, int x) const {
        // Room for one value from each of the three planes; a night of more frames would need a
        // larger array.
        std::int64_t v[3];
        std::size_t n = 0;
        for (const auto& p : planes) {
            // A 0 means that the frame has no reading at this site, so it is left out and n falls.
            // Counting it would pull both the mean and the median down.
            if (p->rows[y][x] != 0) v[n++] = p->rows[y][x];
        }
        if (n == 0) return 0;
        for (std::size_t i = 1; i < n; ++i) {  // ascending
            for (std::size_t j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
        }
        double r = 0;
        if (method == RAWRGB_STACK_MEDIAN) {
            // With an odd number both indices name the middle value, with an even one the two
            // beside the middle. Two values 10 and 13 give 11.5, which the last line rounds up to
            // 12.
            r = (static_cast<double>(v[(n - 1) / 2]) + static_cast<double>(v[n / 2])) / 2;
        } else {
            std::int64_t sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += v[i];
            r = static_cast<double>(sum) / static_cast<double>(n);
        }
        return static_cast<std::uint16_t>(std::floor(r + 0.5));
    }
};

// A number of 16-bit samples, not of bytes. The stacking calls ask for the length in bytes, hence
// the factor 2 wherever a vector's size is passed.
constexpr std::size_t kMosaicValues = static_cast<std::size_t>(kSensorWidth) * kSensorHeight;

}  // namespace stacks

// The frames stacked from memory, from files, and band by band are one
// mosaic, at 1, 3 and 2 threads, for every method; the median and the mean are
// the reference's, site by site.
TEST_F(Library, AStackFromMemoryFromFilesAndInBandsIsOneMosaic) {
    using namespace stacks;
    const Night night(*bytes_, *plane_);
    const auto dir = test::FreshDir("library-stack");
    std::vector<std::string> names;
    std::vector<const void*> frames;
    std::vector<std::size_t> lengths;
    for (std::size_t j = 0; j < night.frames.size(); ++j) {
        names.push_back((dir / ("frame" + std::to_string(j) + ".raw")).string());
        test::WriteFile(names.back(), night.frames[j].get(), sizeof(PackedReadout));
        frames.push_back(night.frames[j].get());
        lengths.push_back(sizeof(PackedReadout));
    }
    std::vector<const char*> paths;
    // Taken once `names` has its final size: a growing vector moves its strings, and the pointers
    // taken before would no longer be good.
    for (const std::string& n : names) paths.push_back(n.c_str());
    std::vector<std::uint16_t> memory(kMosaicValues), files(kMosaicValues), bands(kMosaicValues);
    for (const int method : {RAWRGB_STACK_MEDIAN, RAWRGB_STACK_MEAN, RAWRGB_STACK_SIGMA, RAWRGB_STACK_WINSORIZED}) {
        SCOPED_TRACE(rawrgb_stack_method_name(method));
        rawrgb_stack_options o;
        rawrgb_stack_options_init(&o);
        o.method = method;
        o.reject[0] = 1.0;  // a kappa low enough that the clipping keeps fewer values
        o.threads = 1;
        // A number that isn't the index of any frame here. It must still be there after the calls
        // that succeed, since `failed` is set for a frame that couldn't be used.
        std::size_t failed = 99;
        ASSERT_EQ(rawrgb_stack(frames.data(), lengths.data(), frames.size(), &o, memory.data(), memory.size() * 2,
                               &failed),
                  RAWRGB_OK);
        // The number of threads changes between the forms of the call, so that one comparison
        // covers both: neither the source of the frames nor the division of the work may change a
        // sample.
        o.threads = 3;
        ASSERT_EQ(rawrgb_stack_files(paths.data(), paths.size(), &o, files.data(), files.size() * 2, &failed),
                  RAWRGB_OK);
        EXPECT_EQ(failed, 99u) << "no frame failed";
        EXPECT_TRUE(memory == files);
        // Bands of 1000, 1000 and the 484 rows left, made apart.
        o.threads = 2;
        for (const int first : {0, 1000, 2000}) {
            o.first_row = first;
            // The last band asks for 0 rows, which stands for all that remain from first_row on:
            // 484 after row 2000.
            o.rows = first == 2000 ? 0 : 1000;
            const std::size_t rows = first == 2000 ? kSensorHeight - 2000 : 1000;
            // The output pointer is moved to the band's place, and the length is that of the band
            // alone, so the call writes its first row at the start of what it is given and not at
            // first_row.
            ASSERT_EQ(rawrgb_stack_files(paths.data(), paths.size(), &o,
                                         bands.data() + static_cast<std::size_t>(first) * kSensorWidth,
                                         rows * RAWRGB_SAMPLE_ROW_BYTES, nullptr),
                      RAWRGB_OK);
        }
        EXPECT_TRUE(bands == memory);
        EXPECT_EQ(memory[100 * kSensorWidth + 200], 0) << "a site dead in every frame";
        // The two methods that clip are held to agree between memory, files and bands, but have no
        // reference here; the site-by-site comparison is for the median and the mean.
        if (method == RAWRGB_STACK_MEDIAN || method == RAWRGB_STACK_MEAN) {
            for (int y = 0; y < kSensorHeight; ++y) {
                for (int x = 0; x < kSensorWidth; ++x) {
                    ASSERT_EQ(memory[static_cast<std::size_t>(y) * kSensorWidth + x], night.Reference(method, y, x))
                        << "row " << y << ", column " << x;
                }
            }
        }
    }
    // With the masters' calibration (its defect map is not applied: the
    // development's), from memory and from files alike, and not the
    // uncalibrated stack.
    const calibration::Masters masters(91);
    rawrgb_calibration* cal = nullptr;
    ASSERT_EQ(rawrgb_calibration_new(masters.bias.data(), masters.dark.data(), masters.flat.data(), masters.xy.data(),
                                     masters.xy.size() / 2, &cal),
              RAWRGB_OK);
    rawrgb_stack_options o;
    // The defaults again, in a new struct, so the method and the low kappa of the loop above don't
    // carry over.
    rawrgb_stack_options_init(&o);
    o.calibration = cal;
    ASSERT_EQ(rawrgb_stack(frames.data(), lengths.data(), frames.size(), &o, memory.data(), memory.size() * 2, nullptr),
              RAWRGB_OK);
    ASSERT_EQ(rawrgb_stack_files(paths.data(), paths.size(), &o, files.data(), files.size() * 2, nullptr), RAWRGB_OK);
    EXPECT_TRUE(memory == files);
    o.calibration = nullptr;
    // The vector of the bands is used again, now for the same stack without its calibration. If
    // the two were equal, the comparison of memory and files above would say nothing about the
    // calibration.
    ASSERT_EQ(rawrgb_stack(frames.data(), lengths.data(), frames.size(), &o, bands.data(), bands.size() * 2, nullptr),
              RAWRGB_OK);
    EXPECT_FALSE(memory == bands);
    rawrgb_calibration_free(cal);
}

// What a stack can't take: each refused with its status, a frame's failure
// naming its index, and the options' check naming the field.
TEST_F(Library, AStackRefusesWhatItCantTakeAndNamesTheFrame) {
    using namespace stacks;
    const auto dir = test::FreshDir("library-stack-refusals");
    const std::string good = (dir / "good.raw").string(), shorter = (dir / "short.raw").string(),
                      missing = (dir / "missing.raw").string(), folder = dir.string();
    test::WriteFile(good, bytes_.get(), sizeof *bytes_);
    test::WriteFile(shorter, bytes_.get(), sizeof *bytes_ - 1);
    std::vector<std::uint16_t> mosaic(kMosaicValues);
    // The length of a full mosaic in bytes, which is what the calls take; two less is one sample
    // short.
    const std::size_t whole = mosaic.size() * 2;
    const struct {
        const char* what;
        std::vector<const char*> paths;
        int status;
        // The index of the frame to blame, counted from 0. The bad frame stands at a different
        // place in the cases, so a fixed answer wouldn't pass.
        std::size_t failed;
    } file_cases[] = {
        {"a frame one byte short", {good.c_str(), shorter.c_str(), good.c_str()}, RAWRGB_WRONG_LENGTH, 1},
        {"a missing frame", {good.c_str(), good.c_str(), missing.c_str()}, RAWRGB_INPUT_NOT_OPENED, 2},
        {"a folder", {folder.c_str(), good.c_str()}, RAWRGB_INPUT_NOT_OPENED, 0},
        {"a null path", {good.c_str(), nullptr}, RAWRGB_INVALID_ARGUMENT, 1},
    };
    for (const auto& c : file_cases) {
        SCOPED_TRACE(c.what);
        std::size_t failed = 99;
        // Null options stand for the defaults, so a refusal here can't be due to them.
        EXPECT_EQ(rawrgb_stack_files(c.paths.data(), c.paths.size(), nullptr, mosaic.data(), whole, &failed), c.status);
        EXPECT_EQ(failed, c.failed);
    }
    const void* frames[] = {bytes_.get(), bytes_.get(), nullptr};
    // Frame 1 is too short and frame 2 is null. The first call must name frame 1, the earlier of
    // the two; with the lengths put right, the next one gets as far as the null.
    const std::size_t lengths[] = {sizeof *bytes_, sizeof *bytes_ - 10, sizeof *bytes_};
    std::size_t failed = 99;
    EXPECT_EQ(rawrgb_stack(frames, lengths, 3, nullptr, mosaic.data(), whole, &failed), RAWRGB_WRONG_LENGTH);
    EXPECT_EQ(failed, 1u);
    const std::size_t right[] = {sizeof *bytes_, sizeof *bytes_, sizeof *bytes_};
    EXPECT_EQ(rawrgb_stack(frames, right, 3, nullptr, mosaic.data(), whole, &failed), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(failed, 2u);
    // An empty stack has no frame to name, so it is refused as a bad argument. The two calls after
    // it use two good frames, so that the mosaic's length and its null pointer are what is
    // refused.
    EXPECT_EQ(rawrgb_stack(frames, right, 0, nullptr, mosaic.data(), whole, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_stack(frames, right, 2, nullptr, mosaic.data(), whole - 2, nullptr), RAWRGB_INVALID_ARGUMENT);
    EXPECT_EQ(rawrgb_stack(frames, right, 2, nullptr, nullptr, whole, nullptr), RAWRGB_INVALID_ARGUMENT);
    // A mosaic that overlaps a frame.
    auto big = std::make_unique<std::uint8_t[]>(sizeof *bytes_ + whole);
    std::memcpy(big.get(), bytes_.get(), sizeof *bytes_);
    const void* inside[] = {big.get()};
    // The mosaic would begin 1000 bytes into the frame and still end inside the buffer, so the
    // overlap is the one thing wrong with the call.
    EXPECT_EQ(rawrgb_stack(inside, right, 1, nullptr, reinterpret_cast<std::uint16_t*>(big.get() + 1000), whole,
                           nullptr),
              RAWRGB_INVALID_ARGUMENT);
    // The options, each bad field refused by the one check with its message.
    const struct {
        // The word that the message must contain. For the number of rows it is first_row as well,
        // since the two are checked together as one range: 2000 + 485 is 2485, one past the last
        // of 2484 rows.
        const char* field;
        std::function<void(rawrgb_stack_options&)> set;
    } bad[] = {
        {"size", [](rawrgb_stack_options& o) { o.size = sizeof o - 1; }},
        {"method", [](rawrgb_stack_options& o) { o.method = RAWRGB_STACK_WINSORIZED + 1; }},
        {"method", [](rawrgb_stack_options& o) { o.method = -1; }},
        {"reject", [](rawrgb_stack_options& o) { o.reject[0] = -0.5; }},
        {"reject", [](rawrgb_stack_options& o) { o.reject[1] = std::nan(""); }},
        {"reject", [](rawrgb_stack_options& o) { o.reject[1] = 1000.5; }},
        {"threads", [](rawrgb_stack_options& o) { o.threads = -1; }},
        {"threads", [](rawrgb_stack_options& o) { o.threads = RAWRGB_THREADS_MAX + 1; }},
        {"first_row", [](rawrgb_stack_options& o) { o.first_row = RAWRGB_HEIGHT; }},
        {"first_row", [](rawrgb_stack_options& o) { o.first_row = 2000, o.rows = 485; }},
        {"first_row", [](rawrgb_stack_options& o) { o.rows = -1; }},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.field);
        rawrgb_stack_options o;
        rawrgb_stack_options_init(&o);
        b.set(o);
        const char* message = nullptr;
        EXPECT_EQ(rawrgb_stack_options_check(&o, &message), RAWRGB_INVALID_ARGUMENT);
        ASSERT_NE(message, nullptr);
        EXPECT_NE(std::strstr(message, b.field), nullptr) << message;
        const char* one[] = {good.c_str()};
        // A readable file and a mosaic of full size, so the options are the only reason left to
        // refuse. The stack call must come to the same verdict as the separate check.
        EXPECT_EQ(rawrgb_stack_files(one, 1, &o, mosaic.data(), whole, nullptr), RAWRGB_INVALID_ARGUMENT);
    }
    rawrgb_stack_options o;
    rawrgb_stack_options_init(&o);
    // Set to a text beforehand, so the check has to clear the pointer for good options and not
    // merely leave it alone.
    const char* message = "unchanged";
    EXPECT_EQ(rawrgb_stack_options_check(&o, &message), RAWRGB_OK);
    EXPECT_EQ(message, nullptr);
    // The defaults are part of what callers rely on, since null options mean the same: winsorized
    // clipping at a kappa of 3 on both sides.
    EXPECT_EQ(o.method, RAWRGB_STACK_WINSORIZED);
    EXPECT_EQ(o.reject[0], 3.0);
    EXPECT_EQ(o.reject[1], 3.0);
}

}  // namespace
}  // namespace rawrgb
