// Helpers shared by the tests: buffers on the heap, generated planes, files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "sensor.h"

namespace rawrgb::test {

// Zero-filled buffers; the types are far too large for the stack.
template <typename T>
std::unique_ptr<T> Zeroed() {
    return std::make_unique<T>();
}

// A plane of random readings in which about one sample in `dead_every`
// reads 0.
inline std::unique_ptr<SamplePlane> RandomPlane(std::uint32_t seed, int dead_every) {
    auto plane = Zeroed<SamplePlane>();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> reading(1, 1023), dead(0, dead_every - 1);
    for (auto& row : plane->rows) {
        for (auto& s : row) s = static_cast<std::uint16_t>(dead(rng) == 0 ? 0 : reading(rng) << 6);
    }
    return plane;
}

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const void* data, std::size_t size);
inline void WriteFile(const std::filesystem::path& path, const std::string& data) {
    WriteFile(path, data.data(), data.size());
}

// A fresh empty folder for one test.
std::filesystem::path FreshDir(const std::string& name);

}  // namespace rawrgb::test
