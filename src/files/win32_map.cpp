// The file layer on Windows: buffers; no mappings (Windows reads its input)
// and no signals to hold (a failed write is an error already).
#include "files/file_layer.h"
#include "files/win32.h"

#include <thread>

namespace rawrgb::files {

// Windows reads its input: the caller is told to.
bool MapInput(const File&, std::size_t, const void**) { return false; }
void UnmapInput(const void*, std::size_t) {}
MappingGuard::MappingGuard(const void*, std::size_t) {}
MappingGuard::~MappingGuard() = default;
bool MappingGuard::Lost() const { return false; }

void* ObtainBuffer(std::size_t size) {
    // Committed pages arrive zero-filled; null when the address space or the
    // commit limit is exhausted.
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseBuffer(void* buffer, std::size_t) { VirtualFree(buffer, 0, MEM_RELEASE); }

// A failed write is an error on Windows already: no signal is raised.
void IgnoreWriteSignals() {}
int HoldWriteSignals() { return 0; }
void ReleaseWriteSignals(int) {}

int UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace rawrgb::files
