#include "failure.h"

namespace rawrgb::exporter {
namespace {

std::string g_library_error;

}  // namespace

std::string LastLibraryError() { return g_library_error; }
void SetLibraryError(const std::string& message) { g_library_error = message; }

}  // namespace rawrgb::exporter
