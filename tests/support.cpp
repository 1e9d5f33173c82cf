/*
 * Backs the tests' file needs: whole files are read and written as raw bytes, and each call for a
 * folder gives an empty one under the system's temporary directory. A failure throws, so a test
 * stops there.
 */
#include "support.h"

#include <fstream>
#include <stdexcept>

namespace rawrgb::test {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + path.string());
    std::string content;
    // A short last read fails but still counts its bytes: 70000 bytes arrive as 65536, then 4464.
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) content.append(chunk, static_cast<std::size_t>(in.gcount()));
    return content;
}

void WriteFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("can't write " + path.string());
}

std::filesystem::path FreshDir(const std::string& name) {
    // A random suffix keeps concurrent runs of the suite (two builds at once)
    // out of each other's way.
    const auto dir = std::filesystem::temp_directory_path() / "rawrgb-tests" /
                     (name + "-" + std::to_string(std::random_device{}()));
    // A suffix can repeat, so leftovers go first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace rawrgb::test
