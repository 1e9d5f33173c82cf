// What the Win32 side's rooms share (win32_open.cpp, win32_write.cpp,
// win32_map.cpp): a file's HANDLE, the UTF-16 name of a UTF-8 path and the
// UTF-8 one of a UTF-16 name, errno from the system's error, and the
// question whether two handles are one file. For the file layer's own
// sources only.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "files/file_layer.h"

namespace rawrgb::files::win32 {

// No single transfer is larger than this; the loops do the rest.
inline constexpr DWORD kMaxTransfer = 1u << 30;

inline HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.native); }
inline File FileFrom(HANDLE h) { return File{reinterpret_cast<std::intptr_t>(h)}; }

// The UTF-16 name of a UTF-8 path; false for bytes that are not UTF-8, which
// could only be turned into some other name.
bool Wide(const char* path, std::wstring* wide);
// The UTF-8 form of UTF-16 text; false for text that is not UTF-16 (a lone
// surrogate), which no UTF-8 can spell.
bool Narrow(const wchar_t* text, std::size_t length, std::string* utf8);

// Sets errno from GetLastError() and returns false: for a failure that the
// file layer reports with errno set, as on POSIX systems.
bool Failed();
// Sets errno to `error` and returns false.
bool FailedWith(int error);

// Whether two handles are the same file on the same volume; never for a
// pipe or a device.
bool SameHandles(HANDLE a, HANDLE b);

}  // namespace rawrgb::files::win32
