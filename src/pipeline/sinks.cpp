#include "pipeline/sinks.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rawrgb {
namespace {

// Copies a band into the image with stores that bypass the cache: the image
// is far larger than any cache and is not read again here, so ordinary
// stores would first read every line of it from memory only to overwrite
// it. The bytes are memcpy's.
void CopyPast(void* to, const void* from, std::size_t size) {
#if defined(__SSE2__)
    auto* out = static_cast<std::uint8_t*>(to);
    const auto* in = static_cast<const std::uint8_t*>(from);
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16;
    if (size < head + 64) {
        std::memcpy(out, in, size);
        return;
    }
    std::memcpy(out, in, head);
    out += head, in += head, size -= head;
    for (; size >= 64; out += 64, in += 64, size -= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
    }
    std::memcpy(out, in, size);
    _mm_sfence();  // the streamed stores are done before the caller reads the image
#else
    std::memcpy(to, from, size);
#endif
}

}  // namespace

void FileSink::Take(const PixelRow* rows, int, int count) {
    if (ok_) ok_ = files::WriteAll(file_, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
}

void MemorySink::Take(const PixelRow* rows, int first, int count) {
    CopyPast(image_ + first, rows, static_cast<std::size_t>(count) * kPixelRowBytes);
}

}  // namespace rawrgb
