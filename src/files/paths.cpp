// The file layer's paths as strings, on every platform: what a path's
// folder and last component are, and how a name is put in a folder, from
// the platform's separators and roots (posix_open.cpp, win32_open.cpp).
#include <string>

#include "files/file_layer.h"

namespace rawrgb::files {
namespace {

// The end of the path less any separators at its end, but never into its
// root: "a/b//" ends after "b", "/" after "/".
std::size_t Trimmed(const std::string& path) {
    const std::size_t root = RootLength(path);
    std::size_t end = path.size();
    while (end > root && IsSeparator(path[end - 1])) --end;
    return end;
}

// Where the last component starts (after the root, or its separator).
std::size_t LastStart(const std::string& path, std::size_t end) {
    const std::size_t root = RootLength(path);
    std::size_t at = end;
    while (at > root && !IsSeparator(path[at - 1])) --at;
    return at;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t root = RootLength(path);
    const std::size_t end = Trimmed(path);
    std::size_t at = LastStart(path, end);
    if (at <= root) return root > 0 ? path.substr(0, root) : ".";
    while (at > root && IsSeparator(path[at - 1])) --at;  // the separators before the name
    return path.substr(0, at);
}

std::string NameOf(const std::string& path) {
    const std::size_t end = Trimmed(path);
    const std::size_t at = LastStart(path, end);
    return path.substr(at, end - at);
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (IsSeparator(folder.back()) || RootLength(folder) == folder.size()) return folder + name;
    return folder + Separator() + name;
}

}  // namespace rawrgb::files
