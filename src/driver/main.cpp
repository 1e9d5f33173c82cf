// rawrgb IN OUT: converts one packed raw readout into a 16-bit RGB image.
#include "driver/convert.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

// The arguments as Windows holds them, in UTF-16, handed on in UTF-8: the
// ANSI code page would turn names it can't spell into other names. An
// argument that is not valid UTF-16 becomes a missing one.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    std::vector<const char*> utf8(static_cast<std::size_t>(argc), nullptr);
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0) continue;
        args[i].resize(static_cast<std::size_t>(n));
        if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, args[i].data(), n, nullptr, nullptr) != n) {
            continue;
        }
        args[i].pop_back();
        utf8[i] = args[i].c_str();
    }
    return rawrgb::Convert(argc, utf8.data());
}
#else
int main(int argc, char** argv) { return rawrgb::Convert(argc, argv); }
#endif
