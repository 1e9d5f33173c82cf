#include "pipeline/sinks.h"

#include <cstring>

namespace rawrgb {

void FileSink::Take(const void* rows, int, int count) {
    if (ok_) ok_ = files::WriteAll(file_, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
}

void MemorySink::Take(const void* rows, int first, int count) {
    std::memcpy(image_ + static_cast<std::size_t>(first) * row_bytes_, rows,
                static_cast<std::size_t>(count) * row_bytes_);
}

}  // namespace rawrgb
