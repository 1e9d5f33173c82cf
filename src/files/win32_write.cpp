// The file layer on Windows: whole transfers, the output a run takes, and
// replacements put in place by a rename.
#include <cerrno>
#include <cstdint>
#include <random>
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
        if (!ReadFile(Handle(file), at + *got, ask, &done, nullptr)) {
            return GetLastError() == ERROR_BROKEN_PIPE || win32::Failed();
        }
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
        if (!ReadFile(Handle(file), at + *got, ask, &done, &where)) {
            return GetLastError() == ERROR_HANDLE_EOF || win32::Failed();
        }
        if (done == 0) break;
        *got += done;
    }
    return true;
}

bool ReadToEnd(const File& file, std::string* content) {
    char chunk[1 << 16];
    while (true) {
        DWORD done = 0;
        if (!ReadFile(Handle(file), chunk, sizeof chunk, &done, nullptr)) {
            return GetLastError() == ERROR_BROKEN_PIPE || win32::Failed();
        }
        if (done == 0) return true;
        content->append(chunk, done);
    }
}

bool WriteAll(const File& file, const void* buffer, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        DWORD done = 0;
        const DWORD ask = size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
        if (!WriteFile(Handle(file), at, ask, &done, nullptr)) return win32::Failed();
        if (done == 0) return win32::FailedWith(ENOSPC);
        at += done;
        size -= done;
    }
    return true;
}

bool CutTo(const File& file, std::uint64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return (SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(Handle(file)) != 0) ||
           win32::Failed();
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
    if (!win32::SystemPath(path, &name)) return win32::FailedWith(EINVAL);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::Failed();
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

// ---- Replacements ----

namespace {

// The replacement being written with OnSignal::kRemoveTemporary, for the
// console's handler, which runs in a thread of its own: under the lock, so
// that it never removes a temporary while it is being put in place.
SRWLOCK g_lock = SRWLOCK_INIT;
std::wstring g_temporary;  // "" when there is none
bool g_handling = false;

BOOL WINAPI RemoveTemporaryAndEnd(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    AcquireSRWLockExclusive(&g_lock);
    if (!g_temporary.empty()) DeleteFileW(g_temporary.c_str());
    // As Windows' own handler ends a console program. The lock is kept:
    // nothing is put in place after.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The folder part of a wide path, with its separator ("" for a bare
// name), and the name after it.
void Split(const std::wstring& path, std::wstring* folder, std::wstring* name) {
    std::size_t at = path.size();
    while (at > 0 && path[at - 1] != L'\\' && path[at - 1] != L'/' && !(at == 2 && path[1] == L':')) --at;
    *folder = path.substr(0, at);
    *name = path.substr(at);
}

// A name for the temporary: the target's own name and a random tail where
// that fits in a name (255 UTF-16 units), else one of the same length.
std::wstring TemporaryName(const std::wstring& name, std::uint32_t random) {
    static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t kLongest = 255;
    constexpr std::size_t kTail = 7;  // a dot and six letters
    std::wstring temporary;
    if (name.size() + kTail <= kLongest) {
        temporary.append(name).append(1, L'.');
    } else {
        std::size_t keep = name.size() - kTail;
        if (keep > 0 && name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) --keep;  // not half a pair
        temporary.append(1, L'.').append(name, 0, keep);
    }
    // (Names that differ in case alone are one name to Windows: a tail
    // taken already fails CREATE_NEW, and another is tried.)
    for (int i = 0; i < 6; ++i, random /= 62) temporary.push_back(kLetters[random % 62]);
    return temporary;
}

// The file a symbolic link leads to, through every link, when `path` is
// one and its target exists; else the path itself.
std::wstring EndOfLinks(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring end(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, end.data(), static_cast<DWORD>(end.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= end.size()) return path;
    end.resize(n);
    return end;
}

std::string Utf8(const std::wstring& wide) {
    std::string utf8;
    win32::Narrow(wide.data(), wide.size(), &utf8);
    return utf8;
}

void Forget(Replacement* replacement) {
    AcquireSRWLockExclusive(&g_lock);
    std::wstring wide;
    if (g_handling && win32::SystemPath(replacement->temporary.c_str(), &wide) && wide == g_temporary) {
        SetConsoleCtrlHandler(RemoveTemporaryAndEnd, FALSE);
        g_handling = false;
        g_temporary.clear();
    }
    ReleaseSRWLockExclusive(&g_lock);
    replacement->temporary.clear();
    // A claim ends after its name has gone (renamed or removed).
    if (replacement->held.native != File{}.native) CloseHandle(Handle(replacement->held));
    replacement->held = File{};
}

// A claimed replacement's temporary: .NAME.rawrgb-part, one name an output;
// where that is too long for a name (255 UTF-16 units), NAME's start and a
// digest of the whole.
std::wstring ClaimedTemporaryName(const std::wstring& name) {
    const std::wstring tail = L".rawrgb-part";
    constexpr std::size_t kLongest = 255;
    if (1 + name.size() + tail.size() <= kLongest) return L"." + name + tail;
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a of the UTF-16 units
    for (const wchar_t c : name) digest = (digest ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    wchar_t hex[17];
    for (int i = 0; i < 16; ++i) hex[i] = L"0123456789abcdef"[(digest >> (60 - 4 * i)) & 15];
    hex[16] = L'\0';
    std::size_t keep = kLongest - 1 - 1 - 16 - tail.size();
    if (keep > 0 && name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) --keep;  // not half a pair
    return L"." + name.substr(0, keep) + L"-" + hex + tail;
}

// The file a replacement of `path` puts in place: `path` as the system
// names it (wide), the end of its links (end), split into its folder and
// name; false (errno set) where it can't be one: no name, a folder there, or
// a file that may not be written (the rename would replace it).
bool ReplacementTarget(const char* path, std::wstring* wide, std::wstring* end, std::wstring* folder,
                       std::wstring* name) {
    if (!win32::SystemPath(path, wide)) return win32::FailedWith(EINVAL);
    *end = EndOfLinks(*wide);
    Split(*end, folder, name);
    if (name->empty() || *name == L"." || *name == L"..") return win32::FailedWith(EISDIR);
    const DWORD attributes = GetFileAttributesW(end->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return win32::FailedWith(EISDIR);
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return win32::FailedWith(EACCES);
    }
    return true;
}

}  // namespace

bool CreateReplacement(const char* path, Replacement* replacement, File* file, OnSignal on_signal) {
    std::wstring wide, end, folder, name;
    if (!ReplacementTarget(path, &wide, &end, &folder, &name)) return false;
    std::random_device device;
    std::mt19937 random(device());
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + TemporaryName(name, static_cast<std::uint32_t>(random()));
        // FILE_SHARE_DELETE: a stop removes it while a writer has it open.
        h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return win32::Failed();
    if (on_signal == OnSignal::kRemoveTemporary) {
        AcquireSRWLockExclusive(&g_lock);
        g_temporary = temporary;
        if (!g_handling) g_handling = SetConsoleCtrlHandler(RemoveTemporaryAndEnd, TRUE) != 0;
        ReleaseSRWLockExclusive(&g_lock);
    }
    // The target by the name it was given, where that is no link: the name
    // a message tells.
    replacement->target = end == wide ? std::string(path) : Utf8(end);
    replacement->temporary = Utf8(temporary);
    replacement->folder = -1;
    *file = win32::FileFrom(h);
    return true;
}

bool CreateClaimedReplacement(const char* path, Replacement* replacement, File* file) {
    std::wstring wide, end, folder, name;
    if (!ReplacementTarget(path, &wide, &end, &folder, &name)) return false;
    const std::wstring temporary = folder + ClaimedTemporaryName(name);
    // Without write sharing: while this run holds it, another's open fails
    // with a sharing violation. One that no handle holds is left from a run
    // that ended without putting it in place: it is taken over and emptied.
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at its name is never followed.
    const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? win32::FailedWith(EBUSY) : win32::Failed();
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    HANDLE held = INVALID_HANDLE_VALUE;
    const bool ok = regular && (!existed || SetEndOfFile(h)) &&
                    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (!ok) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        if (!regular) return win32::FailedWith(EEXIST);
        SetLastError(error);
        return win32::Failed();
    }
    // The target by the name it was given, where that is no link: the name
    // a message tells.
    replacement->target = end == wide ? std::string(path) : Utf8(end);
    replacement->temporary = Utf8(temporary);
    replacement->folder = -1;
    replacement->held = win32::FileFrom(held);
    *file = win32::FileFrom(h);
    return true;
}

bool PutInPlace(Replacement* replacement) {
    std::wstring from, to;
    if (!win32::SystemPath(replacement->temporary.c_str(), &from) ||
        !win32::SystemPath(replacement->target.c_str(), &to)) {
        return win32::FailedWith(EINVAL);
    }
    // Under the lock: a stop now either comes before, and removes the
    // temporary, or after, and finds it in place.
    AcquireSRWLockExclusive(&g_lock);
    const bool moved = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const DWORD error = GetLastError();
    ReleaseSRWLockExclusive(&g_lock);
    if (!moved) {
        SetLastError(error);
        return win32::Failed();
    }
    Forget(replacement);
    return true;
}

void Abandon(Replacement* replacement) {
    if (replacement->temporary.empty()) return;
    std::wstring wide;
    if (win32::SystemPath(replacement->temporary.c_str(), &wide)) DeleteFileW(wide.c_str());
    Forget(replacement);
}

}  // namespace rawrgb::files
