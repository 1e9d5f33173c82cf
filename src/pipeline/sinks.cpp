/*
 * Delivers finished rows to a file by appending, or to an image in memory by row number.
 */
#include "pipeline/sinks.h"

#include <cstdint>
#include <cstring>

namespace rawrgb {

void FileSink::Take(const void* rows, int, int count) {
    if (ok_) ok_ = files::WriteAll(file_, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
}

void MemorySink::Take(const void* rows, int first, int count) {
    unsigned char* to = image_ + static_cast<std::size_t>(first) * row_bytes_;
    // Rows made in place through Room come back at this same address, and memcpy must not be given
    // overlapping ranges.
    if (rows != to) std::memcpy(to, rows, static_cast<std::size_t>(count) * row_bytes_);
}

PixelRow* MemorySink::Room(int first, int) {
    if (row_bytes_ != kPixelRowBytes || reinterpret_cast<std::uintptr_t>(image_) % alignof(PixelRow) != 0) {
        return nullptr;
    }
    return reinterpret_cast<PixelRow*>(image_ + static_cast<std::size_t>(first) * row_bytes_);
}

}  // namespace rawrgb
