// The file layer's calls for the export tool, on each platform (under wine
// for Windows): folders listed with names in UTF-8, folders made as
// mkdir -p, replacements that leave no temporary behind, streams that write
// bytes as they are, the stop signals, and paths taken apart by the
// platform's separators. The folders and files are made and read back
// through std::filesystem, which on Windows takes the UTF-16 calls of its
// own: an oracle apart from the layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include "files/file_layer.h"
#ifdef _WIN32
#include "files/win32.h"
#endif
#include "support.h"

namespace rawrgb {
namespace {

namespace fs = std::filesystem;

// A path as the file layer takes it: UTF-8.
std::string Utf8(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path FromUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A path that std::filesystem takes letter for letter: on Windows its
// \\?\ form, for which Windows' old name rules (devices, dots and spaces at
// the end of a name) are off; on POSIX systems the path itself.
fs::path Spelled(const fs::path& path) {
#ifdef _WIN32
    // (Not fs::absolute, which takes a relative path through those rules.)
    fs::path full = path.is_absolute() ? path : fs::current_path() / path;
    return fs::path(L"\\\\?\\" + full.make_preferred().wstring());
#else
    return path;
#endif
}

// The names in a folder, as std::filesystem lists them, in UTF-8.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(Utf8(e.path().filename()));
    return names;
}

// Non-ASCII names of one, two, three and four UTF-8 bytes a letter (the
// last a pair of UTF-16 surrogates).
const std::string kFolderName = "Gr\xC3\xBC\xC3\x9F" "e-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x93\xB7";
const std::string kFileName = "\xC3\xA9t\xC3\xA9.raw";
const std::string kSubName = "\xE5\xAD\x90";

TEST(Files, ListsAFolderWithNonAsciiNamesAndTheKindOfEach) {
    const fs::path dir = test::FreshDir("files-list") / FromUtf8(kFolderName);
    fs::create_directories(dir / FromUtf8(kSubName));
    test::WriteFile(dir / FromUtf8(kFileName), "x");
    test::WriteFile(dir / "plain.raw", "");
    std::vector<std::pair<std::string, files::Kind>> want = {
        {kFileName, files::Kind::kRegular}, {kSubName, files::Kind::kDirectory}, {"plain.raw", files::Kind::kRegular}};
#ifndef _WIN32
    // A link is taken for what it leads to, but never a folder.
    fs::create_symlink(dir / FromUtf8(kFileName), dir / "to-file");
    fs::create_directory_symlink(dir / FromUtf8(kSubName), dir / "to-folder");
    fs::create_symlink(dir / "nothing", dir / "dangling");
    want.insert(want.end(), {{"to-file", files::Kind::kRegular},
                             {"to-folder", files::Kind::kOther},
                             {"dangling", files::Kind::kOther}});
#endif
    std::vector<files::FolderEntry> entries;
    ASSERT_TRUE(files::ListFolder(Utf8(dir).c_str(), &entries)) << std::strerror(errno);
    std::vector<std::pair<std::string, files::Kind>> got;
    for (const files::FolderEntry& e : entries) got.emplace_back(e.name, e.kind);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // Each name opens as the file it names.
    files::FileOwner file;
    EXPECT_TRUE(files::OpenInput(files::Joined(Utf8(dir), kFileName).c_str(), file.receive()));
    // An empty folder lists nothing, and one that isn't there fails.
    entries.clear();
    EXPECT_TRUE(files::ListFolder(Utf8(dir / FromUtf8(kSubName)).c_str(), &entries));
    EXPECT_TRUE(entries.empty());
    errno = 0;
    EXPECT_FALSE(files::ListFolder(Utf8(dir / "missing").c_str(), &entries));
    EXPECT_EQ(errno, ENOENT);
}

TEST(Files, MakesNestedFoldersOnceAndRefusesAPathThroughAFile) {
    const fs::path top = test::FreshDir("files-folders");
    const std::string sep(1, files::Separator());
    // Mixed separators where the platform takes both, and a separator at
    // the end.
    const std::string nested = files::Joined(Utf8(top), kFolderName + "/" + kSubName + sep + "c") + sep;
    ASSERT_TRUE(files::MakeFolders(nested)) << std::strerror(errno);
    EXPECT_TRUE(fs::is_directory(top / FromUtf8(kFolderName) / FromUtf8(kSubName) / "c"));
    EXPECT_TRUE(files::MakeFolders(nested)) << "a second time: it is there";
    EXPECT_TRUE(files::MakeFolders(Utf8(top)));

    test::WriteFile(top / "file", "x");
    errno = 0;
    EXPECT_FALSE(files::MakeFolders(Utf8(top / "file")));
    EXPECT_NE(errno, 0);
    EXPECT_FALSE(files::MakeFolders(Utf8(top / "file" / "below")));
    EXPECT_EQ(test::ReadFile(top / "file"), "x");
#ifdef _WIN32
    // Past MAX_PATH, by the \\?\ form.
    std::string deep = "\\\\?\\" + Utf8(fs::absolute(top));
    for (int i = 0; i < 12; ++i) deep += "\\" + std::string(30, static_cast<char>('a' + i));
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(files::MakeFolders(deep)) << std::strerror(errno);
    files::Facts facts;
    ASSERT_TRUE(files::FactsOfPath(deep.c_str(), &facts));
    EXPECT_EQ(facts.kind, files::Kind::kDirectory);
#endif
}

#ifdef _WIN32
// The form every Win32 call of the layer is given a path in: absolute,
// '\' between names, "." and ".." taken as Windows takes them, and "\\?\"
// before it, whatever the names are; the current folder, as Windows tells
// it, is the oracle for a relative path.
TEST(Files, GivesWindowsEveryPathInItsLongForm) {
    const fs::path dir = test::FreshDir("files-long-form");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    std::wstring current(32768, L'\0');
    current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
    ASSERT_GT(current.size(), 3u);
    std::string here;
    ASSERT_TRUE(files::win32::Narrow(current.data(), current.size(), &here));
    const std::string drive = here.substr(0, 2);  // "C:"
    struct Case {
        std::string path, form;
    };
    const Case cases[] = {
        {"a.raw", "\\\\?\\" + here + "\\a.raw"},
        {"./sub./../aux.raw", "\\\\?\\" + here + "\\aux.raw"},
        {"sub. /x/", "\\\\?\\" + here + "\\sub. \\x\\"},
        {"..", "\\\\?\\" + files::FolderOf(here)},
        {"\\nul.raw", "\\\\?\\" + drive + "\\nul.raw"},
        {drive + "CON.raw", "\\\\?\\" + here + "\\CON.raw"},
        {"C:\\x\\..\\..\\y.", "\\\\?\\C:\\y."},
        {"C:/x//y/./z ", "\\\\?\\C:\\x\\y\\z "},
        {"C:\\", "\\\\?\\C:\\"},
        {"\\\\server\\share\\d\\..\\..\\x.raw", "\\\\?\\UNC\\server\\share\\x.raw"},
        {"//server/share/aux.raw", "\\\\?\\UNC\\server\\share\\aux.raw"},
        // Already in the form, or a device's path: as given.
        {"\\\\?\\C:\\a\\..\\b.", "\\\\?\\C:\\a\\..\\b."},
        {"\\\\.\\NUL", "\\\\.\\NUL"},
        {"//./pipe/x", "\\\\.\\pipe\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::wstring wide, want;
        ASSERT_TRUE(files::win32::SystemPath(c.path.c_str(), &wide));
        ASSERT_TRUE(files::win32::Wide(c.form.c_str(), &want));
        EXPECT_TRUE(wide == want);
    }
    std::wstring wide;
    EXPECT_FALSE(files::win32::SystemPath("", &wide));
    EXPECT_FALSE(files::win32::SystemPath("\xFF.raw", &wide));
    fs::current_path(before);
}
#endif

// Writes `content` as a replacement of `target`, and puts it in place.
void Replace(const std::string& target, const std::string& content) {
    files::Replacement r;
    files::File file;
    ASSERT_TRUE(files::CreateReplacement(target.c_str(), &r, &file, files::OnSignal::kLeftToCaller))
        << std::strerror(errno);
    // Beside its target (the temporary is a name in the target's folder on
    // POSIX systems, a whole path on Windows: its last component either way).
    EXPECT_TRUE(fs::is_regular_file(Spelled(FromUtf8(files::Joined(files::FolderOf(target), files::NameOf(r.temporary))))));
    ASSERT_TRUE(files::WriteAll(file, content.data(), content.size()));
    ASSERT_TRUE(files::Close(file));
    ASSERT_TRUE(files::PutInPlace(&r)) << std::strerror(errno);
    EXPECT_TRUE(r.temporary.empty());
}

// Names that Windows' old rules would take for another file, each of
// them a file (or a folder) of its own, opened, listed, made and replaced
// by the name it has, relative to the current folder or by an absolute
// path, as on Linux. The oracle writes and reads them by their spelled
// paths.
TEST(Files, OpensEveryNameAsItIsSpelled) {
    const fs::path dir = test::FreshDir("files-names");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"aux.raw", "a serial port's name"}, {"CON.raw", "the console's"}, {"nul.raw", "the null device's"},
        {"com1.txt", "another port's"},      {"sub/a.raw", "in sub"},       {"sub./a.raw", "in sub."},
        {"sub /a.raw", "in 'sub '"},         {"sub../a.raw", "in sub.."},   {"end.", "a file's dot"},
    };
    for (const auto& [name, content] : files) {
        fs::create_directories(Spelled(dir / FromUtf8(name)).parent_path());
        test::WriteFile(Spelled(dir / FromUtf8(name)), content);
    }
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const std::string sep(1, files::Separator());
    struct Case {
        std::string path;  // as the layer is given it; "@" stands for the folder
        std::string content;
    };
    std::vector<Case> cases;
    for (const auto& [name, content] : files) {
        cases.push_back({name, content});
        cases.push_back({"@" + sep + name, content});
    }
    cases.insert(cases.end(), {{"./sub./../aux.raw", "a serial port's name"},
                               {"sub.//a.raw", "in sub."},
                               {"@" + sep + "sub" + sep + ".." + sep + "sub." + sep + "a.raw", "in sub."}});
#ifdef _WIN32
    cases.push_back({"sub.\\a.raw", "in sub."});
#endif
    for (Case c : cases) {
        if (c.path[0] == '@') c.path = Utf8(dir) + c.path.substr(1);
        SCOPED_TRACE(c.path);
        files::Facts facts;
        ASSERT_TRUE(files::FactsOfPath(c.path.c_str(), &facts)) << std::strerror(errno);
        EXPECT_EQ(facts.kind, files::Kind::kRegular);
        EXPECT_EQ(facts.length, c.content.size());
        files::FileOwner file;
        ASSERT_TRUE(files::OpenInput(c.path.c_str(), file.receive())) << std::strerror(errno);
        std::string got;
        ASSERT_TRUE(files::ReadToEnd(file.get(), &got));
        EXPECT_EQ(got, c.content);
    }
    // A name with a separator after it is a folder's, and none is.
    files::FileOwner none;
    EXPECT_FALSE(files::OpenInput(("aux.raw" + sep).c_str(), none.receive()));

    // Each folder lists its own file, and a listing tells each name.
    for (const char* folder : {"sub", "sub.", "sub ", "sub.."}) {
        SCOPED_TRACE(folder);
        std::vector<files::FolderEntry> entries;
        ASSERT_TRUE(files::ListFolder(folder, &entries)) << std::strerror(errno);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "a.raw");
        EXPECT_EQ(entries[0].kind, files::Kind::kRegular);
    }
    std::vector<files::FolderEntry> entries;
    ASSERT_TRUE(files::ListFolder(".", &entries));
    std::set<std::pair<std::string, files::Kind>> listed;
    for (const files::FolderEntry& e : entries) listed.emplace(e.name, e.kind);
    const std::set<std::pair<std::string, files::Kind>> want = {
        {"aux.raw", files::Kind::kRegular}, {"CON.raw", files::Kind::kRegular},   {"nul.raw", files::Kind::kRegular},
        {"com1.txt", files::Kind::kRegular}, {"end.", files::Kind::kRegular},     {"sub", files::Kind::kDirectory},
        {"sub.", files::Kind::kDirectory},   {"sub ", files::Kind::kDirectory},   {"sub..", files::Kind::kDirectory}};
    EXPECT_EQ(listed, want);

    // Folders made and files replaced by such names are those names.
    ASSERT_TRUE(files::MakeFolders("made./aux. /x ")) << std::strerror(errno);
    EXPECT_TRUE(fs::is_directory(Spelled(dir / "made." / "aux. " / "x ")));
    EXPECT_FALSE(fs::exists(Spelled(dir / "made")));
    Replace("made./nul.tiff", "replaced");
    Replace("made./nul.tiff", "replaced again");
    EXPECT_EQ(test::ReadFile(Spelled(dir / "made." / "nul.tiff")), "replaced again");
    files::File in, out;
    ASSERT_TRUE(files::OpenInput("end.", &in));
    ASSERT_TRUE(files::CreateOutput("made./CON.rgb", in, files::IfStandardOutput::kAllow, &out));
    EXPECT_TRUE(files::WriteAll(out, "image", 5));
    EXPECT_TRUE(files::Close(out));
    EXPECT_TRUE(files::Close(in));
    EXPECT_EQ(test::ReadFile(Spelled(dir / "made." / "CON.rgb")), "image");
    EXPECT_EQ(test::ReadFile(Spelled(dir / "end.")), "a file's dot");
    fs::current_path(before);
}

TEST(Files, AReplacementTakesItsTargetsPlaceOnlyWhenPutThere) {
    const fs::path dir = test::FreshDir("files-replace") / FromUtf8(kFolderName);
    fs::create_directories(dir);
    const std::string target = Utf8(dir / FromUtf8(kFileName));
    Replace(target, "new\n");  // none there yet
    EXPECT_EQ(test::ReadFile(FromUtf8(target)), "new\n");
    Replace(target, std::string("\0\r\n\x1a", 4));  // over an existing one
    EXPECT_EQ(test::ReadFile(FromUtf8(target)), std::string("\0\r\n\x1a", 4));
    EXPECT_EQ(NamesIn(dir), std::set<std::string>{kFileName});
}

// Every way a replacement can end short: the target's folder and the
// target itself as they were, and no temporary left.
TEST(Files, AReplacementThatFailsLeavesNoTemporary) {
    const fs::path dir = test::FreshDir("files-abandon");
    test::WriteFile(dir / "kept", "old");
    fs::create_directory(dir / "folder");
    struct Case {
        const char* what;
        std::string target;
        bool created;  // whether CreateReplacement succeeds
        void (*meanwhile)(const fs::path& dir);
        bool closed_first;  // the file closed before it is abandoned
    };
    const Case cases[] = {
        {"into a folder that isn't there", Utf8(dir / "missing" / "x"), false, nullptr, true},
        {"into a folder that is a file", Utf8(dir / "kept" / "x"), false, nullptr, true},
        {"abandoned once written", Utf8(dir / "kept"), true, nullptr, true},
        {"abandoned while still open (as a stop does)", Utf8(dir / "kept"), true, nullptr, false},
        {"whose rename fails: a folder took the name meanwhile", Utf8(dir / "late"), true,
         [](const fs::path& d) {
             fs::create_directory(d / "late");
             test::WriteFile(d / "late" / "inside", "x");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files::Replacement r;
        files::File file;
        errno = 0;
        const bool created = files::CreateReplacement(c.target.c_str(), &r, &file, files::OnSignal::kLeftToCaller);
        ASSERT_EQ(created, c.created) << std::strerror(errno);
        if (!created) {
            EXPECT_NE(errno, 0);
        } else {
            ASSERT_TRUE(files::WriteAll(file, "partial", 7));
            if (c.meanwhile != nullptr) c.meanwhile(dir);
            if (c.closed_first) {
                ASSERT_TRUE(files::Close(file));
                if (c.meanwhile != nullptr) {
                    EXPECT_FALSE(files::PutInPlace(&r));
                    EXPECT_FALSE(r.temporary.empty()) << "still there, to be abandoned";
                }
                files::Abandon(&r);
            } else {
                files::Abandon(&r);
                ASSERT_TRUE(files::Close(file));
            }
            EXPECT_TRUE(r.temporary.empty());
        }
        std::set<std::string> want = {"folder", "kept"};
        if (c.meanwhile != nullptr) want.insert("late");
        EXPECT_EQ(NamesIn(dir), want);
        EXPECT_EQ(test::ReadFile(dir / "kept"), "old");
        if (c.meanwhile != nullptr) fs::remove_all(dir / "late");
    }
}

TEST(Files, StreamsWriteBytesAsTheyAreOverTheFileGiven) {
    const fs::path dir = test::FreshDir("files-stream");
    const std::string path = Utf8(dir / FromUtf8(kFileName));
    const std::string bytes("a\nb\r\n\x1a\0z", 8);
    files::File in, out;
    test::WriteFile(dir / "in", "x");
    ASSERT_TRUE(files::OpenInput(Utf8(dir / "in").c_str(), &in));
    ASSERT_TRUE(files::CreateOutput(path.c_str(), in, files::IfStandardOutput::kAllow, &out));
    files::Facts given, beneath;
    ASSERT_TRUE(files::FactsOf(out, &given));
    std::FILE* stream = files::OutputStream(out);
    ASSERT_NE(stream, nullptr) << std::strerror(errno);
    ASSERT_TRUE(files::FactsOf(files::FileOf(stream), &beneath));
    EXPECT_TRUE(files::SameFile(given, beneath));
    EXPECT_TRUE(files::IsRewritable(files::FileOf(stream)));
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fflush(stream), 0);
    EXPECT_FALSE(files::IsRewritable(files::FileOf(stream))) << "no longer at its start";
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_TRUE(files::Close(in));
    EXPECT_EQ(test::ReadFile(FromUtf8(path)), bytes);

    // The spool reads back what was written, byte for byte.
    std::FILE* spool = files::Spool();
    ASSERT_NE(spool, nullptr) << std::strerror(errno);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), spool), bytes.size());
    std::rewind(spool);
    std::string back(bytes.size() + 1, '?');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), spool), bytes.size());
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(std::fclose(spool), 0);
}

TEST(Files, TellsWhyAsErrno) {
    const fs::path dir = test::FreshDir("files-errno");
    files::File file;
    errno = 0;
    EXPECT_FALSE(files::OpenInput(Utf8(dir / "missing").c_str(), &file));
    EXPECT_EQ(errno, ENOENT);
    files::Facts facts;
    errno = 0;
    EXPECT_FALSE(files::FactsOfPath(Utf8(dir / "missing" / "x").c_str(), &facts));
    EXPECT_EQ(errno, ENOENT);
    files::Replacement r;
    errno = 0;
    EXPECT_FALSE(files::CreateReplacement((Utf8(dir) + files::Separator()).c_str(), &r, &file,
                                          files::OnSignal::kLeftToCaller));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(NamesIn(dir).empty());
}

// What another process may do to an open input while it is converted, and
// whether the input's content can have changed by it: only a write moves
// what SameContent compares. The file's times are set an hour back first,
// so that a write now moves them whatever the file system's clock tick.
TEST(Files, OnlyAWriteChangesAnOpenInputsContent) {
    const fs::path dir = test::FreshDir("files-content");
    struct Case {
        const char* what;
        void (*meanwhile)(const fs::path& file);
        bool same;
        bool native_only = false;  // on Windows, the input's share mode refuses it
    };
    const Case cases[] = {
        {"a hard link made to it", [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "snapshot"); },
         true},
        {"made read-only", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read, fs::perm_options::replace); },
         true},
        {"a copy renamed onto its name",
         [](const fs::path& f) {
             fs::copy_file(f, f.parent_path() / "copy");
             fs::rename(f.parent_path() / "copy", f);
         },
         true, true},
        {"its times set to now",
         [](const fs::path& f) {
#ifdef _WIN32
             // By attributes alone, which the input's share mode allows.
             const HANDLE h = CreateFileW(f.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          0, nullptr);
             ASSERT_NE(h, INVALID_HANDLE_VALUE);
             FILETIME now;
             GetSystemTimeAsFileTime(&now);
             EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &now));
             CloseHandle(h);
#else
             fs::last_write_time(f, fs::file_time_type::clock::now());
#endif
         },
         false},
        {"written in place, the same length",
         [](const fs::path& f) {
             std::FILE* out = std::fopen(f.string().c_str(), "r+b");
             ASSERT_NE(out, nullptr);
             std::fputc('y', out);
             std::fclose(out);
         },
         false, true},
        {"cut short", [](const fs::path& f) { fs::resize_file(f, 1); }, false, true},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        if (c.native_only) continue;
#endif
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "in.raw";
        test::WriteFile(file, "xxxx");
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        files::FileOwner input;
        ASSERT_TRUE(files::OpenInput(Utf8(file).c_str(), input.receive())) << std::strerror(errno);
        files::Facts taken, now;
        ASSERT_TRUE(files::FactsOf(input.get(), &taken));
        c.meanwhile(file);
        ASSERT_TRUE(files::FactsOf(input.get(), &now));
        EXPECT_EQ(files::SameContent(taken, now), c.same);
        input.Close();
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
        fs::remove(file);
        fs::remove(dir / "snapshot");
    }
}

TEST(Files, UsesTheProcessorsOfItsAffinity) {
    const int n = files::UsableProcessors();
    EXPECT_GE(n, 1);
    const unsigned all = std::thread::hardware_concurrency();
    if (all > 0) {
        EXPECT_LE(static_cast<unsigned>(n), all);
    }
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process & ~(process - 1)));  // its lowest alone
    EXPECT_EQ(files::UsableProcessors(), 1);
    SetProcessAffinityMask(GetCurrentProcess(), process);
#else
    cpu_set_t before, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(files::UsableProcessors(), 1);
    sched_setaffinity(0, sizeof before, &before);
#endif
}

#ifdef _WIN32
// A console event, delivered as Windows delivers one: a thread at the
// system's own dispatcher, which calls the process's handlers in turn (so
// that no console, which wine makes slowly where there is no terminal, is
// needed).
void SendConsoleEvent(DWORD event) {
    const auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (dispatch == nullptr) std::_Exit(2);
    const HANDLE t = CreateThread(nullptr, 0, dispatch, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (t == nullptr) std::_Exit(3);
    CloseHandle(t);
}
#endif

// A stop comes to the waiting thread as its number, with the status and
// the name a message gives it. In a child each, whose signal dispositions
// (or console handlers) are its own.
TEST(Files, AStopReachesTheWaitingThread) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        int send;  // the signal, or the console's event
        int number;
        std::string name;
        int status;
    };
#ifdef _WIN32
    const int stopped = static_cast<int>(0xC000013Au);  // STATUS_CONTROL_C_EXIT
    const Case cases[] = {{CTRL_C_EVENT, SIGINT, "Ctrl+C", stopped},
                          {CTRL_BREAK_EVENT, SIGBREAK, "Ctrl+Break", stopped},
                          {CTRL_CLOSE_EVENT, SIGTERM, "the console's closing", stopped}};
#else
    const Case cases[] = {{SIGINT, SIGINT, "signal 2", 130}, {SIGTERM, SIGTERM, "signal 15", 143},
                          {SIGHUP, SIGHUP, "signal 1", 129}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = [&c] {
            files::BlockStopSignals();
            int got = 0;
            std::thread waiter([&got] { got = files::WaitForStopSignal(); });
#ifdef _WIN32
            SendConsoleEvent(static_cast<DWORD>(c.send));
#else
            kill(getpid(), c.send);  // to the process: only the waiting thread takes it
#endif
            waiter.join();
            std::_Exit(got == c.number && files::StopName(got) == c.name && files::StopStatus(got) == c.status ? 0 : 1);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    }
}

// The one-file form's replacement: a stop removes its temporary, open or
// not, and ends the process as the stop would.
TEST(Files, AStopRemovesTheTemporaryOfAReplacement) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const fs::path dir = test::FreshDir("files-stop") / FromUtf8(kFolderName);
    fs::create_directories(dir);
    test::WriteFile(dir / "out.tiff", "old");
    const std::string target = Utf8(dir / "out.tiff");
    const auto child = [&target] {
        files::Replacement r;
        files::File file;
        if (!files::CreateReplacement(target.c_str(), &r, &file) || !files::WriteAll(file, "partial", 7)) std::_Exit(1);
#ifdef _WIN32
        SendConsoleEvent(CTRL_C_EVENT);
        Sleep(INFINITE);
#else
        raise(SIGTERM);
#endif
        std::_Exit(1);
    };
#ifdef _WIN32
    EXPECT_EXIT(child(), testing::ExitedWithCode(static_cast<int>(0xC000013Au)), "");
#else
    EXPECT_EXIT(child(), testing::KilledBySignal(SIGTERM), "");
#endif
    EXPECT_EQ(NamesIn(dir), std::set<std::string>{"out.tiff"});
    EXPECT_EQ(test::ReadFile(dir / "out.tiff"), "old");
}

// Paths taken apart and put together by the platform's separators: the
// batch form's DIR/SUB/NAME.EXT with either separator on Windows.
TEST(Files, TakesPathsApartByThePlatformsSeparators) {
    struct Case {
        std::string path, folder, name;
    };
    std::vector<Case> cases = {
        {"name.raw", ".", "name.raw"},
        {"dir/name.raw", "dir", "name.raw"},
        {"dir//sub/name.raw", "dir//sub", "name.raw"},
        {"dir/sub/", "dir", "sub"},
        {"/name.raw", "/", "name.raw"},
        {"/", "/", ""},
        {kFolderName + "/" + kFileName, kFolderName, kFileName},
    };
#ifdef _WIN32
    cases.insert(cases.end(), {
        {"dir\\sub\\name.raw", "dir\\sub", "name.raw"},
        {"dir/sub\\name.raw", "dir/sub", "name.raw"},
        {"C:\\name.raw", "C:\\", "name.raw"},
        {"C:name.raw", "C:", "name.raw"},
        {"C:/out/x.tiff", "C:/out", "x.tiff"},
        {"\\\\server\\share\\x.raw", "\\\\server\\share\\", "x.raw"},
        {"\\\\?\\C:\\x.raw", "\\\\?\\C:\\", "x.raw"},
        {"\\\\?\\UNC\\server\\share\\d\\x.raw", "\\\\?\\UNC\\server\\share\\d", "x.raw"},
    });
    const char sep = '\\';
#else
    cases.insert(cases.end(), {{"dir\\name.raw", ".", "dir\\name.raw"}});  // a name of its own
    const char sep = '/';
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files::FolderOf(c.path), c.folder);
        EXPECT_EQ(files::NameOf(c.path), c.name);
    }
    EXPECT_EQ(files::Joined("dir", "x.tiff"), std::string("dir") + sep + "x.tiff");
    EXPECT_EQ(files::Joined("dir/", "x.tiff"), "dir/x.tiff");
    EXPECT_EQ(files::Joined("", "x.tiff"), "x.tiff");
    EXPECT_EQ(files::Joined("/", "x.tiff"), "/x.tiff");
    EXPECT_EQ(files::ProgramName("/usr/bin/rawrgb-png"), "rawrgb-png");

    // Names that one file answers to.
    const std::string upper = "OUT/\xC3\x89T\xC3\x89.TIFF", lower = "out\\\xC3\xA9t\xC3\xA9.tiff";
#ifdef _WIN32
    EXPECT_EQ(files::NameKey(upper), files::NameKey(lower));
    EXPECT_EQ(files::ProgramName("C:\\bin\\rawrgb-png.EXE"), "rawrgb-png");
#else
    EXPECT_NE(files::NameKey(upper), files::NameKey(lower));
#endif
    EXPECT_NE(files::NameKey("out/a.tiff"), files::NameKey("out/b.tiff"));
}

}  // namespace
}  // namespace rawrgb
