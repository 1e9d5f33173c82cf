// rawrgb_calibration_new and rawrgb_calibration_free (rawrgb/rawrgb.h).
#include "library/calibration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>
#include <cstdint>
#include <new>

#include "files/file_layer.h"
#include "sensor.h"

namespace rawrgb {
namespace {

// Whether the rows [first, last) of a master are finite (null: none given).
bool AllFinite(const float* values, int first, int last) {
    if (values == nullptr) return true;
    bool finite = true;
    const std::size_t to = static_cast<std::size_t>(last) * kSensorWidth;
    for (std::size_t i = static_cast<std::size_t>(first) * kSensorWidth; i < to; ++i) {
        finite = finite && std::isfinite(values[i]);
    }
    return finite;
}

// Runs work(first, last) over every row, in bands of rows shared out among
// a few threads (the processors, at most 16), the calling thread one of
// them; a thread that can't be started leaves its bands to the others.
// Each band's work is its own, so the result is the same whatever the
// threads.
// work(first, last, worker) is told which of the `threads` runs it (0 the
// calling one).
int Threads() { return std::clamp(files::UsableProcessors(), 1, 16); }

template <class Work>
void InRowBands(int threads, Work work) {
    constexpr int kBand = 64;
    constexpr int kBands = (kSensorHeight + kBand - 1) / kBand;
    std::atomic<int> next{0};
    const auto run = [&](int worker) {
        for (int b = next++; b < kBands; b = next++) work(b * kBand, std::min(kSensorHeight, (b + 1) * kBand), worker);
    };
    std::vector<std::thread> started;
    try {
        for (int t = 1; t < threads; ++t) started.emplace_back(run, t);
    } catch (const std::exception&) {
        // the threads there are do the bands
    }
    run(0);
    for (std::thread& t : started) t.join();
}

template <class Work>
void InRowBands(Work work) {
    InRowBands(Threads(), [&](int first, int last, int) { work(first, last); });
}

// The masters as whole arrays in memory (rawrgb_calibration_new's).
class ArrayRows final : public MasterRows {
public:
    ArrayRows(const float* bias, const float* dark, const float* flat) : values_{bias, dark, flat} {}
    bool Has(int master) const override { return values_[master] != nullptr; }
    const float* Band(int master, int first, int, float*) const override {
        return values_[master] + static_cast<std::size_t>(first) * kSensorWidth;
    }

private:
    const float* values_[3];
};

// A buffer from the file layer, given back when the owner goes.
struct Room {
    void* bytes = nullptr;
    std::size_t size = 0;
    explicit Room(std::size_t n) : bytes(files::ObtainBuffer(n)), size(n) {}
    ~Room() {
        if (bytes != nullptr) files::ReleaseBuffer(bytes, size);
    }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
};

// Runs fill(y, bias, dark, flat) for each row y of [first, last) that
// wanted(y) names, with its masters' rows (null: not given), a band of
// kMasterBandRows rows at a time from `masters` into the worker's rooms;
// false if a band can't be had.
template <class Wanted, class Fill>
bool WithMasterRows(const MasterRows& masters, float* rooms, int first, int last, Wanted wanted, Fill fill) {
    constexpr std::size_t kRoom = static_cast<std::size_t>(kMasterBandRows) * kSensorWidth;
    for (int band = first; band < last; band += kMasterBandRows) {
        const int end = std::min(last, band + kMasterBandRows);
        bool any = false;
        for (int y = band; y < end; ++y) any = any || wanted(y);
        if (!any) continue;
        const float* rows[3] = {};
        for (int m = 0; m < 3; ++m) {
            if (!masters.Has(m)) continue;
            rows[m] = masters.Band(m, band, end, rooms + m * kRoom);
            if (rows[m] == nullptr) return false;
        }
        for (int y = band; y < end; ++y) {
            if (!wanted(y)) continue;
            const auto at = [&](int m) {
                return rows[m] != nullptr ? rows[m] + static_cast<std::size_t>(y - band) * kSensorWidth : nullptr;
            };
            fill(y, at(0), at(1), at(2));
        }
    }
    return true;
}

void Free(rawrgb_calibration* c) {
    if (c == nullptr) return;
    if (c->tables != nullptr) files::ReleaseBuffer(c->tables, c->tables_bytes);
    if (c->exceptions != nullptr) files::ReleaseBuffer(c->exceptions, c->exceptions_bytes);
    if (c->defects != nullptr) files::ReleaseBuffer(c->defects, c->defects_bytes);
    delete c;
}

}  // namespace
}  // namespace rawrgb

namespace rawrgb {
namespace {

// Whether a calibration's arguments may be taken (then `*out` is null until
// it is made): an `out`, and every defect site within the sensor.
bool Takeable(const std::uint32_t* defects_xy, std::size_t defects, rawrgb_calibration** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (defects > 0 && defects_xy == nullptr) return false;
    for (std::size_t i = 0; i < defects; ++i) {
        if (defects_xy[2 * i] >= static_cast<std::uint32_t>(kSensorWidth) ||
            defects_xy[2 * i + 1] >= static_cast<std::uint32_t>(kSensorHeight)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int NewCalibration(const MasterRows& masters, const std::uint32_t* defects_xy, std::size_t defects,
                   rawrgb_calibration** out) {
    if (!Takeable(defects_xy, defects, out)) return RAWRGB_INVALID_ARGUMENT;
    auto* c = new (std::nothrow) rawrgb_calibration;
    if (c == nullptr) return RAWRGB_NO_MEMORY_CALIBRATION;
    if (masters.Has(0) || masters.Has(1) || masters.Has(2)) {
        // The compact tables: the bases and deltas of every row, each row's
        // exceptions counted into its start; then the exceptions listed in
        // the rows that have them, where the counts put them.
        c->tables_bytes = kCalibrationDeltas * sizeof(std::int16_t) +
                          2 * kCalibrationBases * sizeof(std::int32_t) + (kSensorHeight + 1) * sizeof(std::uint32_t);
        c->tables = files::ObtainBuffer(c->tables_bytes);
        const int threads = Threads();
        const std::size_t room = static_cast<std::size_t>(kMasterBandRows) * kSensorWidth * 3;  // floats a worker
        const Room rooms(room * sizeof(float) * threads);
        if (c->tables == nullptr || rooms.bytes == nullptr) {
            Free(c);
            return RAWRGB_NO_MEMORY_CALIBRATION;
        }
        auto* deltas = static_cast<std::int16_t*>(c->tables);
        auto* offsets = reinterpret_cast<std::int32_t*>(deltas + kCalibrationDeltas);
        auto* gains = offsets + kCalibrationBases;
        auto* starts = reinterpret_cast<std::uint32_t*>(gains + kCalibrationBases);
        std::atomic<bool> had{true};
        InRowBands(threads, [&](int first, int last, int worker) {
            const bool band = WithMasterRows(
                masters, static_cast<float*>(rooms.bytes) + room * worker, first, last, [](int) { return true; },
                [&](int y, const float* bias, const float* dark, const float* flat) {
                    starts[y + 1] = static_cast<std::uint32_t>(
                        FillCalibrationRow(bias, dark, flat, y, offsets, gains, deltas, nullptr));
                });
            if (!band) had = false;
        });
        if (!had) {
            Free(c);
            return RAWRGB_INVALID_ARGUMENT;
        }
        starts[0] = 0;
        for (int y = 0; y < kSensorHeight; ++y) starts[y + 1] += starts[y];
        c->view.offsets = offsets;
        c->view.gains = gains;
        c->view.deltas = deltas;
        if (const std::size_t n = starts[kSensorHeight]; n > 0) {
            c->exceptions_bytes = n * sizeof(CalibrationException);
            c->exceptions = files::ObtainBuffer(c->exceptions_bytes);
            if (c->exceptions == nullptr) {
                Free(c);
                return RAWRGB_NO_MEMORY_CALIBRATION;
            }
            auto* listed = static_cast<CalibrationException*>(c->exceptions);
            // Each row made again in a worker's own room, and its
            // exceptions kept only if they are as many as counted: masters
            // that changed meanwhile (a file written over while read) fail
            // the call instead of writing past a row's share.
            struct RowAgain {
                std::int32_t offsets[kCalibrationRowBlocks], gains[kCalibrationRowBlocks];
                std::int16_t deltas[kCalibrationRowDeltas];
                CalibrationException exceptions[kCalibrationRowValues];
            };
            const Room again(sizeof(RowAgain) * threads);
            if (again.bytes == nullptr) {
                Free(c);
                return RAWRGB_NO_MEMORY_CALIBRATION;
            }
            InRowBands(threads, [&](int first, int last, int worker) {
                RowAgain& r = static_cast<RowAgain*>(again.bytes)[worker];
                const bool band = WithMasterRows(
                    masters, static_cast<float*>(rooms.bytes) + room * worker, first, last,
                    [&](int y) { return starts[y + 1] != starts[y]; },
                    [&](int y, const float* bias, const float* dark, const float* flat) {
                        const auto n = static_cast<std::uint32_t>(
                            FillCalibrationRow(bias, dark, flat, 0, r.offsets, r.gains, r.deltas, r.exceptions));
                        if (n != starts[y + 1] - starts[y]) {
                            had = false;
                            return;
                        }
                        std::copy(r.exceptions, r.exceptions + n, listed + starts[y]);
                    });
                if (!band) had = false;
            });
            if (!had) {
                Free(c);
                return RAWRGB_INVALID_ARGUMENT;
            }
            c->view.exceptions = listed;
            c->view.exception_starts = starts;
        }
    }
    if (defects > 0) {
        // The starts, the keys (sorted), then the columns.
        c->defects_bytes = sizeof(std::uint32_t) * (kSensorHeight + 1 + defects) + sizeof(std::uint16_t) * defects;
        c->defects = files::ObtainBuffer(c->defects_bytes);
        if (c->defects == nullptr) {
            Free(c);
            return RAWRGB_NO_MEMORY_CALIBRATION;
        }
        auto* start = static_cast<std::uint32_t*>(c->defects);
        auto* keys = start + (kSensorHeight + 1);
        for (std::size_t i = 0; i < defects; ++i) keys[i] = defects_xy[2 * i + 1] * kSensorWidth + defects_xy[2 * i];
        auto* columns = reinterpret_cast<std::uint16_t*>(keys + defects);
        SortDefects(keys, defects, columns, start);
        c->view.defect_columns = columns;
        c->view.defect_starts = start;
    }
    *out = c;
    return RAWRGB_OK;
}

}  // namespace rawrgb

extern "C" {

int rawrgb_calibration_new(const float* bias, const float* dark, const float* flat, const uint32_t* defects_xy,
                           size_t defects, rawrgb_calibration** out) {
    using namespace rawrgb;
    if (!Takeable(defects_xy, defects, out)) return RAWRGB_INVALID_ARGUMENT;
    std::atomic<bool> finite{true};
    InRowBands([&](int first, int last) {
        if (!AllFinite(bias, first, last) || !AllFinite(dark, first, last) || !AllFinite(flat, first, last)) {
            finite = false;
        }
    });
    if (!finite) return RAWRGB_INVALID_ARGUMENT;
    return NewCalibration(ArrayRows(bias, dark, flat), defects_xy, defects, out);
}

void rawrgb_calibration_free(rawrgb_calibration* calibration) { rawrgb::Free(calibration); }

}  // extern "C"
