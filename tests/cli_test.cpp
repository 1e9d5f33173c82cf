// End-to-end runs of the built converter: status, both output streams, and
// every file in the run's folder afterwards.
//
// RAWRGB_EXE names the converter (default: the one this build made) and
// RAWRGB_WRAPPER an optional command to start it with: wine, for the Windows
// build, which sees this folder's links, pipe and devices as Windows would.
// Memory limits are tried on native runs only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "raw/pack.h"
#include "rawrgb/rawrgb.h"
#include "reference.h"
#include "support.h"

namespace rawrgb {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

const std::string kExe = Env("RAWRGB_EXE", RAWRGB_EXE_PATH);
const std::string kWrapper = Env("RAWRGB_WRAPPER", "");
const bool kNative = kWrapper.empty();
// A Windows console program ends its lines with CR LF.
const bool kWindows = kExe.size() > 4 && kExe.compare(kExe.size() - 4, 4, ".exe") == 0;

std::string Lines(std::string text) {
    if (!kWindows) return text;
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct RunResult {
    int status = -1;  // the exit status as the shell sees it, 0 to 255
    std::string out, err;
};

// The converter as a shell command: the wrapper, if any, and the program
// (whose paths have no spaces, so that a script may leave it unquoted).
std::string Invocation() { return kWrapper.empty() ? kExe : kWrapper + " " + kExe; }

// Runs the converter in `dir` with `args`; `limits` is shell code run first
// (a ulimit, say).
RunResult RunConverter(const fs::path& dir, const std::vector<std::string>& args,
                 const std::string& limits = "") {
    const fs::path out = dir.parent_path() / (dir.filename().string() + ".stdout");
    const fs::path err = dir.parent_path() / (dir.filename().string() + ".stderr");
    std::string cmd = "cd " + Quote(dir.string()) + " && " + limits + (limits.empty() ? "" : "; ") +
                      "exec timeout 300 " + kWrapper + " " + Quote(kExe);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    const int raw = std::system(("/bin/sh -c " + Quote(cmd)).c_str());
    RunResult run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

// The status as it arrives from a process on this platform.
int Arrived(int status) { return status & 0xff; }

// What the converter must make of in.raw, from the plain per-pixel reference.
struct Expected {
    std::string input;   // the packed file
    std::string frame;   // the output file
    std::string report;  // standard output
};

const Expected& Conversion() {
    static const Expected expected = [] {
        auto plane = test::RandomPlane(2024, 300);
        auto bytes = test::Zeroed<PackedReadout>();
        PackSamples(*plane, *bytes);
        // The first group carries the readings 1 to 8.
        const std::uint8_t first[] = {0x40, 0x00, 0x0C, 0x20, 0x01, 0x04, 0x60, 0x40, 0x08, 0x1C};
        std::memcpy(bytes->rows[0], first, sizeof first);
        Expected e;
        e.input.assign(reinterpret_cast<const char*>(bytes.get()), sizeof *bytes);
        auto frame = test::Zeroed<RgbFrame>();
        e.report = test::Report(test::ReferenceConvert(*bytes, *plane, *frame));
        e.frame.assign(reinterpret_cast<const char*>(frame.get()), sizeof *frame);
        return e;
    }();
    return expected;
}

enum class After { kAbsent, kEmpty, kUnchanged, kFrame, kPartOfFrame, kInput };

// The folder every case starts from: inputs of several lengths, an old
// output, a subfolder, and on POSIX links to the input and a pipe.
const std::string kOldOutput = "an earlier output";

// Made once: every case's checks compare with them.
const std::map<std::string, std::string>& Inputs() {
    static const std::map<std::string, std::string> inputs = [] {
        const std::string& in = Conversion().input;
        return std::map<std::string, std::string>{{"in.raw", in},
                                                  {"short.raw", in.substr(0, in.size() - 1)},
                                                  {"long.raw", in + '\0'},
                                                  {"empty.raw", ""},
                                                  {"old.rgb", kOldOutput}};
    }();
    return inputs;
}

// Links, pipes and a sparse file whose length is one readout plus 4 GiB
// (the low 32 bits of its length are a readout's).
const char* const kOddities[] = {"sub", "soft.raw", "hard.raw", "pipe.raw", "pipe.rgb",
                                 "dangling.rgb", "loop.raw", "huge.raw"};

fs::path Lay(const std::string& name) {
    const fs::path dir = test::FreshDir(name);
    for (const auto& [file, content] : Inputs()) WriteFile(dir / file, content);
    fs::create_directory(dir / "sub");
    fs::create_symlink("in.raw", dir / "soft.raw");
    fs::create_hard_link(dir / "in.raw", dir / "hard.raw");
    EXPECT_EQ(mkfifo((dir / "pipe.raw").c_str(), 0600), 0);
    EXPECT_EQ(mkfifo((dir / "pipe.rgb").c_str(), 0600), 0);
    fs::create_symlink("made-by-link.rgb", dir / "dangling.rgb");
    fs::create_symlink("loop.raw", dir / "loop.raw");
    WriteFile(dir / "huge.raw", "");
    fs::resize_file(dir / "huge.raw", (std::uint64_t{1} << 32) + Conversion().input.size());
    return dir;
}

struct Case {
    const char* what;
    std::vector<std::string> args;  // "@/" at the start stands for the folder's absolute path
    int status;
    std::map<std::string, After> files;  // files the case makes or changes
    bool native_only = false;            // no such file on Windows
    std::string shell = "";              // shell code run first: a limit, a fault
    std::optional<std::string> out = {};  // standard output, where it is no report
};

// What --help and --version print.
const std::string kUsage =
    "usage: rawrgb IN.raw OUT.rgb\n"
    "       rawrgb --help | --version\n"
    "Converts IN.raw, one packed readout of the 3344 x 2484 RGGB sensor, into\n"
    "OUT.rgb, a 16-bit RGB image, and prints the repair report. The exit status\n"
    "is 0, or the failed step, -1 to -9: see rawrgb(1).\n";
const std::string kVersion = std::string("rawrgb ") + rawrgb_version() + "\n";

// Shell code that preloads the fault shim: `call` fails on the file `name`
// with `error`, `times` times (-1: always).
std::string Fault(const char* call, const char* name, const char* error = "EIO", int times = -1) {
    return std::string("export LD_PRELOAD=") + RAWRGB_FAULT_SHIM + " RAWRGB_FAULT_CALL=" + call +
           " RAWRGB_FAULT_FILE=" + name + " RAWRGB_FAULT_ERRNO=" + error +
           " RAWRGB_FAULT_TIMES=" + std::to_string(times);
}

TEST(Cli, EveryInvocationEndsWithItsStatusAndFiles) {
    const Case cases[] = {
        {"converts into a new file", {"in.raw", "out.rgb"}, 0, {{"out.rgb", After::kFrame}}},
        {"replaces an existing file", {"in.raw", "old.rgb"}, 0, {{"old.rgb", After::kFrame}}},
        {"ignores further arguments", {"in.raw", "out.rgb", "more", "args"}, 0, {{"out.rgb", After::kFrame}}},
        {"absolute paths", {"@/in.raw", "@/out.rgb"}, 0, {{"out.rgb", After::kFrame}}},
        {"input by a symbolic link", {"soft.raw", "out.rgb"}, 0, {{"out.rgb", After::kFrame}}},
        {"output through a dangling link", {"in.raw", "dangling.rgb"}, 0, {{"made-by-link.rgb", After::kFrame}}},
        {"output into the null device", {"in.raw", "/dev/null"}, 0, {}},
        // Alone, --help and --version are questions; beside another
        // argument, each is a path like any other.
        {"--help alone prints the usage", {"--help"}, 0, {}, false, "", kUsage},
        {"--version alone prints the version", {"--version"}, 0, {}, false, "", kVersion},
        {"--help beside an output is the input's path", {"--help", "out.rgb"}, -1, {{"out.rgb", After::kAbsent}}},
        {"--version as the output is the output's path", {"in.raw", "--version"}, 0,
         {{"--version", After::kFrame}}},
        {"--help before further arguments is the input's path", {"--help", "--version", "more"}, -1, {}},
        // Paths that lead nowhere.
        {"no arguments", {}, -1, {}},
        {"only an input", {"in.raw"}, -2, {}},
        {"empty input path", {"", "old.rgb"}, -1, {}},
        {"empty output path", {"in.raw", ""}, -2, {}},
        {"missing input leaves the output alone", {"none.raw", "old.rgb"}, -1, {}},
        {"input is a folder", {"sub", "out.rgb"}, -1, {{"out.rgb", After::kAbsent}}},
        {"input is a link to itself", {"loop.raw", "out.rgb"}, -1, {{"out.rgb", After::kAbsent}}},
        {"input path too long", {std::string(5000, 'x'), "out.rgb"}, -1, {{"out.rgb", After::kAbsent}}},
        {"output in a missing folder", {"in.raw", "nowhere/out.rgb"}, -2, {}},
        {"output is a folder", {"in.raw", "sub"}, -2, {}},
        {"output path ends in a slash", {"in.raw", "out.rgb/"}, -2, {{"out.rgb", After::kAbsent}}},
        {"output path too long", {"in.raw", std::string(5000, 'y')}, -2, {}},
        // The input, under any name, is never written.
        {"output is the input", {"in.raw", "in.raw"}, -2, {}},
        {"output is the input by another path", {"in.raw", "sub/../in.raw"}, -2, {}},
        {"output is the input by its absolute path", {"in.raw", "@/in.raw"}, -2, {}},
        {"output is a symbolic link to the input", {"in.raw", "soft.raw"}, -2, {}},
        {"input is a symbolic link to the output", {"soft.raw", "in.raw"}, -2, {}},
        {"output is a hard link to the input", {"hard.raw", "in.raw"}, -2, {}},
        // Inputs of the wrong length or none: the output is left empty.
        {"input one byte short", {"short.raw", "old.rgb"}, -6, {{"old.rgb", After::kEmpty}}},
        {"input one byte long", {"long.raw", "out.rgb"}, -6, {{"out.rgb", After::kEmpty}}},
        {"empty input", {"empty.raw", "out.rgb"}, -6, {{"out.rgb", After::kEmpty}}},
        {"input 4 GiB too long", {"huge.raw", "out.rgb"}, -6, {{"out.rgb", After::kEmpty}}},
        // Only a disk file has a length.
        {"input is a pipe: no wait, and no length", {"pipe.raw", "out.rgb"}, -3, {{"out.rgb", After::kEmpty}}},
        {"input is the null device", {"/dev/null", "out.rgb"}, -3, {{"out.rgb", After::kEmpty}}},
        {"input is an endless device", {"/dev/zero", "out.rgb"}, -3, {{"out.rgb", After::kEmpty}}},
        // Outputs that can't take the image.
        {"output device is full", {"in.raw", "/dev/full"}, -8, {}},
        {"output is a pipe nobody reads: no wait", {"in.raw", "pipe.rgb"}, -2, {}, true},
        // Limits and failures of the system, each as a full disk or a
        // refused output is: a status, and the files that status promises.
        {"a file-size limit is a full disk", {"in.raw", "out.rgb"}, -8, {{"out.rgb", After::kPartOfFrame}},
         true, "ulimit -f 1000"},
        {"no file status for an existing output", {"in.raw", "old.rgb"}, -2, {}, true,
         Fault("fstat", "old.rgb")},
        {"no file status for a new output", {"in.raw", "new.rgb"}, -2, {{"new.rgb", After::kAbsent}}, true,
         Fault("fstat", "new.rgb")},
        {"no file status for a new output through a link", {"in.raw", "dangling.rgb"}, -2,
         {{"made-by-link.rgb", After::kAbsent}}, true, Fault("fstat", "made-by-link.rgb")},
        {"no file flags for an existing output", {"in.raw", "old.rgb"}, -2, {}, true,
         Fault("fcntl", "old.rgb")},
        {"no file flags for a new output", {"in.raw", "new.rgb"}, -2, {{"new.rgb", After::kAbsent}}, true,
         Fault("fcntl", "new.rgb")},
        {"the input can't be read", {"in.raw", "old.rgb"}, -7, {{"old.rgb", After::kEmpty}}, true,
         Fault("read", "in.raw")},
        {"an interrupted read goes on", {"in.raw", "out.rgb"}, 0, {{"out.rgb", After::kFrame}}, true,
         Fault("read", "in.raw", "EINTR", 2)},
        // What another process wrote into the input meanwhile may be in the
        // image: it is no conversion of either content.
        {"the input changes while it is converted", {"in.raw", "old.rgb"}, -7, {{"old.rgb", After::kEmpty}}, true,
         Fault("touch", "in.raw")},
        // What moves only the input's change time leaves every byte of the
        // open file as it was: a backup's hard-link snapshot, a chmod, a
        // copy renamed onto its name.
        {"a hard link made to the input meanwhile", {"in.raw", "out.rgb"}, 0,
         {{"out.rgb", After::kFrame}, {"in.raw.link", After::kInput}}, true, Fault("link", "in.raw")},
        {"the input made read-only meanwhile", {"in.raw", "out.rgb"}, 0, {{"out.rgb", After::kFrame}}, true,
         Fault("chmod", "in.raw")},
        {"a copy renamed onto the input's name meanwhile", {"in.raw", "out.rgb"}, 0, {{"out.rgb", After::kFrame}},
         true, Fault("rename", "in.raw")},
        {"the output can't be written", {"in.raw", "out.rgb"}, -8, {{"out.rgb", After::kEmpty}}, true,
         Fault("write", "out.rgb")},
        {"an interrupted write goes on", {"in.raw", "out.rgb"}, 0, {{"out.rgb", After::kFrame}}, true,
         Fault("write", "out.rgb", "EINTR", 2)},
        {"closing the output fails", {"in.raw", "out.rgb"}, -8, {{"out.rgb", After::kFrame}}, true,
         Fault("close", "out.rgb")},
    };
    for (const auto& c : cases) {
        if (c.native_only && kWindows) continue;
        SCOPED_TRACE(c.what);
        const fs::path dir = Lay("cli");
        std::vector<std::string> args = c.args;
        for (auto& a : args) {
            if (a.rfind("@/", 0) == 0) a = (dir / a.substr(2)).string();
        }
        const RunResult run = RunConverter(dir, args, c.shell);
        const int status = c.status;
        EXPECT_EQ(run.status, Arrived(status));
        // The report comes from a run that got as far as reconstruction.
        const bool reconstructed = status == 0 || status == -8;
        EXPECT_EQ(run.out, Lines(c.out.value_or(reconstructed ? Conversion().report : "")));
        EXPECT_EQ(run.err, "");

        // Every file not named by the case is as it was; nothing else appeared.
        auto expect = c.files;
        for (const auto& [file, content] : Inputs()) expect.emplace(file, After::kUnchanged);
        for (const auto& [file, after] : expect) {
            const fs::path p = dir / file;
            switch (after) {
                case After::kAbsent:
                    EXPECT_FALSE(fs::exists(p)) << file;
                    break;
                case After::kEmpty:
                    EXPECT_TRUE(fs::is_regular_file(p) && fs::file_size(p) == 0) << file;
                    break;
                case After::kUnchanged:
                    EXPECT_TRUE(ReadFile(p) == Inputs().at(file)) << file << " changed";
                    break;
                case After::kPartOfFrame: {
                    const std::string part = ReadFile(p);
                    EXPECT_TRUE(!part.empty() && part.size() < Conversion().frame.size() &&
                                Conversion().frame.compare(0, part.size(), part) == 0)
                        << file << " is not the start of the frame";
                    break;
                }
                case After::kFrame:
                    EXPECT_TRUE(ReadFile(p) == Conversion().frame) << file << " is not the frame";
                    break;
                case After::kInput:
                    EXPECT_TRUE(ReadFile(p) == Conversion().input) << file << " is not the input";
                    break;
            }
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
        std::size_t made = 0;
        for (const auto& [file, after] : c.files) made += after != After::kAbsent && !Inputs().count(file);
        EXPECT_EQ(entries, Inputs().size() + std::size(kOddities) + made);
        fs::remove_all(dir);
    }
}

// Standard output in every place a shell can put it. It never becomes one of
// the run's files: the report goes neither into the image nor into the
// input, and a run that would do so ends with -2 before the output is
// created or changed.
TEST(Cli, StandardOutputIsNeverOneOfTheRunsFiles) {
    const struct {
        const char* what;
        const char* script;  // $EXE is the converter; it writes its status to ../status
        int status;
        std::map<std::string, After> files;
        const char* report_in = nullptr;  // the file the report must be in
        bool windows_too = false;         // POSIX devices and links aside, the same on Windows
    } cases[] = {
        {"into the output", "$EXE in.raw x.rgb >x.rgb; echo $? >../status", -2, {{"x.rgb", After::kEmpty}}, nullptr,
         true},
        {"appended to the output", "$EXE in.raw old.rgb >>old.rgb; echo $? >../status", -2, {}, nullptr, true},
        {"unbuffered into the output", "stdbuf -o0 $EXE in.raw old.rgb >>old.rgb; echo $? >../status", -2, {}},
        {"the output is standard output, a file",
         "$EXE in.raw /dev/stdout >f.rgb; echo $? >../status", -2, {{"f.rgb", After::kEmpty}}},
        {"the output is standard output, a pipe",
         "{ $EXE in.raw /dev/stdout; echo $? >../status; } | cat >f.rgb", -2, {{"f.rgb", After::kEmpty}}},
        {"appended to the input", "$EXE in.raw o.rgb >>in.raw; echo $? >../status", -2, {{"o.rgb", After::kAbsent}},
         nullptr, true},
        {"read and written over the input", "$EXE in.raw o.rgb 1<>in.raw; echo $? >../status", -2,
         {{"o.rgb", After::kAbsent}}, nullptr, true},
        {"through a link to the input", "$EXE soft.raw o.rgb >>hard.raw; echo $? >../status", -2,
         {{"o.rgb", After::kAbsent}}},
        {"closed standard streams", "$EXE in.raw out.rgb <&- >&- 2>&-; echo $? >../status", 0,
         {{"out.rgb", After::kFrame}}},
        {"closed and unbuffered", "stdbuf -o0 $EXE in.raw out.rgb <&- >&-; echo $? >../status", 0,
         {{"out.rgb", After::kFrame}}},
        {"the null device as output and standard output",
         "$EXE in.raw /dev/null >/dev/null; echo $? >../status", 0, {}},
        {"another file", "$EXE in.raw out.rgb >report.txt; echo $? >../status", 0,
         {{"out.rgb", After::kFrame}, {"report.txt", After::kUnchanged}}, "report.txt", true},
        {"a full disk takes the report", "$EXE in.raw out.rgb >/dev/full; echo $? >../status", -9,
         {{"out.rgb", After::kFrame}}},
        {"a full disk takes the version", "$EXE --version >/dev/full; echo $? >../status", -9, {}},
    };
    for (const auto& c : cases) {
        if (kWindows && !c.windows_too) continue;
        SCOPED_TRACE(c.what);
        const fs::path dir = Lay("stdout");
        // The status goes beside the folder, under a name of this run's own
        // (another run of the suite may be in the same parent at once).
        const fs::path status = dir.parent_path() / (dir.filename().string() + ".status");
        std::string body = c.script;
        body.replace(body.find("../status"), 9, "../" + status.filename().string());
        // $EXE stays unquoted in the scripts: the wrapper and the program.
        const std::string script = "cd " + Quote(dir.string()) + " && EXE=" + Quote(Invocation()) + " && " + body;
        std::system(("/bin/sh -c " + Quote(script) + " </dev/null 2>/dev/null").c_str());
        EXPECT_EQ(ReadFile(status), std::to_string(Arrived(c.status)) + "\n");
        fs::remove(status);
        auto expect = c.files;
        for (const auto& [file, content] : Inputs()) expect.emplace(file, After::kUnchanged);
        for (const auto& [file, after] : expect) {
            const fs::path p = dir / file;
            if (c.report_in != nullptr && file == c.report_in) {
                EXPECT_EQ(ReadFile(p), Lines(Conversion().report));
                continue;
            }
            switch (after) {
                case After::kAbsent: EXPECT_FALSE(fs::exists(p)) << file; break;
                case After::kEmpty: EXPECT_TRUE(fs::is_regular_file(p) && fs::file_size(p) == 0) << file; break;
                case After::kUnchanged: EXPECT_TRUE(ReadFile(p) == Inputs().at(file)) << file << " changed"; break;
                default: EXPECT_TRUE(ReadFile(p) == Conversion().frame) << file << " is not the frame"; break;
            }
        }
        fs::remove_all(dir);
    }
}

// A report that can't be written in full fails the run, after the image.
TEST(Cli, AReportThatCantBeWrittenIsAFailure) {
    if (kWindows) GTEST_SKIP() << "POSIX pipes";
    const fs::path dir = Lay("report");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // nobody will read the report
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        dup2(ends[1], 1);
        close(ends[1]);
        if (chdir(dir.c_str()) != 0) _exit(100);
        execl(kExe.c_str(), kExe.c_str(), "in.raw", "out.rgb", static_cast<char*>(nullptr));
        _exit(101);
    }
    close(ends[1]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), Arrived(-9));
    EXPECT_TRUE(ReadFile(dir / "out.rgb") == Conversion().frame);
    fs::remove_all(dir);
}

// A block device as output: never written, whatever it is backed by. The
// node made here is of a loop device that is bound to nothing, so a
// converter that took it would only fail to write.
TEST(Cli, ABlockDeviceIsNeverAnOutput) {
    if (!kNative) GTEST_SKIP() << "device nodes";
    const fs::path dir = Lay("block");
    int minor = 200;
    while (minor < 250 && fs::exists("/sys/block/loop" + std::to_string(minor))) ++minor;
    if (mknod((dir / "disk").c_str(), S_IFBLK | 0600, makedev(7, minor)) != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "can't make a device node here (needs root)";
    }
    const RunResult run = RunConverter(dir, {"in.raw", "disk"});
    EXPECT_EQ(run.status, Arrived(-2));
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ReadFile(dir / "in.raw") == Conversion().input);
    fs::remove_all(dir);
}

// Names are opened as they are spelled, whatever the code page, and at any
// length: never a file whose name merely looks alike.
TEST(Cli, NamesAreOpenedAsTheyAreSpelled) {
    const fs::path dir = Lay("names");
    const std::string& in = Conversion().input;
    const std::string omega = "\u03A9", fullwidth_a = "\uFF41", japan = "\u65E5\u672C";
    WriteFile(dir / (omega + ".raw"), in);
    WriteFile(dir / "O.raw", "not a readout");
    WriteFile(dir / "a.rgb", kOldOutput);
    WriteFile(dir / (japan + ".raw"), in);
    // Names that Windows' old rules would take for a device, or for the
    // folder sub beside them: files and folders of their own.
    for (const char* name : {"aux.raw", "CON.raw", "nul.raw"}) WriteFile(dir / name, in);
    fs::create_directory(dir / "sub.");
    fs::create_directory(dir / "sub ");
    // A folder path of more than 260 characters.
    fs::path deep = dir;
    std::string relative;
    for (int i = 0; i < 6; ++i) {
        const std::string part(50, static_cast<char>('k' + i));
        deep /= part;
        relative += part + "/";
    }
    fs::create_directories(deep);
    std::string prefixed = "\\\\?\\Z:" + (deep / "prefixed.rgb").string();  // as Windows names it
    for (auto& ch : prefixed) ch = ch == '/' ? '\\' : ch;

    struct Name {
        std::vector<std::string> args;
        fs::path made;
    };
    std::vector<Name> names = {
        {{omega + ".raw", fullwidth_a + ".rgb"}, dir / (fullwidth_a + ".rgb")},
        {{japan + ".raw", japan + ".rgb"}, dir / (japan + ".rgb")},
        {{"in.raw", relative + "long.rgb"}, deep / "long.rgb"},
        {{"aux.raw", "CON.rgb"}, dir / "CON.rgb"},
        {{"CON.raw", "sub./nul.rgb"}, dir / "sub." / "nul.rgb"},
        {{"nul.raw", "sub /com1.rgb"}, dir / "sub " / "com1.rgb"},
    };
    if (kWindows) names.push_back({{"in.raw", prefixed}, deep / "prefixed.rgb"});
    for (const auto& n : names) {
        SCOPED_TRACE(n.args[0] + " " + n.args[1]);
        const RunResult run = RunConverter(dir, n.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, Lines(Conversion().report));
        EXPECT_TRUE(fs::exists(n.made) && ReadFile(n.made) == Conversion().frame);
    }
    EXPECT_EQ(ReadFile(dir / "a.rgb"), kOldOutput);
    EXPECT_EQ(ReadFile(dir / "O.raw"), "not a readout");
    EXPECT_FALSE(fs::exists(dir / "O.rgb"));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    fs::remove_all(dir);
}

TEST(Cli, OutputBytesAreTheFrameLowByteFirst) {
    const fs::path dir = Lay("bytes");
    ASSERT_EQ(RunConverter(dir, {"in.raw", "out.rgb"}).status, 0);
    const std::string out = ReadFile(dir / "out.rgb");
    ASSERT_EQ(out.size(), 49'838'976u);
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(out[i]); };
    // Readings 1 to 8 in the first group: R of (0,0) is 64, G of (0,1) 128,
    // R of (0,2) 192, G of (0,3) 256.
    EXPECT_EQ(byte(0), 0x40);
    EXPECT_EQ(byte(1), 0x00);
    EXPECT_EQ(byte(8), 0x80);
    EXPECT_EQ(byte(9), 0x00);
    EXPECT_EQ(byte(12), 0xC0);
    EXPECT_EQ(byte(13), 0x00);
    EXPECT_EQ(byte(20), 0x00);
    EXPECT_EQ(byte(21), 0x01);
    fs::remove_all(dir);
}

// Memory exhaustion at each of the three buffers, by an address-space limit:
// as the limit grows, the statuses must come in the order the buffers are
// obtained, each one leaving an empty output and saying nothing. The rows in
// flight are small, so the limit at which each status first appears is
// found by bisection, to the KiB.
TEST(Cli, EachBufferThatCantBeObtainedHasItsStatus) {
    if (!kNative) GTEST_SKIP() << "address-space limits need a native run";
#ifdef RAWRGB_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
    const fs::path dir = Lay("memory");
    const int order[] = {Arrived(-3), Arrived(-4), Arrived(-5), 0};
    // How far a run got: 0 if it could not even start, else 1 + the place
    // of its status in `order`.
    auto progress = [&](int status) {
        for (int i = 0; i < 4; ++i) {
            if (status == order[i]) return i + 1;
        }
        return 0;
    };
    struct Run {
        RunResult result;
        std::uintmax_t left = 0;  // the size of out.rgb afterwards
    };
    std::map<int, Run> at;  // limit in KiB: the run under it
    auto run = [&](int kib) -> const RunResult& {
        if (!at.count(kib)) {
            const RunResult r = RunConverter(dir, {"in.raw", "out.rgb"}, "ulimit -v " + std::to_string(kib));
            at[kib] = {r, fs::exists(dir / "out.rgb") ? fs::file_size(dir / "out.rgb") : 0};
            fs::remove(dir / "out.rgb");
        }
        return at[kib].result;
    };
    const int top = 400 * 1024;
    ASSERT_EQ(run(top).status, 0);
    std::vector<int> seen;
    for (int step = 1; step <= 4; ++step) {
        // The least limit under which a run gets at least this far.
        int lo = 0, hi = top;
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            (progress(run(mid).status) >= step ? hi : lo) = mid;
        }
        seen.push_back(run(hi).status);
    }
    EXPECT_EQ(seen, (std::vector<int>{Arrived(-3), Arrived(-4), Arrived(-5), 0}));
    // Every run that was refused memory said nothing and left an empty output.
    for (const auto& [kib, r] : at) {
        if (progress(r.result.status) < 1 || progress(r.result.status) > 3) continue;
        EXPECT_EQ(r.result.out, "") << kib << " KiB";
        EXPECT_EQ(r.result.err, "") << kib << " KiB";
        EXPECT_EQ(r.left, 0u) << kib << " KiB";
    }
    fs::remove_all(dir);
}

// A pipe whose reader stops early: the write fails, and says so.
TEST(Cli, OutputPipeThatClosesEarlyIsAFailedWrite) {
    if (kWindows) GTEST_SKIP() << "Windows has no such pipes";
    const fs::path dir = Lay("pipe");
    // The reader holds the pipe open before the converter starts.
    const std::string script = "cd " + Quote(dir.string()) + " || exit 1; exec 3<>pipe.rgb; " +
                               "head -c 1000 <&3 >/dev/null & exec 3<&-; " +
                               "timeout 300 " + Quote(kExe) + " in.raw pipe.rgb >out.txt 2>err.txt; echo $?";
    FILE* p = popen(("/bin/sh -c " + Quote(script)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char status[16] = {};
    ASSERT_NE(std::fgets(status, sizeof status, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::atoi(status), Arrived(-8));
    EXPECT_EQ(ReadFile(dir / "out.txt"), Conversion().report);
    EXPECT_EQ(ReadFile(dir / "err.txt"), "");
    fs::remove_all(dir);
}

// Several conversions of one input at once, each into its own output.
TEST(Cli, ConcurrentConversionsAreEachExact) {
    const fs::path dir = Lay("load");
    constexpr int kRuns = 6;
    std::string script = "cd " + Quote(dir.string()) + " || exit 1; ";
    for (int i = 0; i < kRuns; ++i) {
        const std::string n = std::to_string(i);
        script += "( timeout 300 " + kWrapper + " " + Quote(kExe) + " in.raw out" + n + ".rgb >out" + n +
                  ".txt 2>&1 </dev/null; echo $? >out" + n + ".status ) & ";
    }
    script += "wait";
    ASSERT_EQ(std::system(("/bin/sh -c " + Quote(script)).c_str()), 0);
    for (int i = 0; i < kRuns; ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE("run " + n);
        EXPECT_EQ(ReadFile(dir / ("out" + n + ".status")), "0\n");
        EXPECT_EQ(ReadFile(dir / ("out" + n + ".txt")), Lines(Conversion().report));
        EXPECT_TRUE(ReadFile(dir / ("out" + n + ".rgb")) == Conversion().frame);
    }
    EXPECT_TRUE(ReadFile(dir / "in.raw") == Conversion().input);
    fs::remove_all(dir);
}

// An output that another run holds is refused, and left as it is; a lock
// whose holder was killed holds nothing.
TEST(Cli, AnOutputIsTakenForTheRun) {
    if (kWindows) GTEST_SKIP() << "Windows opens the output without write sharing";
    const fs::path dir = Lay("lock");
    const std::string old = (dir / "old.rgb").string();
    // The holder, a child that locks old.rgb as a run does, says so, and waits.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) {
        const int fd = open(old.c_str(), O_WRONLY);
        if (fd == -1 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder could not lock";
    close(ready[0]);

    const RunResult held = RunConverter(dir, {"in.raw", "old.rgb"});
    EXPECT_EQ(held.status, Arrived(-2));
    EXPECT_EQ(held.out, "");
    EXPECT_TRUE(ReadFile(dir / "old.rgb") == kOldOutput) << "a held output was changed";

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int raw = 0;
    ASSERT_EQ(waitpid(holder, &raw, 0), holder);
    const RunResult after = RunConverter(dir, {"in.raw", "old.rgb"});
    EXPECT_EQ(after.status, 0);
    EXPECT_TRUE(ReadFile(dir / "old.rgb") == Conversion().frame);
    fs::remove_all(dir);
}

// Runs started together into one output: each ends with 0 or -2, and the
// file is the one complete image that every successful run made; the null
// device is nobody's, and takes every run.
TEST(Cli, RunsIntoOneOutputNeverMixTheirImages) {
    const fs::path dir = Lay("together");
    auto plane = test::RandomPlane(77, 300);
    auto bytes = test::Zeroed<PackedReadout>();
    PackSamples(*plane, *bytes);
    auto frame = test::Zeroed<RgbFrame>();
    test::ReferenceConvert(*bytes, *plane, *frame);
    WriteFile(dir / "other.raw", bytes.get(), sizeof *bytes);
    const std::string other(reinterpret_cast<const char*>(frame.get()), sizeof *frame);
    const std::string exe = Invocation();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string script =
            "cd " + Quote(dir.string()) + " || exit 1; rm -f same.rgb; " +
            "( " + exe + " in.raw same.rgb >/dev/null 2>&1 </dev/null; echo $? >a.status ) & " +
            "( " + exe + " other.raw same.rgb >/dev/null 2>&1 </dev/null; echo $? >b.status ) & " +
            "( " + exe + " in.raw /dev/null >/dev/null 2>&1 </dev/null; echo $? >c.status ) & " +
            "( " + exe + " other.raw /dev/null >/dev/null 2>&1 </dev/null; echo $? >d.status ) & wait";
        ASSERT_EQ(std::system(("/bin/sh -c " + Quote(script)).c_str()), 0);
        const std::string a = ReadFile(dir / "a.status"), b = ReadFile(dir / "b.status");
        const std::string refused = std::to_string(Arrived(-2)) + "\n";
        EXPECT_TRUE(a == "0\n" || a == refused) << a;
        EXPECT_TRUE(b == "0\n" || b == refused) << b;
        const std::string image = ReadFile(dir / "same.rgb");
        const bool first = image == Conversion().frame, second = image == other;
        EXPECT_TRUE((first && a == "0\n") || (second && b == "0\n")) << "same.rgb is no run's whole image";
        if (!kWindows) {
            EXPECT_EQ(ReadFile(dir / "c.status"), "0\n");
            EXPECT_EQ(ReadFile(dir / "d.status"), "0\n");
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace rawrgb
