// The file layer on Windows: opening, identity and kinds, the standard
// streams. The Win32 file calls are used directly. Paths arrive as UTF-8 and
// are opened by their UTF-16 names, so that every name Windows can hold is
// the one opened, at any length.
#include <cstdio>
#include <cstring>
#include <string>

#include "files/file_layer.h"
#include "files/win32.h"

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
// index there); for a pipe or a device the facts can't be told. Some handles
// (wine's standard handles on a host file, for one) answer only the newer
// question, by a 128-bit index whose volume may come back as 0: unknown.
bool FactsOf(const File& file, Facts* facts) {
    const HANDLE h = Handle(file);
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
        facts->volume = info.dwVolumeSerialNumber;
        facts->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        facts->volume_known = true;
        facts->length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        facts->modified = FileTimeNanoseconds(info.ftLastWriteTime);
        facts->changed = facts->modified;
        return true;
    }
    FILE_ID_INFO id;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return false;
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
    if (!win32::Wide(path, &name)) return false;
    const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = FactsOf(FileFrom(h), facts);
    CloseHandle(h);
    return ok;
}

bool IsTerminal(const File& file) {
    DWORD mode;
    return GetFileType(Handle(file)) == FILE_TYPE_CHAR && GetConsoleMode(Handle(file), &mode) != 0;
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
    if (!win32::Wide(path, &name)) return false;
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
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

}  // namespace rawrgb::files
