// How rawrgb-export's parts report a failure of the run: a Failure carries
// its one-line message and its status (the converter's numbers, rawrgb.h)
// up to main, which prints it and ends with status 1, or, in the batch
// form, up to the job, which lists it in failed.tsv.
// A writer can't throw through the C libraries it drives, so what those
// report is kept as the last library error for the message.
#pragma once

#include <stdexcept>
#include <string>

namespace rawrgb::exporter {

struct Failure : std::runtime_error {
    Failure(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// The message of the last error a library reported to a writer in this
// thread, or "".
std::string LastLibraryError();
void SetLibraryError(const std::string& message);

}  // namespace rawrgb::exporter
