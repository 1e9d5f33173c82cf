#include "failure.h"

namespace rawrgb::exporter {
namespace {

thread_local std::string g_library_error;  // each job, a thread, has its own

}  // namespace

std::string LastLibraryError() { return g_library_error; }
void SetLibraryError(const std::string& message) { g_library_error = message; }

}  // namespace rawrgb::exporter
