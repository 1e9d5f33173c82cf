// The chart and the noise frame, drawn site by site.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "chart_scene.h"
#include "raw/pack.h"

namespace rawrgb::chart {
namespace {

constexpr unsigned kMaxReading = (1u << kSampleBits) - 1;

struct Rgb {
    double r, g, b;
};

constexpr double kDark = 0.04, kLight = 0.80;

// The star: centre, radius and number of spokes.
constexpr double kStarX = 900, kStarY = 1242, kStarRadius = 780;
constexpr int kSpokes = 48;
// Where the cluster of dead samples sits: on a spoke's edge, in the README's
// detail.
constexpr int kClusterX = 1030, kClusterY = 1105;

double Star(double x, double y) {
    const double dx = x - kStarX, dy = y - kStarY, r = std::hypot(dx, dy);
    // The distance in sites to the nearest spoke edge, signed by the side:
    // a spoke covers that much of a site more or less than half.
    const double phase = std::atan2(dy, dx) * kSpokes / (2 * std::numbers::pi);  // spokes of 1
    const double within = phase - std::floor(phase);                            // 0..1: light, then dark
    const double to_edge = (within < 0.5 ? std::min(within, 0.5 - within) : -std::min(within - 0.5, 1 - within));
    const double sites = to_edge * 2 * std::numbers::pi * r / kSpokes;
    const double light = std::clamp(0.5 + sites, 0.0, 1.0);
    return kDark + (kLight - kDark) * light;
}

// Bars `width` sites wide, alternating, across x (upright) or y (flat).
double Bars(int along, int width) { return (along / width) % 2 == 0 ? kLight : kDark; }

constexpr Rgb kPatches[3][6] = {
    {{0.60, 0.05, 0.05}, {0.05, 0.50, 0.05}, {0.05, 0.08, 0.60}, {0.05, 0.50, 0.55}, {0.55, 0.05, 0.50}, {0.70, 0.65, 0.05}},
    {{0.75, 0.30, 0.04}, {0.25, 0.08, 0.40}, {0.45, 0.30, 0.22}, {0.12, 0.22, 0.45}, {0.12, 0.22, 0.06}, {0.90, 0.90, 0.90}},
    {{0.60, 0.60, 0.60}, {0.36, 0.36, 0.36}, {0.20, 0.20, 0.20}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03}, {0.012, 0.012, 0.012}},
};

Rgb Scene(int row, int col) {
    const double x = col + 0.5, y = row + 0.5;
    if (std::hypot(x - kStarX, y - kStarY) < kStarRadius) {
        const double v = Star(x, y);
        return {v, v, v};
    }
    // Line groups: four upright and four flat, bars 1, 2, 3 and 4 sites wide.
    if (col >= 1900 && col < 3220 && row >= 160 && row < 1040) {
        const int group = (col - 1900) / 330, gx = (col - 1900) % 330;
        const bool upright = row < 600;
        const int gy = upright ? row - 160 : row - 600;
        if (gx >= 20 && gx < 310 && gy >= 20 && gy < 420) {
            const double v = Bars(upright ? gx - 20 : gy - 20, group + 1);
            return {v, v, v};
        }
    }
    // Patches of 200 x 200 sites, 20 apart.
    if (col >= 1900 && col < 3220 && row >= 1300 && row < 1960) {
        const int px = (col - 1900) / 220, py = (row - 1300) / 220;
        if ((col - 1900) % 220 >= 20 && (row - 1300) % 220 >= 20) return kPatches[py][px];
    }
    // Background: a soft grey that warms from left to right.
    const double t = static_cast<double>(col) / (kSensorWidth - 1);
    return {0.16 + 0.08 * t, 0.17, 0.20 - 0.06 * t};
}

std::uint16_t Reading(double value) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * kMaxReading) << (16 - kSampleBits));
}

}  // namespace

void DrawChart(SamplePlane& plane) {
    std::uint32_t seed = 12345;
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const Rgb v = Scene(r, c);
            // R G / G B: the channel follows from the site.
            const double own = r % 2 == 0 ? (c % 2 == 0 ? v.r : v.g) : (c % 2 == 0 ? v.g : v.b);
            seed = seed * 1664525u + 1013904223u;
            const bool dead = (seed >> 8) % 1500 == 0;
            plane.rows[r][c] = dead ? 0 : Reading(own);
        }
        if (r % 64 == 0) {
            for (int c : {0, 1, 2, 3, kSensorWidth - 4, kSensorWidth - 3, kSensorWidth - 2, kSensorWidth - 1}) {
                plane.rows[r][c] = 0;
            }
            for (int k = 0; k < 5; ++k) plane.rows[r][2000 + 2 * k] = 0;
        }
    }
    for (int r = kClusterY; r < kClusterY + 6; ++r) {
        for (int c = kClusterX; c < kClusterX + 6; ++c) plane.rows[r][c] = 0;
    }
}

void DrawNoise(SamplePlane& plane) {
    std::mt19937 rng(1);
    for (auto& row : plane.rows) {
        for (auto& s : row) s = static_cast<std::uint16_t>(rng() % 200 == 0 ? 0 : (rng() % 1024) << 6);
    }
}

std::unique_ptr<PackedReadout> Readout(bool noise) {
    auto plane = std::make_unique<SamplePlane>();
    auto packed = std::make_unique<PackedReadout>();
    noise ? DrawNoise(*plane) : DrawChart(*plane);
    PackSamples(*plane, *packed);
    return packed;
}

}  // namespace rawrgb::chart
