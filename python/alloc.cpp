// The memory of the module's new images.
//
// Why: a new image is a 50 MB array. NumPy takes it from malloc, which maps
// fresh memory for it and unmaps it the moment the array is freed, so every
// conversion into a new array faults its 50 MB in again (the kernel clearing
// each page first) and every free unmaps it: an munmap takes the process's
// memory map for writing, which holds up the page faults of every other
// thread converting at once, and flushes their TLBs. NumPy asks for
// transparent huge pages, and a huge-page fault may first compact memory
// where free 2 MiB blocks are short (a page cache filling the memory); in a
// virtual machine that hands freed memory back to its host (free page
// reporting), the host faults it in again too. On the 15-core EPYC VM of
// these measurements, 800 MB of fresh memory took 50 to 65 ms to fault in in
// huge pages, 400 to 650 ms in 4 KiB pages, and over a second when the host
// had taken it back. Four threads converting into new arrays ran, round by
// round, from 0.5 to 6 times one thread (lowest 0.54, 0.83, 0.82 in runs of
// 31 rounds), while into reused out= arrays they held 1.7 to 4.2
// (bench/python_threads.py).
//
// What: the arrays are NumPy's own (OWNDATA, freed by NumPy as any array),
// made through NumPy's memory-handler interface (NEP 49) with a handler of
// the module's, set only while the array is made: its memory comes from a
// pool of mappings kept between arrays. A freed image's mapping goes back to
// the pool, faulted in already, and the next image takes it, so a steady run
// of conversions into new arrays faults nothing and unmaps nothing: four
// threads then ran 2.2 to 4.8 times one thread (lowest 2.17, 2.36, 2.30),
// as into out= arrays. A new
// mapping starts on a 2 MiB boundary, whole 2 MiB pages long, and asks for
// transparent huge pages (advice only: ordinary pages where there are none);
// its faults come as the library writes the image, with the GIL released.
//
// How much it keeps: at most kIdleBytes of mappings unused (sixteen images,
// as many as a Dask stack of 16 exposures holds at once); one freed beyond
// that is unmapped at once, and any left unused for kIdleSeconds is unmapped
// by a thread of the pool's, which runs only while it holds mappings unused. The content of a reused
// mapping is an earlier image of this process, never seen: the library
// writes every byte of the image before the array is returned, and a failed
// conversion's array is dropped unseen.
#include "alloc.h"

#include "rawrgb/rawrgb.h"

#define PY_ARRAY_UNIQUE_SYMBOL rawrgb_python_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#include <numpy/arrayobject.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace rawrgb::python {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole 2 MiB pages: the last one too comes as one huge page.
constexpr std::size_t MappedSize(std::size_t bytes) {
    return (std::max<std::size_t>(bytes, 1) + kHugePage - 1) / kHugePage * kHugePage;
}

constexpr std::size_t kIdleBytes = 16 * MappedSize(RAWRGB_IMAGE_BYTES);
constexpr auto kIdleSeconds = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

// A new mapping of `size` (whole 2 MiB pages) on a 2 MiB boundary, or null.
void* Map(std::size_t size) {
    void* span = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (span == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<unsigned char*>(span);
    const auto at = reinterpret_cast<std::uintptr_t>(span);
    const std::size_t head = ((at + kHugePage - 1) & ~(kHugePage - 1)) - at;
    if (head > 0) munmap(bytes, head);
    if (kHugePage - head > 0) munmap(bytes + head + size, kHugePage - head);
#ifdef MADV_HUGEPAGE
    madvise(bytes + head, size, MADV_HUGEPAGE);  // only advice
#endif
    return bytes + head;
}

class Pool {
public:
    Pool() {
        // A child of fork() finds the pool as it was, never locked: the
        // lock is held across the fork. The child has no trimmer thread.
        pthread_atfork([] { The().mutex_.lock(); }, [] { The().mutex_.unlock(); },
                       [] {
                           The().trimming_ = false;
                           The().mutex_.unlock();
                       });
    }

    static Pool& The() {
        static Pool* pool = new Pool;  // never destroyed: arrays may outlive the statics
        return *pool;
    }

    void* Take(std::size_t bytes) {
        const std::size_t size = MappedSize(bytes);
        std::vector<Idle> stale;
        void* memory = nullptr;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stale = Stale();
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->size == size) {
                    memory = it->memory;
                    idle_bytes_ -= size;
                    idle_.erase(std::next(it).base());
                    break;
                }
            }
        }
        Unmap(stale);
        if (memory == nullptr) memory = Map(size);
        if (memory != nullptr) {
            const std::lock_guard<std::mutex> hold(mutex_);
            live_[memory] = size;
        }
        return memory;
    }

    void Give(void* memory) {
        if (memory == nullptr) return;
        std::vector<Idle> stale;
        std::size_t unmapped = 0;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            const auto it = live_.find(memory);
            if (it == live_.end()) return;  // not the pool's: never happens
            const std::size_t size = it->second;
            live_.erase(it);
            stale = Stale();
            if (idle_bytes_ + size <= kIdleBytes) {
                idle_.push_back({memory, size, Clock::now()});
                idle_bytes_ += size;
                StartTrimming();
            } else {
                unmapped = size;
            }
        }
        if (unmapped != 0) munmap(memory, unmapped);
        Unmap(stale);
    }

    // The bytes a mapping of the pool's can hold, or 0.
    std::size_t SizeOf(void* memory) {
        const std::lock_guard<std::mutex> hold(mutex_);
        const auto it = live_.find(memory);
        return it == live_.end() ? 0 : it->second;
    }

private:
    struct Idle {
        void* memory;
        std::size_t size;
        Clock::time_point since;
    };

    // Takes out the mappings unused for too long. With the lock held.
    std::vector<Idle> Stale() {
        std::vector<Idle> stale;
        const auto now = Clock::now();
        auto keep = std::stable_partition(idle_.begin(), idle_.end(),
                                          [&](const Idle& i) { return now - i.since >= kIdleSeconds; });
        for (auto it = idle_.begin(); it != keep; ++it) idle_bytes_ -= it->size;
        stale.assign(idle_.begin(), keep);
        idle_.erase(idle_.begin(), keep);
        return stale;
    }

    static void Unmap(const std::vector<Idle>& mappings) {
        for (const Idle& i : mappings) munmap(i.memory, i.size);
    }

    // A thread that unmaps what stays unused for kIdleSeconds, so that a
    // process that stops converting gives the memory back; it runs only
    // while the pool holds mappings unused, and ends with the last. With
    // the lock held. (Where no thread can be started, the pool's next call
    // unmaps them.)
    void StartTrimming() {
        if (trimming_) return;
        try {
            std::thread([this] { Trim(); }).detach();
            trimming_ = true;
        } catch (const std::system_error&) {
        }
    }

    void Trim() {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!idle_.empty()) {
            const auto wake = idle_.front().since + kIdleSeconds;
            while (Clock::now() < wake) wakened_.wait_until(hold, wake);
            std::vector<Idle> stale = Stale();
            hold.unlock();
            Unmap(stale);
            hold.lock();
        }
        trimming_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wakened_;  // never notified: the trimmer wakes on time alone
    bool trimming_ = false;
    std::vector<Idle> idle_;  // oldest first
    std::size_t idle_bytes_ = 0;
    std::unordered_map<void*, std::size_t> live_;
};

// NumPy's handler: every call is the pool's. (NumPy calls them with the GIL
// held: to make an array, to free one, and to resize one in place.)
void* PoolMalloc(void*, std::size_t size) { return Pool::The().Take(size); }

void* PoolCalloc(void*, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* memory = Pool::The().Take(count * size);
    if (memory != nullptr) std::memset(memory, 0, count * size);
    return memory;
}

void* PoolRealloc(void*, void* memory, std::size_t size) {
    if (memory == nullptr) return Pool::The().Take(size);
    const std::size_t old = Pool::The().SizeOf(memory);
    if (size <= old) return memory;
    void* moved = Pool::The().Take(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, memory, old);
    Pool::The().Give(memory);
    return moved;
}

void PoolFree(void*, void* memory, std::size_t) { Pool::The().Give(memory); }

PyDataMem_Handler g_handler = {
    "rawrgb_image_pool", 1, {nullptr, PoolMalloc, PoolCalloc, PoolRealloc, PoolFree}};
PyObject* g_handler_capsule = nullptr;

}  // namespace

void InitImages() {
    if (_import_array() < 0) throw py::error_already_set();
    g_handler_capsule = PyCapsule_New(&g_handler, "mem_handler", nullptr);
    if (g_handler_capsule == nullptr) throw py::error_already_set();
}

py::array_t<std::uint16_t> NewImage(int height, int width) {
    // The handler is NumPy's context variable: set for this one array, in
    // this thread's context, and the one before put back at once.
    PyObject* before = PyDataMem_SetHandler(g_handler_capsule);
    if (before == nullptr) throw py::error_already_set();
    npy_intp shape[3] = {height, width, 3};
    PyObject* image = PyArray_SimpleNew(3, shape, NPY_UINT16);
    PyObject* ours = PyDataMem_SetHandler(before);
    Py_DECREF(before);
    Py_XDECREF(ours);
    if (image == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::array_t<std::uint16_t>>(image);
}

}  // namespace rawrgb::python
