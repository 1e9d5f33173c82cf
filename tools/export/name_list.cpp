/*
 * Loads the whole list into memory, checks its encoding, then cuts it at the separator and appends
 * the names to the caller's vector. Each refusal comes before the cutting, so a false return
 * leaves `names` untouched.
 */
#include "name_list.h"

#include <cerrno>
#include <cstring>

#include "files/file_layer.h"

namespace rawrgb::exporter {
namespace {

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

}  // namespace

bool ReadNameList(const std::string& list, bool null_separated, std::vector<std::string>* names,
                  std::string* error) {
    std::string content;
    const std::string named = list == "-" ? "standard input" : list;
    if (list == "-") {
        if (!files::ReadToEnd(files::StandardInput(), &content)) {
            *error = "can't read standard input" + Reason(errno);
            return false;
        }
    } else {
        files::FileOwner file;
        if (!files::OpenInput(list.c_str(), file.receive())) {
            *error = "can't open " + list + Reason(errno);
            return false;
        }
        if (!files::ReadToEnd(file.get(), &content)) {
            *error = "can't read " + list + Reason(errno);
            return false;
        }
    }
    // The two-byte test also catches little-endian UTF-32, whose mark starts FF FE; the big-endian
    // one starts with NULs, so its literal needs an explicit length.
    if (content.compare(0, 2, "\xFF\xFE") == 0 || content.compare(0, 2, "\xFE\xFF") == 0 ||
        content.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0) {
        *error = named + " is in UTF-16 or UTF-32 (it begins with a byte-order mark): the list of names must be UTF-8";
        return false;
    }
    if (!null_separated && content.find('\0') != std::string::npos) {
        *error = named + " holds NUL bytes: the list of names must be UTF-8 (is it UTF-16?), one a line, or "
                         "NUL-separated with -0";
        return false;
    }
    const char end = null_separated ? '\0' : '\n';
    std::size_t at = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // With newlines, "a\r\n\nb" gives "a" (next 2, stop 1), skips the empty line at 3, then takes
    // "b" up to the end, where `at` becomes 6 and the loop stops.
    while (at < content.size()) {
        std::size_t next = content.find(end, at);
        if (next == std::string::npos) next = content.size();
        std::size_t stop = next;
        // One CR at most is dropped; in NUL-separated lists it stays part of the name.
        if (!null_separated && stop > at && content[stop - 1] == '\r') --stop;
        if (stop > at) names->push_back(content.substr(at, stop - at));
        at = next + 1;
    }
    return true;
}

}  // namespace rawrgb::exporter
