// The file layer on Windows: opening, identity and kinds, the standard
// streams, folders, paths as strings and the arguments. The Win32 file
// calls are used directly. Paths arrive as UTF-8 and are opened by their
// UTF-16 names, so that every name Windows can hold is the one opened, at
// any length.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/file_layer.h"
#include "files/win32.h"

#include <shellapi.h>  // after windows.h, which it needs

namespace rawrgb::files {

using win32::FileFrom;
using win32::Handle;

namespace win32 {

bool Wide(const char* path, std::wstring* wide) {
    if (*path == '\0') return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return false;
    wide->resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide->data(), n) != n) return false;
    wide->pop_back();  // the terminator, which the string keeps anyway
    return true;
}

bool Narrow(const wchar_t* text, std::size_t length, std::string* utf8) {
    utf8->clear();
    if (length == 0) return true;
    const int count = static_cast<int>(length);
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    utf8->resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, utf8->data(), n, nullptr, nullptr) == n;
}

namespace {

// The errno that tells a Win32 error's reason, for strerror's message.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_PATHNAME:
        case ERROR_PIPE_BUSY: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NO_UNICODE_TRANSLATION: return EINVAL;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_READY:
        case ERROR_BUSY: return EBUSY;
        default: return EIO;
    }
}

}  // namespace

bool Failed() {
    errno = ErrnoOf(GetLastError());
    return false;
}

bool FailedWith(int error) {
    errno = error;
    return false;
}

bool SameHandles(HANDLE a, HANDLE b) {
    Facts fa, fb;
    return FactsOf(FileFrom(a), &fa) && FactsOf(FileFrom(b), &fb) && SameFile(fa, fb);
}

}  // namespace win32

namespace {

// A FILETIME (100 ns since 1601) as nanoseconds since 1970.
constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
std::int64_t FileTimeNanoseconds(const FILETIME& t) {
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    return (ticks - kFrom1601To1970) * 100;
}

}  // namespace

// Only a file on a disk has an identity (its volume's serial number and its
// index there). A pipe or a character device (the console, NUL) has only
// its kind: its identity is its handle, on a volume no disk has, so that it
// is never taken for a disk file, nor for a pipe opened by another handle;
// its length and times are 0. Anything else can't be told. Some handles
// (wine's standard handles on a host file, for one) answer only the newer
// question, by a 128-bit index whose volume may come back as 0: unknown.
bool FactsOf(const File& file, Facts* facts) {
    const HANDLE h = Handle(file);
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        *facts = Facts{};
        facts->kind = type == FILE_TYPE_PIPE ? Kind::kPipe : Kind::kCharacterDevice;
        facts->volume = ~std::uint64_t{0};
        facts->index = (std::uint64_t{1} << 63) | static_cast<std::uintptr_t>(file.native);
        return true;
    }
    if (type != FILE_TYPE_DISK) return win32::FailedWith(EBADF);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
        facts->volume = info.dwVolumeSerialNumber;
        facts->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        facts->volume_known = true;
        facts->length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        facts->modified = FileTimeNanoseconds(info.ftLastWriteTime);
        // NTFS keeps a change time as POSIX systems do (a rename, a new
        // link, new attributes move it); where a file system keeps none, the
        // last write stands for it.
        FILE_BASIC_INFO times;
        facts->changed = GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times) &&
                                 times.ChangeTime.QuadPart != 0
                             ? static_cast<std::int64_t>(times.ChangeTime.QuadPart - kFrom1601To1970) * 100
                             : facts->modified;
        return true;
    }
    FILE_ID_INFO id;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return win32::Failed();
    }
    // An NTFS index fills the low 8 bytes; the high ones are folded in for
    // file systems that use them.
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof id.FileId.Identifier == 2 * sizeof low);
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    facts->kind = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
    facts->volume = id.VolumeSerialNumber;
    facts->index = low ^ high;
    facts->volume_known = id.VolumeSerialNumber != 0;
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        facts->length = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    }
    facts->modified = static_cast<std::int64_t>(basic.LastWriteTime.QuadPart - kFrom1601To1970) * 100;
    facts->changed = static_cast<std::int64_t>(basic.ChangeTime.QuadPart - kFrom1601To1970) * 100;
    return true;
}

bool FactsOfPath(const char* path, Facts* facts) {
    // Opened for no access at all, which any sharing allows, and with
    // FILE_FLAG_BACKUP_SEMANTICS, which a folder needs.
    std::wstring name;
    if (!win32::Wide(path, &name)) return win32::FailedWith(EINVAL);
    const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::Failed();
    const bool ok = FactsOf(FileFrom(h), facts);
    CloseHandle(h);
    return ok;
}

bool IsTerminal(const File& file) {
    DWORD mode;
    return GetFileType(Handle(file)) == FILE_TYPE_CHAR && GetConsoleMode(Handle(file), &mode) != 0;
}

void AllowTerminalEscapes(const File& file) {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
    constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
    DWORD mode;
    if (GetConsoleMode(Handle(file), &mode)) SetConsoleMode(Handle(file), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

File StandardInput() { return FileFrom(GetStdHandle(STD_INPUT_HANDLE)); }

File StandardOutput() { return FileFrom(GetStdHandle(STD_OUTPUT_HANDLE)); }

File StandardError() { return FileFrom(GetStdHandle(STD_ERROR_HANDLE)); }

bool OpenClosedStandardStreams() {
    // Without a standard output, the report goes to the null device, as on
    // POSIX systems. (No file of the run can take over a missing standard
    // handle here.)
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return std::freopen("NUL", "w", stdout) != nullptr;
    return true;
}

bool OpenInput(const char* path, File* input) {
    // Shared for reading only: while it is open, nothing (this run's output
    // included) can open it for writing. A folder does not open without
    // FILE_FLAG_BACKUP_SEMANTICS, so it is refused here.
    std::wstring name;
    if (!win32::Wide(path, &name)) return win32::FailedWith(EINVAL);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::Failed();
    *input = FileFrom(h);
    return true;
}

bool IsStandardOutput(const File& file) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return false;
    return win32::SameHandles(out, Handle(file));
}

bool FileLength(const File& file, std::uint64_t* length) {
    // Only a disk file has a length; a pipe or a device is refused, as on
    // POSIX systems. The full 64-bit length is taken, so that a file 4 GiB
    // longer than a readout is not taken for one.
    LARGE_INTEGER size;
    if (GetFileType(Handle(file)) != FILE_TYPE_DISK || !GetFileSizeEx(Handle(file), &size)) return false;
    *length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool Close(File& file) {
    const HANDLE h = Handle(file);
    file.native = -1;
    return CloseHandle(h) != 0;
}

// ---- For the export tool: devices, streams, folders ----

bool OpenExistingForWriting(const char* path, File* file) {
    // OPEN_EXISTING never empties anything; a named pipe that no server
    // holds fails at once (ERROR_FILE_NOT_FOUND), and one whose instances
    // are all busy fails too (ERROR_PIPE_BUSY) rather than waiting.
    std::wstring name;
    if (!win32::Wide(path, &name)) return win32::FailedWith(EINVAL);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::Failed();
    *file = FileFrom(h);
    return true;
}

bool IsRewritable(const File& file) {
    // A disk file, not a folder, at its start. (A handle opened for
    // appending alone has no FILE_WRITE_DATA and fails its first write at an
    // offset; cmd's >> writes through an ordinary handle moved to the end,
    // which this tells.)
    const HANDLE h = Handle(file);
    Facts facts;
    LARGE_INTEGER zero{}, at{};
    return GetFileType(h) == FILE_TYPE_DISK && FactsOf(file, &facts) && facts.kind == Kind::kRegular &&
           SetFilePointerEx(h, zero, &at, FILE_CURRENT) != 0 && at.QuadPart == 0;
}

namespace {

// A C runtime stream over a handle, which owns it from then on. The
// runtime's descriptor takes a duplicate, so that the handle given stays
// open, as it was, when the stream can't be had.
std::FILE* StreamOver(HANDLE h, const char* mode, int flags) {
    HANDLE own = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, h, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        win32::Failed();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(own), flags | _O_BINARY);
    if (fd == -1) {
        const int error = errno;
        CloseHandle(own);
        errno = error;
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        const int error = errno;
        _close(fd);  // and the duplicate with it
        errno = error;
        return nullptr;
    }
    CloseHandle(h);
    return stream;
}

}  // namespace

std::FILE* OutputStream(const File& file) { return StreamOver(Handle(file), "wb", 0); }

File FileOf(std::FILE* stream) { return File{_get_osfhandle(_fileno(stream))}; }

std::FILE* BinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

std::FILE* Spool() {
    // Removed by Windows when its last handle closes, however the process
    // ends; the name is random, and made again if taken.
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) {
        win32::Failed();
        return nullptr;
    }
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder) + L"rawrgb-" + std::to_wstring(device()) + L".tmp";
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
        if (h == INVALID_HANDLE_VALUE) break;
        std::FILE* stream = StreamOver(h, "w+b", 0);
        if (stream == nullptr) CloseHandle(h);
        return stream;
    }
    win32::Failed();
    return nullptr;
}

bool ListFolder(const char* path, std::vector<FolderEntry>* entries) {
    std::wstring pattern;
    if (!win32::Wide(path, &pattern)) return win32::FailedWith(EINVAL);
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE listing =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) {
        // An empty folder has "." and ".." (but a drive's root has neither).
        return GetLastError() == ERROR_FILE_NOT_FOUND ? true : win32::Failed();
    }
    const std::string folder = path;
    do {
        const std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..") continue;
        FolderEntry e;
        if (!win32::Narrow(wide.data(), wide.size(), &e.name)) continue;  // no UTF-8 can name it
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            e.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // A link to a file: the kind of what it leads to, if anything.
            Facts facts;
            if (FactsOfPath(Joined(folder, e.name).c_str(), &facts) && facts.kind != Kind::kDirectory) {
                e.kind = facts.kind;
            }
        }  // a junction, a mount point or a link to a folder: never followed
        entries->push_back(std::move(e));
    } while (FindNextFileW(listing, &found));
    const DWORD error = GetLastError();
    FindClose(listing);
    if (error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        return win32::Failed();
    }
    return true;
}

namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folder, and where the folder above is missing that first:
// only what is missing is made, so that a root or a share is never tried.
bool MakeFoldersWide(const std::wstring& path, std::size_t root) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        std::size_t at = path.size();
        while (at > root && path[at - 1] != L'\\' && path[at - 1] != L'/') --at;
        std::size_t end = at;
        while (end > root && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
        if (end <= root || end == path.size()) return win32::Failed();
        if (!MakeFoldersWide(path.substr(0, end), root)) return false;
        if (CreateDirectoryW(path.c_str(), nullptr)) return true;
        error = GetLastError();
    }
    // There already: by another thread meanwhile, or as it was.
    if (IsFolder(path)) return true;
    SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return win32::FailedWith(EEXIST);
    return win32::Failed();
}

}  // namespace

bool MakeFolders(const std::string& path) {
    // Separators at the end are left out, but never the root's.
    const std::size_t root = RootLength(path);
    std::size_t end = path.size();
    while (end > root && IsSeparator(path[end - 1])) --end;
    std::wstring wide;
    if (!win32::Wide(path.substr(0, end).c_str(), &wide)) return win32::FailedWith(EINVAL);
    if (end <= root) return IsFolder(wide) ? true : win32::FailedWith(ENOENT);
    if (IsFolder(wide)) return true;
    std::wstring wide_root;
    const std::size_t root_units = root > 0 && win32::Wide(path.substr(0, root).c_str(), &wide_root) ? wide_root.size() : 0;
    return MakeFoldersWide(wide, root_units);
}

// ---- Paths as strings ----

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Separator() { return '\\'; }

std::size_t RootLength(const std::string& path) {
    const auto separator = [&](std::size_t i) { return i < path.size() && IsSeparator(path[i]); };
    const auto letter = [&](std::size_t i) {
        return i < path.size() && ((path[i] >= 'A' && path[i] <= 'Z') || (path[i] >= 'a' && path[i] <= 'z'));
    };
    // "C:" or "C:\"
    const auto drive = [&](std::size_t at) -> std::size_t {
        if (!letter(at) || at + 1 >= path.size() || path[at + 1] != ':') return 0;
        return separator(at + 2) ? at + 3 : at + 2;
    };
    // "server\share\" after a UNC prefix
    const auto share = [&](std::size_t at) {
        std::size_t i = at;
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !IsSeparator(path[i])) ++i;
            if (i < path.size()) ++i;
        }
        return i;
    };
    if (separator(0) && separator(1)) {
        // \\?\ and \\.\: a drive, a UNC share, or a device's name.
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separator(3)) {
            if (const std::size_t d = drive(4); d > 0) return d;
            if (path.compare(4, 4, "UNC\\") == 0 || path.compare(4, 4, "UNC/") == 0) return share(8);
            std::size_t i = 4;
            while (i < path.size() && !IsSeparator(path[i])) ++i;
            return i < path.size() ? i + 1 : i;
        }
        return share(2);  // \\server\share\ .
    }
    if (const std::size_t d = drive(0); d > 0) return d;
    return separator(0) ? 1 : 0;  // the current drive's root
}

std::string NameKey(const std::string& path) {
    std::wstring wide;
    if (!win32::Wide(path.c_str(), &wide)) return path;
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    // Windows drops the dots and spaces at the end of each component ("sub."
    // and "sub " are "sub"); "." and ".." stay, as does the root, and a
    // \\?\ path, which Windows takes as it is.
    std::wstring root;
    if (!win32::Wide(path.substr(0, RootLength(path)).c_str(), &root)) root.clear();
    const std::size_t root_end = wide.rfind(L"\\\\?\\", 0) == 0 ? wide.size() : root.size();
    std::wstring trimmed = wide.substr(0, root_end);
    for (std::size_t at = root_end; at < wide.size();) {
        std::size_t next = wide.find(L'\\', at);
        if (next == std::wstring::npos) next = wide.size();
        std::wstring part = wide.substr(at, next - at);
        if (part != L"." && part != L"..") {
            const std::size_t keep = part.find_last_not_of(L". ");
            if (keep != std::wstring::npos) part.resize(keep + 1);
        }
        trimmed += part;
        if (next < wide.size()) trimmed += L'\\';
        at = next + 1;
    }
    wide = std::move(trimmed);
    std::wstring upper(wide.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    std::string key;
    if (n <= 0 || !win32::Narrow(upper.data(), static_cast<std::size_t>(n), &key)) return path;
    return key;
}

std::string ProgramName(const char* argv0) {
    std::string name = argv0 != nullptr ? NameOf(argv0) : std::string();
    if (name.size() > 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    // CommandLineToArgvW splits as the C runtime does; the arguments the
    // runtime gave main are the fallback should it fail.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wide == nullptr) {
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
        return args;
    }
    for (int i = 0; i < count; ++i) {
        std::string utf8;
        if (!win32::Narrow(wide[i], std::wcslen(wide[i]), &utf8)) utf8.clear();
        args.push_back(std::move(utf8));
    }
    LocalFree(wide);
    return args;
}

}  // namespace rawrgb::files
