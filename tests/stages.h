// The kernel tables, and small fixtures for their kernels: a few rows of the
// mosaic as halves, read as the rows in flight give them, so that each
// kernel is compared with the plain per-pixel reference (reference.h) on
// rows of the sensor's width without a whole frame.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "raw/unpack.h"
#include "reference.h"
#include "sensor.h"

namespace rawrgb::test {

// Every kernel table this processor runs, and the one the converter takes.
struct Table {
    std::string name;
    const Kernels* kernels;
};

inline std::vector<Table> Tables() {
    std::vector<Table> tables{{"chosen", &ChosenKernels()}, {"plain", &PlainKernels()}};
    if (Avx2Kernels() != nullptr) tables.push_back({"avx2", Avx2Kernels()});
    return tables;
}

// A table's unpacking of a whole readout, in column order.
inline void UnpackAll(const Kernels& k, const PackedReadout& bytes, SamplePlane& plane) {
    MosaicRow halves;
    for (int r = 0; r < kSensorHeight; ++r) {
        k.unpack(bytes.rows[r], halves);
        JoinHalves(halves, plane.rows[r]);
    }
}

// A row of samples in column order as halves, with junk in the margins.
inline void Split(const std::uint16_t* samples, MosaicRow& halves) {
    std::memset(&halves, 0xA5, sizeof halves);
    for (int c = 0; c < kSensorWidth; ++c) halves.at(c & 1)[c / 2] = samples[c];
}

// The rows of a mosaic image as a method reads them from the rows in
// flight: as halves with mirrored margins, and beyond the image's first and
// last rows mirrored about them (the last row is sensor row 2483 when the
// image is the whole frame).
class FixtureRows {
public:
    explicit FixtureRows(const MosaicImage& m) : rows_(static_cast<std::size_t>(m.height)) {
        for (int r = 0; r < m.height; ++r) {
            Split(&m.samples[static_cast<std::size_t>(r) * kSensorWidth], rows_[r]);
            MirrorMargins(rows_[r]);
        }
    }
    const MosaicRow& operator[](int v) const { return rows_[Mirrored(v, static_cast<int>(rows_.size()))]; }

private:
    std::vector<MosaicRow> rows_;
};

// A mosaic image of `height` rows from `sample(r, c)`.
template <typename F>
MosaicImage Image(int height, F sample) {
    MosaicImage m(height);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) m.at(r, c) = sample(r, c);
    }
    return m;
}

// Random 16-bit values, some of them 0, some at the ends of the range, so
// that clamps and roundings are reached; not only multiples of 64, since no
// kernel may rely on that.
inline MosaicImage RandomImage(int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    return Image(height, [&](int, int) -> std::uint16_t {
        switch (rng() % 8) {
            case 0: return 0;
            case 1: return 65535;
            case 2: return static_cast<std::uint16_t>(rng() % 1024 << 6);
            default: return static_cast<std::uint16_t>(rng());
        }
    });
}

}  // namespace rawrgb::test
