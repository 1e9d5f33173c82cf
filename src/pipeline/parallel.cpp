#include "pipeline/parallel.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace rawrgb {
namespace {

struct Band {
    int first = 0, count = 0;
    PixelRow* out = nullptr;
    bool done = false;
    RepairCounts counts;
};

}  // namespace

// The bands are claimed in order, band `next` next, by whichever thread is
// free: the threads started here, and the calling thread while the band
// that the sink takes next is not done yet. A band may be claimed only when
// its memory is free: where the sink has room for every band, always; else
// while it is fewer than `ahead` bands past the first that the sink has not
// taken, so that band b's memory, ahead[b % ahead], is used again only once
// band b - ahead has been taken.
RepairCounts RunInParallel(const BandMaker& maker, const ParallelRows& rows, RowSink& sink) {
    std::array<Band, kParallelBands> bands;
    bool room_for_all = true;
    for (int b = 0; b < kParallelBands; ++b) {
        Band& band = bands[b];
        band.first = b * kParallelRows;
        band.count = std::min(kParallelRows, kSensorHeight - band.first);
        band.out = sink.Room(band.first, band.count);
        room_for_all = room_for_all && band.out != nullptr;
    }
    const int ahead = room_for_all ? kParallelBands : BandsAhead(rows.threads);
    if (!room_for_all) {
        for (int b = 0; b < kParallelBands; ++b) bands[b].out = rows.ahead[b % ahead].rows;
    }

    std::mutex mutex;
    // A band done wakes the calling thread; a band taken frees the memory of
    // one more, and wakes one thread to make it: never all at once.
    std::condition_variable band_done, band_free;
    int next = 0;    // the next band to be claimed
    int taken = 0;   // the bands the sink has taken
    bool stop = false;
    const auto claimable = [&] { return next < kParallelBands && next < taken + ahead; };
    // Claims band `next` and makes it with the rows of `worker`; the lock is
    // held on entry and on return, not while the band is made.
    const auto make = [&](int worker, std::unique_lock<std::mutex>& lock) {
        Band& band = bands[next++];
        lock.unlock();
        RiRows* ri = rows.ri != nullptr ? &rows.ri[worker] : nullptr;
        const RepairCounts counts = maker.Make(rows.workers[worker], ri, band.first, band.count, band.out);
        lock.lock();
        band.counts = counts;
        band.done = true;
        band_done.notify_one();
    };
    const auto work = [&](int worker) {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            band_free.wait(lock, [&] { return stop || next == kParallelBands || claimable(); });
            if (stop || next == kParallelBands) return;
            make(worker, lock);
        }
    };

    // Every thread is ended before the state it shares goes, also when the
    // sink throws.
    std::array<std::thread, kParallelBands> started;
    struct Ending {
        std::array<std::thread, kParallelBands>& threads;
        std::mutex& mutex;
        std::condition_variable& band_free;
        bool& stop;
        ~Ending() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            band_free.notify_all();
            for (std::thread& t : threads) {
                if (t.joinable()) t.join();
            }
        }
    } ending{started, mutex, band_free, stop};
    // More threads than bands that may be in flight would only wait.
    const int threads = std::min(rows.threads, ahead);
    for (int w = 1; w < threads; ++w) {
        try {
            started[w] = std::thread(work, w);
        } catch (const std::system_error&) {
            break;  // the threads there are make the bands
        }
    }

    RepairCounts counts;
    for (int b = 0; b < kParallelBands; ++b) {
        Band& band = bands[b];
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!band.done) {
                if (claimable()) {
                    make(0, lock);
                } else {
                    band_done.wait(lock);
                }
            }
        }
        sink.Take(band.out, band.first, band.count);
        counts += band.counts;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++taken;
        }
        band_free.notify_one();
    }
    return counts;
}

void RunShared(const SharedWork& work, int threads) {
    std::array<std::thread, kParallelBands> started;
    struct Ending {
        std::array<std::thread, kParallelBands>& threads;
        ~Ending() {
            for (std::thread& t : threads) {
                if (t.joinable()) t.join();
            }
        }
    } ending{started};
    for (int w = 1; w < std::min(threads, kParallelBands); ++w) {
        try {
            started[w] = std::thread([&work, w] { work.Run(w); });
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
    work.Run(0);
}

}  // namespace rawrgb
