#include "pipeline/sinks.h"

#include <cstring>

namespace rawrgb {

void FileSink::Take(const PixelRow* rows, int, int count) {
    if (ok_) ok_ = files::WriteAll(file_, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
}

void MemorySink::Take(const PixelRow* rows, int first, int count) {
    std::memcpy(image_ + first, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
}

}  // namespace rawrgb
