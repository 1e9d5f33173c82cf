// The driver in this process: every way a run can end must give back every
// file descriptor and every mapping it took.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/convert.h"
#include "files/file_layer.h"
#include "pipeline/pipeline.h"
#include "raw/pack.h"
#include "support.h"

namespace rawrgb {
namespace {

namespace fs = std::filesystem;

std::size_t Count(const fs::path& listing, bool lines) {
    std::size_t n = 0;
    if (lines) {
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);) ++n;
    } else {
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(listing)) ++n;
    }
    return n;
}

std::size_t OpenFiles() { return Count("/proc/self/fd", false); }

// Under a sanitizer the buffers come from its allocator, which keeps
// mappings for reuse; its leak checker watches them instead.
std::size_t Mappings() {
#ifdef RAWRGB_SANITIZED
    return 0;
#else
    return Count("/proc/self/maps", true);
#endif
}

// The address space in use now, in bytes.
std::uint64_t AddressSpace() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

int RunConvert(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"rawrgb"};
    for (const auto& a : args) argv.push_back(a.c_str());
    testing::internal::CaptureStdout();
    const int status = Convert(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    return status;
}

class Driver : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test::FreshDir("driver");
        auto plane = test::RandomPlane(5, 100);
        auto bytes = test::Zeroed<PackedReadout>();
        PackSamples(*plane, *bytes);
        test::WriteFile(in(), bytes.get(), sizeof *bytes);
        test::WriteFile(dir_ / "short.raw", bytes.get(), sizeof *bytes - 10);
        ASSERT_EQ(mkfifo((dir_ / "pipe.raw").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string in() const { return (dir_ / "in.raw").string(); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(Driver, EveryEndGivesBackWhatTheRunTook) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"success", {in(), path("out.rgb")}, RAWRGB_OK},
        {"no input", {path("none.raw"), path("out.rgb")}, RAWRGB_INPUT_NOT_OPENED},
        {"no output", {in(), path("none/out.rgb")}, RAWRGB_OUTPUT_NOT_CREATED},
        {"output is the input", {in(), in()}, RAWRGB_OUTPUT_NOT_CREATED},
        {"input of no length", {path("pipe.raw"), path("out.rgb")}, RAWRGB_NO_MEMORY_READOUT},
        {"short input", {path("short.raw"), path("out.rgb")}, RAWRGB_WRONG_LENGTH},
        {"output full", {in(), "/dev/full"}, RAWRGB_OUTPUT_NOT_WRITTEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t files = OpenFiles(), maps = Mappings();
        EXPECT_EQ(RunConvert(c.args), c.status);
        EXPECT_EQ(OpenFiles(), files);
        EXPECT_EQ(Mappings(), maps);
    }
}

// Each buffer refused in turn by a limit on the address space, set just
// above what is in use: the run must end with that buffer's status and give
// back the others.
TEST_F(Driver, EachRefusedBufferEndsTheRunCleanly) {
#ifdef RAWRGB_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
    constexpr std::uint64_t kKiB = 1 << 10, kMiB = 1 << 20;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    auto paged = [&](std::uint64_t size) { return (size + page - 1) / page * page; };
    const std::uint64_t input = paged(kPackedBytes), samples = paged(sizeof(MosaicRows));
    const struct {
        std::uint64_t room;  // address space left for the run
        int status;
    } cases[] = {
        {4 * kMiB, RAWRGB_NO_MEMORY_READOUT},                        // less than the input's 10 MB
        {input + samples / 2, RAWRGB_NO_MEMORY_SAMPLE_ROW},             // the input, but not the mosaic's rows
        {input + samples + 64 * kKiB, RAWRGB_NO_MEMORY_ROWS},     // not the band of image rows besides
    };
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::size_t files = OpenFiles(), maps = Mappings();
        const std::string out = path("out.rgb");
        rlimit limit = old;
        limit.rlim_cur = AddressSpace() + c.room;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        const int status = RunConvert({in(), out});
        ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(fs::file_size(out), 0u);
        EXPECT_EQ(OpenFiles(), files);
        EXPECT_EQ(Mappings(), maps);
    }
}

// The transfers behind -7 and -8: a read that the file ends before, and a
// write that the device refuses, fail rather than count as done.
TEST_F(Driver, TransfersThatEndEarlyFail) {
    test::WriteFile(dir_ / "ten.raw", "0123456789");
    files::File in;
    char buffer[32] = {};
    ASSERT_TRUE(files::OpenInput(path("ten.raw").c_str(), &in));
    EXPECT_FALSE(files::ReadAll(in, buffer, 11));
    EXPECT_TRUE(files::Close(in));
    ASSERT_TRUE(files::OpenInput(path("ten.raw").c_str(), &in));
    EXPECT_TRUE(files::ReadAll(in, buffer, 10));
    EXPECT_EQ(std::string(buffer), "0123456789");
    EXPECT_TRUE(files::Close(in));

    files::File full;
    ASSERT_TRUE(files::OpenInput(path("ten.raw").c_str(), &in));
    ASSERT_TRUE(files::CreateOutput("/dev/full", in, files::IfStandardOutput::kAllow, &full));
    EXPECT_FALSE(files::WriteAll(full, buffer, sizeof buffer));
    files::Close(full);
    files::Close(in);
}

// A mapped input that another process cuts short: under the guard its lost
// pages read as zeros, the loss is told, and nothing raises SIGBUS.
TEST_F(Driver, AMappedInputCutShortIsTold) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::string bytes(4 * page, 'x');
    test::WriteFile(dir_ / "cut.raw", bytes.data(), bytes.size());
    files::File in;
    ASSERT_TRUE(files::OpenInput(path("cut.raw").c_str(), &in));
    const void* mapped = nullptr;
    ASSERT_TRUE(files::MapInput(in, bytes.size(), &mapped));
    const auto* at = static_cast<const volatile char*>(mapped);
    {
        const files::MappingGuard guard(mapped, bytes.size());
        EXPECT_EQ(at[3 * page], 'x');
        EXPECT_FALSE(guard.Lost());
        ASSERT_EQ(truncate(path("cut.raw").c_str(), static_cast<off_t>(page)), 0);
        EXPECT_EQ(at[0], 'x');  // still in the file
        EXPECT_EQ(at[3 * page + 7], '\0');
        EXPECT_TRUE(guard.Lost());
    }
    files::UnmapInput(mapped, bytes.size());
    EXPECT_TRUE(files::Close(in));
}

}  // namespace
}  // namespace rawrgb
