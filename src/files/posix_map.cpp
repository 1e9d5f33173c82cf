// The file layer on POSIX systems: mappings and their guard, buffers, the
// signals of failed writes and of stopping, and the processors a process
// may use.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/file_layer.h"
#include "files/posix.h"

namespace rawrgb::files {

using posix::Fd;

// ---- Mappings ----

bool MapInput(const File& file, std::size_t size, const void** bytes) {
#ifdef MADV_POPULATE_READ
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, Fd(file), 0);
    if (at == MAP_FAILED) return false;
    // Reads every page in now, and says so if one can't be read (where the
    // kernel is older than this advice, the caller reads instead).
    if (madvise(at, size, MADV_POPULATE_READ) != 0) {
        munmap(at, size);
        return false;
    }
    *bytes = at;
    return true;
#else
    (void)file, (void)size, (void)bytes;
    return false;
#endif
}

void UnmapInput(const void* bytes, std::size_t size) { munmap(const_cast<void*>(bytes), size); }

namespace {

// The guarded mapping, for the SIGBUS handler: plain globals, as a handler
// may not allocate.
std::uintptr_t g_mapped_from = 0, g_mapped_to = 0;
volatile sig_atomic_t g_lost = 0;
struct sigaction g_bus_before;

// A page of the mapping that can't be read is replaced by a page of zeros,
// and the access that faulted is made again; a fault anywhere else ends
// the process as SIGBUS would have.
void OnBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (at >= g_mapped_from && at < g_mapped_to) {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        void* zeros = mmap(reinterpret_cast<void*>(at & ~(page - 1)), page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            g_lost = 1;
            return;
        }
    }
    signal(SIGBUS, SIG_DFL);  // the access faults again, and ends the process
}

}  // namespace

MappingGuard::MappingGuard(const void* bytes, std::size_t size) {
    g_mapped_from = reinterpret_cast<std::uintptr_t>(bytes);
    g_mapped_to = g_mapped_from + size;
    g_lost = 0;
    struct sigaction on_bus {};
    on_bus.sa_sigaction = OnBusError;
    on_bus.sa_flags = SA_SIGINFO;
    sigemptyset(&on_bus.sa_mask);
    sigaction(SIGBUS, &on_bus, &g_bus_before);
}

MappingGuard::~MappingGuard() {
    sigaction(SIGBUS, &g_bus_before, nullptr);
    g_mapped_from = g_mapped_to = 0;
}

bool MappingGuard::Lost() const { return g_lost != 0; }

// ---- Buffers ----

#ifdef RAWRGB_HEAP_BUFFERS
// For checking builds: buffers from the C heap, where AddressSanitizer and
// Valgrind see every byte past their ends and every buffer not given back.
void* ObtainBuffer(std::size_t size) { return std::calloc(1, size); }

void ReleaseBuffer(void* buffer, std::size_t) { std::free(buffer); }
#else
namespace {

// Fresh anonymous pages are zero already, so nothing is cleared here.
//
// The input's buffer is touched once from end to end, so the cost of its
// page faults is a large part of a run. A large buffer therefore starts on a 2 MiB
// boundary and asks for transparent huge pages: a fault then brings in 2 MiB
// instead of 4 KiB. The last, partial 2 MiB of a buffer stays in ordinary
// pages, so no more memory becomes resident than the buffer's size. Where
// huge pages are not to be had, the same memory comes in ordinary pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t PageRounded(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

void* MapAnonymous(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* ObtainBuffer(std::size_t size) {
    const std::size_t used = PageRounded(size);
    if (used < kHugePage) return MapAnonymous(used);
    auto* span = static_cast<unsigned char*>(MapAnonymous(used + kHugePage));
    if (span == nullptr) return MapAnonymous(used);  // no room to align: ordinary pages
    const auto at = reinterpret_cast<std::uintptr_t>(span);
    const std::size_t head = ((at + kHugePage - 1) & ~(kHugePage - 1)) - at;
    if (head > 0) munmap(span, head);
    const std::size_t tail = kHugePage - head;
    if (tail > 0) munmap(span + head + used, tail);
#ifdef MADV_HUGEPAGE
    madvise(span + head, used, MADV_HUGEPAGE);  // only advice: without it, ordinary pages
#endif
    return span + head;
}

void ReleaseBuffer(void* buffer, std::size_t size) { munmap(buffer, PageRounded(size)); }
#endif

// ---- The signals of failed writes ----

namespace {

constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

}  // namespace

void IgnoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// `held` has two bits a signal: blocked before the hold, pending before it.
int HoldWriteSignals() {
    sigset_t write_signals, before, pending;
    sigemptyset(&write_signals);
    for (int s : kWriteSignals) sigaddset(&write_signals, s);
    pthread_sigmask(SIG_BLOCK, &write_signals, &before);
    sigpending(&pending);
    int held = 0;
    for (int i = 0; i < 2; ++i) {
        if (sigismember(&before, kWriteSignals[i]) == 1) held |= 1 << (2 * i);
        if (sigismember(&pending, kWriteSignals[i]) == 1) held |= 2 << (2 * i);
    }
    return held;
}

void ReleaseWriteSignals(int held) {
    sigset_t pending, release;
    sigpending(&pending);
    sigemptyset(&release);
    for (int i = 0; i < 2; ++i) {
        const int s = kWriteSignals[i];
        const bool was_blocked = (held >> (2 * i)) & 1, was_pending = (held >> (2 * i)) & 2;
        if (was_blocked) continue;  // the caller's to deal with, as before
        if (!was_pending && sigismember(&pending, s) == 1) {
            // Raised by a write of ours, which has failed with its error:
            // taken back, so that it is not delivered when let through.
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, s);
            const timespec now{};
            while (sigtimedwait(&one, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        sigaddset(&release, s);
    }
    pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

// ---- The signals of stopping ----

namespace {

// Every sent ending signal, less those ignored from the start; the faults
// stay with the thread that raises them (see posix.h).
sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    posix::ForEachEndingSignal(posix::Ending::kSent, [&set](int s) {
        struct sigaction now;
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, s);
    });
    return set;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
    const sigset_t set = StopSignalSet();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number;
}

std::string StopName(int signal_number) { return "signal " + std::to_string(signal_number); }

int StopStatus(int signal_number) { return 128 + signal_number; }

// ---- Processors ----

int UsableProcessors() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace rawrgb::files
