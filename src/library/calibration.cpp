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
template <class Work>
void InRowBands(Work work) {
    constexpr int kBand = 64;
    constexpr int kBands = (kSensorHeight + kBand - 1) / kBand;
    std::atomic<int> next{0};
    const auto run = [&] {
        for (int b = next++; b < kBands; b = next++) work(b * kBand, std::min(kSensorHeight, (b + 1) * kBand));
    };
    const int threads = std::clamp(files::UsableProcessors(), 1, 16);
    std::vector<std::thread> started;
    try {
        for (int t = 1; t < threads; ++t) started.emplace_back(run);
    } catch (const std::exception&) {
        // the threads there are do the bands
    }
    run();
    for (std::thread& t : started) t.join();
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

extern "C" {

int rawrgb_calibration_new(const float* bias, const float* dark, const float* flat, const uint32_t* defects_xy,
                           size_t defects, rawrgb_calibration** out) {
    using namespace rawrgb;
    if (out == nullptr) return RAWRGB_INVALID_ARGUMENT;
    *out = nullptr;
    if (defects > 0 && defects_xy == nullptr) return RAWRGB_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < defects; ++i) {
        if (defects_xy[2 * i] >= static_cast<std::uint32_t>(kSensorWidth) ||
            defects_xy[2 * i + 1] >= static_cast<std::uint32_t>(kSensorHeight)) {
            return RAWRGB_INVALID_ARGUMENT;
        }
    }
    std::atomic<bool> finite{true};
    InRowBands([&](int first, int last) {
        if (!AllFinite(bias, first, last) || !AllFinite(dark, first, last) || !AllFinite(flat, first, last)) {
            finite = false;
        }
    });
    if (!finite) return RAWRGB_INVALID_ARGUMENT;

    auto* c = new (std::nothrow) rawrgb_calibration;
    if (c == nullptr) return RAWRGB_NO_MEMORY_CALIBRATION;
    if (bias != nullptr || dark != nullptr || flat != nullptr) {
        // The compact tables: the bases and deltas of every row, each row's
        // exceptions counted into its start; then the exceptions listed in
        // the rows that have them, where the counts put them.
        c->tables_bytes = kCalibrationDeltas * sizeof(std::int16_t) +
                          2 * kCalibrationBases * sizeof(std::int32_t) + (kSensorHeight + 1) * sizeof(std::uint32_t);
        c->tables = files::ObtainBuffer(c->tables_bytes);
        if (c->tables == nullptr) {
            Free(c);
            return RAWRGB_NO_MEMORY_CALIBRATION;
        }
        auto* deltas = static_cast<std::int16_t*>(c->tables);
        auto* offsets = reinterpret_cast<std::int32_t*>(deltas + kCalibrationDeltas);
        auto* gains = offsets + kCalibrationBases;
        auto* starts = reinterpret_cast<std::uint32_t*>(gains + kCalibrationBases);
        InRowBands([&](int first, int last) {
            for (int y = first; y < last; ++y) {
                starts[y + 1] = static_cast<std::uint32_t>(
                    FillCalibrationRow(bias, dark, flat, y, offsets, gains, deltas, nullptr));
            }
        });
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
            InRowBands([&](int first, int last) {
                for (int y = first; y < last; ++y) {
                    if (starts[y + 1] == starts[y]) continue;
                    FillCalibrationRow(bias, dark, flat, y, offsets, gains, deltas, listed + starts[y]);
                }
            });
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

void rawrgb_calibration_free(rawrgb_calibration* calibration) { rawrgb::Free(calibration); }

}  // extern "C"
