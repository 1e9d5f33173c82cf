// The file layer on Windows: buffers; no mappings (Windows reads its input)
// and no signals to hold (a failed write is an error already); the
// console's stop events, and the processors a process may use.
#include <csignal>
#include <string>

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

// ---- The signals of stopping: the console's events ----

namespace {

HANDLE g_stop = nullptr;           // set once a stop has come
volatile LONG g_stop_signal = 0;   // the first one's number

BOOL WINAPI OnStop(DWORD event) {
    LONG signal_number = 0;
    switch (event) {
        case CTRL_C_EVENT: signal_number = SIGINT; break;
        case CTRL_BREAK_EVENT: signal_number = SIGBREAK; break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: signal_number = SIGTERM; break;
        default: return FALSE;
    }
    InterlockedCompareExchange(&g_stop_signal, signal_number, 0);
    SetEvent(g_stop);
    // The waiting thread ends the process; returning would let Windows end
    // a closing console's process before it has. (Should the program end
    // on its own meanwhile, this thread ends with it.)
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void BlockStopSignals() {
    if (g_stop != nullptr) return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stop != nullptr) SetConsoleCtrlHandler(OnStop, TRUE);
}

int WaitForStopSignal() {
    if (g_stop == nullptr) BlockStopSignals();
    while (g_stop == nullptr || WaitForSingleObject(g_stop, INFINITE) != WAIT_OBJECT_0) {
        Sleep(1000);  // no event could be made: no stop can come
    }
    return static_cast<int>(g_stop_signal);
}

std::string StopName(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "Ctrl+C";
        case SIGBREAK: return "Ctrl+Break";
        case SIGTERM: return "the console's closing";
        default: return "signal " + std::to_string(signal_number);
    }
}

int StopStatus(int) { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

// ---- Processors ----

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
