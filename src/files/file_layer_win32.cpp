// The file layer on Windows: the Win32 file calls, used directly. Paths
// arrive as UTF-8 and are opened by their UTF-16 names, so that every name
// Windows can hold is the one opened, at any length.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "files/file_layer.h"

namespace rawrgb::files {
namespace {

// No single transfer is larger than this; the loops do the rest.
constexpr DWORD kMaxTransfer = 1u << 30;

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.native); }

bool Wrap(HANDLE h, File* file) {
    if (h == INVALID_HANDLE_VALUE) return false;
    file->native = reinterpret_cast<std::intptr_t>(h);
    return true;
}

// The UTF-16 name of a UTF-8 path; false for bytes that are not UTF-8, which
// could only be turned into some other name.
bool Wide(const char* path, std::wstring* wide) {
    if (*path == '\0') return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return false;
    wide->resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide->data(), n) != n) return false;
    wide->pop_back();  // the terminator, which the string keeps anyway
    return true;
}

// Whether two handles are the same file on the same volume; never for a
// pipe or a device.
bool SameHandles(HANDLE a, HANDLE b) {
    Facts fa, fb;
    return FactsOf(File{reinterpret_cast<std::intptr_t>(a)}, &fa) &&
           FactsOf(File{reinterpret_cast<std::intptr_t>(b)}, &fb) && SameFile(fa, fb);
}

}  // namespace

// Only a file on a disk has an identity (its volume's serial number and its
// index there); for a pipe or a device the facts can't be told. Some handles
// (wine's standard handles on a host file, for one) answer only the newer
// question, by a 128-bit index whose volume may come back as 0: unknown.
namespace {

// A FILETIME (100 ns since 1601) as nanoseconds since 1970.
std::int64_t FileTimeNanoseconds(const FILETIME& t) {
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    return (ticks - kFrom1601To1970) * 100;
}

}  // namespace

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
    facts->modified = static_cast<std::int64_t>(basic.LastWriteTime.QuadPart - 116444736000000000) * 100;
    facts->changed = static_cast<std::int64_t>(basic.ChangeTime.QuadPart - 116444736000000000) * 100;
    return true;
}

bool FactsOfPath(const char* path, Facts* facts) {
    // Opened for no access at all, which any sharing allows, and with
    // FILE_FLAG_BACKUP_SEMANTICS, which a folder needs.
    std::wstring name;
    if (!Wide(path, &name)) return false;
    const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = FactsOf(File{reinterpret_cast<std::intptr_t>(h)}, facts);
    CloseHandle(h);
    return ok;
}

bool IsTerminal(const File& file) {
    DWORD mode;
    return GetFileType(Handle(file)) == FILE_TYPE_CHAR && GetConsoleMode(Handle(file), &mode) != 0;
}

File StandardOutput() { return File{reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE))}; }

// A failed write is an error on Windows already: no signal is raised.
void IgnoreWriteSignals() {}
int HoldWriteSignals() { return 0; }
void ReleaseWriteSignals(int) {}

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
    if (!Wide(path, &name)) return false;
    return Wrap(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                input);
}

bool IsStandardOutput(const File& file) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) return false;
    return SameHandles(out, Handle(file));
}

bool CreateOutput(const char* path, const File& input, bool guard_standard_output, File* output) {
    // The input's share mode makes the open fail, before anything is
    // emptied, when the path leads to the input by any name. The file is
    // opened without emptying it and emptied only once every check has
    // passed; a file that this call created is removed if one fails.
    std::wstring name;
    if (!Wide(path, &name)) return false;
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    File file;
    file.native = reinterpret_cast<std::intptr_t>(h);
    LARGE_INTEGER size{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    const bool ok = !SameHandles(h, Handle(input)) && !(guard_standard_output && IsStandardOutput(file)) &&
                    (!disk || (GetFileSizeEx(h, &size) && (size.QuadPart == 0 || SetEndOfFile(h))));
    if (!ok) {
        CloseHandle(h);
        if (created) DeleteFileW(name.c_str());
        return false;
    }
    *output = file;
    return true;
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

bool ReadAll(const File& file, void* buffer, std::size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        DWORD done = 0;
        const DWORD ask = size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
        if (!ReadFile(Handle(file), at, ask, &done, nullptr) || done == 0) return false;
        at += done;
        size -= done;
    }
    return true;
}

bool ReadToEnd(const File& file, std::string* content) {
    char chunk[1 << 16];
    while (true) {
        DWORD done = 0;
        if (!ReadFile(Handle(file), chunk, sizeof chunk, &done, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
        if (done == 0) return true;
        content->append(chunk, done);
    }
}

bool WriteAll(const File& file, const void* buffer, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        DWORD done = 0;
        const DWORD ask = size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
        if (!WriteFile(Handle(file), at, ask, &done, nullptr) || done == 0) return false;
        at += done;
        size -= done;
    }
    return true;
}

bool CutTo(const File& file, std::uint64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(Handle(file)) != 0;
}

// Windows reads its input: the caller is told to.
bool MapInput(const File&, std::size_t, const void**) { return false; }
void UnmapInput(const void*, std::size_t) {}
MappingGuard::MappingGuard(const void*, std::size_t) {}
MappingGuard::~MappingGuard() = default;
bool MappingGuard::Lost() const { return false; }

// The allocation size is the room set aside; the end of the file stays.
void SetAside(const File& file, std::uint64_t size) {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    SetFileInformationByHandle(Handle(file), FileAllocationInfo, &room, sizeof room);
}

bool Close(File& file) {
    const HANDLE h = Handle(file);
    file.native = -1;
    return CloseHandle(h) != 0;
}

void* ObtainBuffer(std::size_t size) {
    // Committed pages arrive zero-filled; null when the address space or the
    // commit limit is exhausted.
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseBuffer(void* buffer, std::size_t) { VirtualFree(buffer, 0, MEM_RELEASE); }

}  // namespace rawrgb::files
