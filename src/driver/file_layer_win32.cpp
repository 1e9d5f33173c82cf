// The file layer on Windows: the Win32 file calls, used directly.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "driver/file_layer.h"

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

}  // namespace

bool OpenInput(const char* path, File* input) {
    // Shared for reading only: while it is open, nothing (this run's output
    // included) can open it for writing. A folder does not open without
    // FILE_FLAG_BACKUP_SEMANTICS, so it is refused here.
    return Wrap(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                input);
}

bool CreateOutput(const char* path, const File&, File* output) {
    // The input's share mode makes this fail, before anything is emptied,
    // when the path leads to the input by any name.
    return Wrap(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr),
                output);
}

bool FileLength(const File& file, std::uint64_t* length) {
    // The high half is asked for too, so that a file 4 GiB longer than a
    // readout is not taken for one.
    DWORD high = 0;
    const DWORD low = GetFileSize(Handle(file), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *length = (static_cast<std::uint64_t>(high) << 32) | low;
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
