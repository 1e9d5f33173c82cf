// What the POSIX side's rooms share (posix_open.cpp, posix_write.cpp,
// posix_map.cpp): a file's descriptor, its facts from a stat, and the
// clearing of O_NONBLOCK once an open that must not wait is done. For the
// file layer's own sources only.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "files/file_layer.h"

namespace rawrgb::files::posix {

// No single transfer is larger than this; the loops do the rest.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

inline int Fd(const File& file) { return static_cast<int>(file.native); }

// The facts of a stat: identity, kind, length and times.
Facts FactsFrom(const struct stat& st);

// Makes reads and writes of an open file wait again, as they usually do;
// false if its flags can't be read or set.
bool ClearNonBlocking(int fd);

}  // namespace rawrgb::files::posix
