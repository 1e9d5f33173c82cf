#include "failure.h"

#include <algorithm>
#include <cstring>

namespace rawrgb::exporter {
namespace {

// Each job, a thread, has its own: plain characters, as a thread_local with
// a destructor is run at the thread's end by the C++ runtime, which on
// Windows faulted there when the process ended.
thread_local char g_library_error[1024];

}  // namespace

std::string LastLibraryError() { return g_library_error; }
void SetLibraryError(const std::string& message) {
    const std::size_t n = std::min(message.size(), sizeof g_library_error - 1);
    std::memcpy(g_library_error, message.data(), n);
    g_library_error[n] = '\0';
}

}  // namespace rawrgb::exporter
