// rawrgb_calibration_new and rawrgb_calibration_free (rawrgb/rawrgb.h).
#include "library/calibration.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "files/file_layer.h"
#include "sensor.h"

namespace rawrgb {
namespace {

bool AllFinite(const float* values) {
    if (values == nullptr) return true;
    const std::size_t n = static_cast<std::size_t>(kSensorWidth) * kSensorHeight;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

void Free(rawrgb_calibration* c) {
    if (c == nullptr) return;
    if (c->tables != nullptr) files::ReleaseBuffer(c->tables, c->tables_bytes);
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
    if (!AllFinite(bias) || !AllFinite(dark) || !AllFinite(flat)) return RAWRGB_INVALID_ARGUMENT;

    auto* c = new (std::nothrow) rawrgb_calibration;
    if (c == nullptr) return RAWRGB_NO_MEMORY_CALIBRATION;
    if (bias != nullptr || dark != nullptr || flat != nullptr) {
        c->tables_bytes = kCalibrationValues * (sizeof(std::int32_t) + sizeof(std::uint32_t));
        c->tables = files::ObtainBuffer(c->tables_bytes);
        if (c->tables == nullptr) {
            Free(c);
            return RAWRGB_NO_MEMORY_CALIBRATION;
        }
        auto* offsets = static_cast<std::int32_t*>(c->tables);
        auto* gains = reinterpret_cast<std::uint32_t*>(offsets + kCalibrationValues);
        FillTables(bias, dark, flat, offsets, gains);
        c->view.offsets = offsets;
        c->view.gains = gains;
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
