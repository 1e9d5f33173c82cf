/*
 * Combines the same rows of many frames into one row of doubles each, on several threads that
 * share no row buffers. An atomic counter hands out chunks of rows; a thread reads its chunk from
 * every frame, interleaves the samples by site, combines them and delivers the rows, so rows reach
 * the caller in no fixed order. Read failures and exceptions are kept under one mutex and reported
 * only after all threads have been joined.
 */
#include "pipeline/combine_bands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/kernels.h"
#include "raw/unpack.h"

namespace rawrgb {

bool FileRows::Read(std::size_t frame, std::uint64_t offset, std::uint8_t* into, std::size_t bytes, int* error,
                    bool* short_read) const {
    std::size_t got = 0;
    if (files::ReadAt(*files_[frame], offset, into, bytes, &got) && got == bytes) return true;
    *error = errno;
    *short_read = got != bytes;
    return false;
}

// For 100 frames a row takes 100 x 3344 x 2 = 668800 bytes, so 100 rows fit and are cut to 96.
// Zero frames count as one, to avoid dividing by zero; the floor of 2 rows holds even where they
// exceed the budget.
int BandRowsFor(std::size_t frames) {
    const std::size_t row = std::max<std::size_t>(frames, 1) * kSensorWidth * sizeof(std::uint16_t);
    std::size_t rows = kBandBudget / row;
    if (rows >= 8) rows -= rows % 8;
    return static_cast<int>(std::clamp<std::size_t>(rows, 2, kSensorHeight));
}

bool CombineBands(const FrameRows& frames, const StackRule& rule, bool zeros_missing, int threads, int first,
                  int count, const PrepareRow& prepare, const TakeRow& take, FrameFailure* failure) {
    const std::size_t n = frames.count();
    const int band = BandRowsFor(n);
    // Capping the threads at the band keeps threads x chunk within it: 96 rows and 8 threads give
    // chunks of 12.
    threads = std::max(1, std::min(threads, band));
    const int chunk = std::clamp(band / threads, 1, 16);
    const int chunks = (count + chunk - 1) / chunk;
    std::atomic<int> next{0};
    std::mutex failed_lock;
    std::exception_ptr thrown;
    bool failed = false;
    FrameFailure first_failure;
    const Kernels& kernels = ChosenKernels();

    auto work = [&] {
        try {
            std::vector<std::uint16_t> site_values(n * static_cast<std::size_t>(chunk) * kSensorWidth);
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(chunk) * kPackedRowBytes);
            auto halves = std::make_unique<MosaicRow>();
            struct Samples {
                SampleRow row;
            };
            auto samples_owner = std::make_unique<Samples>();
            SampleRow& samples = samples_owner->row;
            Combiner combine(rule, static_cast<int>(n), zeros_missing);
            std::vector<double> row(kSensorWidth);
            for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
                const int y0 = first + c * chunk, rows = std::min(chunk, first + count - y0);
                const std::size_t bytes = static_cast<std::size_t>(rows) * kPackedRowBytes;
                for (std::size_t j = 0; j < n; ++j) {
                    int error = 0;
                    bool short_read = false;
                    const std::uint64_t offset = static_cast<std::uint64_t>(y0) * kPackedRowBytes;
                    if (!frames.Read(j, offset, packed.data(), bytes, &error, &short_read)) {
                        std::lock_guard<std::mutex> lock(failed_lock);
                        // Other threads may still be finishing their chunks, so a later failure
                        // replaces the recorded one only if its frame is lower.
                        if (!failed || j < first_failure.frame) {
                            failed = true;
                            first_failure = {j, error, short_read};
                        }
                        // Moves the counter to the end, so that no thread starts another chunk.
                        next.store(chunks);
                        return;
                    }
                    for (int r = 0; r < rows; ++r) {
                        kernels.unpack(*reinterpret_cast<const PackedRow*>(packed.data() + r * kPackedRowBytes), *halves);
                        if (prepare) prepare(j, y0 + r, *halves);
                        JoinHalves(*halves, samples);
                        // Frame j's sample at column x goes to (r x 3344 + x) x n + j, which
                        // leaves each site's n values adjacent for the combiner.
                        std::uint16_t* to = site_values.data() + static_cast<std::size_t>(r) * kSensorWidth * n + j;
                        for (int x = 0; x < kSensorWidth; ++x) to[static_cast<std::size_t>(x) * n] = samples[x];
                    }
                }
                for (int r = 0; r < rows; ++r) {
                    combine(site_values.data() + static_cast<std::size_t>(r) * kSensorWidth * n, kSensorWidth, row.data());
                    take(y0 + r, row.data());
                }
            }
        } catch (...) {
            // An exception leaving a thread's function would end the process, so the first is kept
            // for the calling thread.
            std::lock_guard<std::mutex> lock(failed_lock);
            if (!thrown) thrown = std::current_exception();
            next.store(chunks);
        }
    };

    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // No thread to be had: the threads there are (at least this one)
        // take every chunk.
    }
    work();
    for (std::thread& t : pool) t.join();
    // An exception takes precedence over a failed read. Either way, some rows may already have
    // been delivered.
    if (thrown) std::rethrow_exception(thrown);
    if (failed && failure != nullptr) *failure = first_failure;
    return !failed;
}

}  // namespace rawrgb
