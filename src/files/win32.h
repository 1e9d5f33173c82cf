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

// The UTF-16 text of a UTF-8 path, letter for letter (no Win32 call takes
// it so: see SystemPath); false for bytes that are not UTF-8, which could
// only be turned into some other name.
bool Wide(const char* path, std::wstring* wide);
// The name every Win32 call of the file layer is given for a UTF-8 path
// (opening, creating, renaming, removing, listing, a file's facts): its
// \\?\ form, in which Windows takes each name as it is spelled. Without it
// Windows' old name rules would turn a listed name into another file: a
// name that starts with a device's (aux.raw, CON.raw, nul.txt, COM1.x) into
// that device, and a name that ends with a dot or a space (sub., "sub ")
// into the one without (sub), a file that may well exist too. The path is
// made absolute (a relative one against the current folder, "C:x" against
// C:'s, "\x" against the current drive's root, through GetFullPathNameW
// of that folder alone, which applies those rules to no name of the path),
// its separators become '\', "." and ".." are taken as Windows takes them
// (".." of a root is the root) and runs of separators as one, and a
// separator at the end stays; then "\\?\" is put before a drive's path and
// "\\?\UNC\" instead of a share's "\\". A path already in that form
// (\\?\, \??\) is taken as it is, and so is a device's \\.\ path
// (\\.\NUL, \\.\pipe\NAME): devices are named that way. False for bytes
// that are not UTF-8, or when the current folder can't be told.
bool SystemPath(const char* path, std::wstring* wide);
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
