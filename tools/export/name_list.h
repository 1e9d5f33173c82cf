// The names of a --files-from list, for the export tool's batch form and
// rawrgb-stack alike.
//
// Reads:  the list (a file, or standard input for "-"), whole.
// Gives:  its names in order, one a line or NUL-separated; empty ones are
//         skipped, a line may end with CR LF (a list written on Windows),
//         and a UTF-8 byte-order mark before the first name is left out.
//         A name is any bytes but NUL.
// Refuses: a list that can't be read, and one in UTF-16 or UTF-32 (a
//         byte-order mark of either, or NUL bytes in a list of lines, as
//         Windows' editors and PowerShell write one), which would otherwise
//         be read as names cut at their first NUL: false, with one line
//         saying why in `error`.
#pragma once

#include <string>
#include <vector>

namespace rawrgb::exporter {

bool ReadNameList(const std::string& list, bool null_separated, std::vector<std::string>* names,
                  std::string* error);

}  // namespace rawrgb::exporter
