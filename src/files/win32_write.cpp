// The file layer on Windows: whole transfers, and the output a run takes.
#include <string>

#include "files/file_layer.h"
#include "files/win32.h"

namespace rawrgb::files {

using win32::Handle;
using win32::kMaxTransfer;

bool ReadUpTo(const File& file, void* buffer, std::size_t size, std::size_t* got) {
    auto* at = static_cast<unsigned char*>(buffer);
    *got = 0;
    while (*got < size) {
        DWORD done = 0;
        const std::size_t left = size - *got;
        const DWORD ask = left < kMaxTransfer ? static_cast<DWORD>(left) : kMaxTransfer;
        // A pipe whose writer has gone ends as a file does.
        if (!ReadFile(Handle(file), at + *got, ask, &done, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
        if (done == 0) break;
        *got += done;
    }
    return true;
}

bool ReadAt(const File& file, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    auto* at = static_cast<unsigned char*>(buffer);
    *got = 0;
    while (*got < size) {
        const std::uint64_t from = offset + *got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(from);
        where.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD done = 0;
        const std::size_t left = size - *got;
        const DWORD ask = left < kMaxTransfer ? static_cast<DWORD>(left) : kMaxTransfer;
        if (!ReadFile(Handle(file), at + *got, ask, &done, &where)) return GetLastError() == ERROR_HANDLE_EOF;
        if (done == 0) break;
        *got += done;
    }
    return true;
}

bool ReadAll(const File& file, void* buffer, std::size_t size) {
    std::size_t got = 0;
    return ReadUpTo(file, buffer, size, &got) && got == size;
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

// The allocation size is the room set aside; the end of the file stays.
void SetAside(const File& file, std::uint64_t size) {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    SetFileInformationByHandle(Handle(file), FileAllocationInfo, &room, sizeof room);
}

bool CreateOutput(const char* path, const File& input, IfStandardOutput if_standard_output, File* output) {
    // The input's share mode makes the open fail, before anything is
    // emptied, when the path leads to the input by any name. The file is
    // opened without emptying it and emptied only once every check has
    // passed; a file that this call created is removed if one fails.
    std::wstring name;
    if (!win32::Wide(path, &name)) return false;
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    const File file = win32::FileFrom(h);
    const bool refuse_standard_output = if_standard_output == IfStandardOutput::kRefuse;
    LARGE_INTEGER size{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    const bool ok = !win32::SameHandles(h, Handle(input)) && !(refuse_standard_output && IsStandardOutput(file)) &&
                    (!disk || (GetFileSizeEx(h, &size) && (size.QuadPart == 0 || SetEndOfFile(h))));
    if (!ok) {
        CloseHandle(h);
        if (created) DeleteFileW(name.c_str());
        return false;
    }
    *output = file;
    return true;
}

}  // namespace rawrgb::files
