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

// `text` as it is shown on a terminal (standard error, the progress line):
// each control byte (below 0x20, 0x7F, the C1 controls U+0080 to U+009F) and
// each byte that is not part of valid UTF-8 written as \xHH (an escape,
// 0x1B, as \x1b), but tab, newline and carriage return as \t, \n and \r;
// anything else, a backslash included, as it is. So that a name never acts
// on the terminal (an escape sequence that clears it), nor breaks a line.
std::string ForTerminal(const std::string& text);

// The message of the last error a library reported to a writer in this
// thread, or "".
std::string LastLibraryError();
void SetLibraryError(const std::string& message);

}  // namespace rawrgb::exporter
