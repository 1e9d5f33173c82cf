// How rawrgb-export's parts report a failure of the run: a Failure carries
// its one-line message up to main, which prints it and ends with status 1.
// A writer can't throw through the C libraries it drives, so what those
// report is kept as the last library error for the message.
#pragma once

#include <stdexcept>
#include <string>

namespace rawrgb::exporter {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The message of the last error a library reported to a writer, or "".
std::string LastLibraryError();
void SetLibraryError(const std::string& message);

}  // namespace rawrgb::exporter
