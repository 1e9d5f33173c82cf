#include "failure.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rawrgb::exporter {
namespace {

// Each job, a thread, has its own: plain characters, as a thread_local with
// a destructor is run at the thread's end by the C++ runtime, which on
// Windows faulted there when the process ended.
thread_local char g_library_error[1024];

}  // namespace

std::string ForTerminal(const std::string& text) {
    std::string out;
    auto escape = [&out](unsigned char c) {
        static constexpr char kHex[] = "0123456789abcdef";
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        // A UTF-8 sequence: its length by its first byte, then its
        // continuation bytes; the shortest form only, no surrogates, at most
        // U+10FFFF.
        const std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool valid = length > 0 && at + length <= text.size();
        std::uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            escape(c);
            ++at;
        } else if (code >= 0x80 && code <= 0x9F) {  // a C1 control
            for (std::size_t i = 0; i < length; ++i) escape(static_cast<unsigned char>(text[at + i]));
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string LastLibraryError() { return g_library_error; }
void SetLibraryError(const std::string& message) {
    const std::size_t n = std::min(message.size(), sizeof g_library_error - 1);
    std::memcpy(g_library_error, message.data(), n);
    g_library_error[n] = '\0';
}

}  // namespace rawrgb::exporter
