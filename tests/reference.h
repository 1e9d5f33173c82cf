// Deliberately plain versions of every stage, written from the rules sample
// by sample and pixel by pixel with the colour taken from the parities: the
// oracle that the kernels, the pipeline and the converter are compared with.
// Nothing here is fast, shared with the product, or kept in halves.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sensor.h"

namespace rawrgb::test {

// Of any row and column, those beyond the image too: the pattern repeats.
inline bool Odd(int i) { return i % 2 != 0; }
inline int OwnChannel(int r, int c) {
    if (!Odd(r) && !Odd(c)) return kRed;
    if (Odd(r) && Odd(c)) return kBlue;
    return kGreen;
}

inline bool OnBorder(int r, int c) {
    return r == 0 || r == kSensorHeight - 1 || c == 0 || c == kSensorWidth - 1;
}

// Sample i of a group is bits 10i to 10i + 9 of the 80-bit number whose five
// 16-bit digits are the group's little-endian words, most significant first.
inline std::uint16_t ReferenceSample(const PackedRow& row, int c) {
    const std::uint8_t* group = &row[c / kGroupSamples * kGroupBytes];
    const int first_bit = 10 * (c % kGroupSamples);
    unsigned reading = 0;
    for (int bit = first_bit; bit < first_bit + kSampleBits; ++bit) {
        const int word = bit / 16, in_word = 15 - bit % 16;  // most significant first
        const unsigned value = group[2 * word] | group[2 * word + 1] << 8;
        reading = reading << 1 | ((value >> in_word) & 1);
    }
    return static_cast<std::uint16_t>(reading * 64);
}

inline void ReferenceUnpack(const PackedReadout& bytes, SamplePlane& plane) {
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) plane.rows[r][c] = ReferenceSample(bytes.rows[r], c);
    }
}

// Counts of repairs by channel: R, G, B.
using Counts = std::array<int, kChannels>;

// Repairs one row of samples of row r, in column order, left to right: a
// sample that reads 0 in columns 2 to 3341 becomes the mean, rounded down,
// of the samples two columns to its left (already repaired) and right.
inline void ReferenceRepairRow(std::uint16_t* row, int r, Counts& n) {
    for (int c = 2; c <= kSensorWidth - 3; ++c) {
        if (row[c] != 0) continue;
        row[c] = static_cast<std::uint16_t>((std::uint32_t{row[c - 2]} + row[c + 2]) / 2);
        ++n[OwnChannel(r, c)];
    }
}

inline std::string Report(const Counts& n) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d pixels remapped\n   %d pixels in Red channel\n"
                  "   %d pixels in Green channel\n   %d pixels in Blue channel\n",
                  n[0] + n[1] + n[2], n[0], n[1], n[2]);
    return text;
}

inline int Mirrored(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); }

// A mosaic of `height` rows of the sensor's width, one repaired sample a
// site in column order, row r being of the colours of sensor row r. Read
// beyond its rows and columns, it is mirrored about its first and last ones
// (row -k is row k, row height - 1 + k is row height - 1 - k), as the
// methods take the image; an even height keeps the colours in place.
struct MosaicImage {
    explicit MosaicImage(int rows) : height(rows), samples(static_cast<std::size_t>(rows) * kSensorWidth) {}
    std::uint16_t* row(int r) { return &samples[static_cast<std::size_t>(r) * kSensorWidth]; }
    std::uint16_t& at(int r, int c) { return row(r)[c]; }
    std::uint16_t operator()(int r, int c) const {
        return samples[static_cast<std::size_t>(Mirrored(r, height)) * kSensorWidth + Mirrored(c, kSensorWidth)];
    }
    int height;
    std::vector<std::uint16_t> samples;
};

using Rgb = std::array<std::uint16_t, kChannels>;

// Bilinear: every missing channel of a pixel off the image's border is the
// mean, rounded down, of the pixels of that colour among its eight
// neighbours; on the border ring (the first and last row and column of the
// image) it is 0.
inline Rgb ReferenceBilinear(const MosaicImage& m, int r, int c) {
    Rgb v{};
    const bool border = r == 0 || r == m.height - 1 || c == 0 || c == kSensorWidth - 1;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (ch == OwnChannel(r, c)) {
            v[ch] = m(r, c);
            continue;
        }
        if (border) continue;
        std::uint32_t sum = 0, count = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if ((dr != 0 || dc != 0) && OwnChannel(r + dr, c + dc) == ch) {
                    sum += m(r + dr, c + dc);
                    ++count;
                }
            }
        }
        v[ch] = static_cast<std::uint16_t>(sum / count);
    }
    return v;
}

// The finer methods' rounding: sum / divisor, rounded half up, the floor
// taken for negative sums too; then clamped to 0 ... 65535.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline std::int64_t RoundedDiv(std::int64_t sum, std::int64_t divisor) {
    return FloorDiv(2 * sum + divisor, 2 * divisor);
}
inline std::uint16_t Clamped(std::int64_t v) { return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

// Gradient-corrected linear interpolation: the published 5 x 5 filters,
// with C the site's colour, G green and T the third colour.
inline Rgb ReferenceGradient(const MosaicImage& m, int r, int c) {
    const auto s = [&](int dy, int dx) -> std::int64_t { return m(r + dy, c + dx); };
    const int own = OwnChannel(r, c);
    Rgb v{};
    v[own] = m(r, c);
    if (own != kGreen) {
        const int third = own == kRed ? kBlue : kRed;
        const std::int64_t far = s(-2, 0) + s(2, 0) + s(0, -2) + s(0, 2);
        v[kGreen] = Clamped(RoundedDiv(4 * s(0, 0) + 2 * (s(-1, 0) + s(1, 0) + s(0, -1) + s(0, 1)) - far, 8));
        v[third] = Clamped(RoundedDiv(12 * s(0, 0) + 4 * (s(-1, -1) + s(-1, 1) + s(1, -1) + s(1, 1)) - 3 * far, 16));
        return v;
    }
    // A G site: the colour of its row lies left and right, that of its
    // column above and below.
    const int row_colour = Odd(r) ? kBlue : kRed, column_colour = Odd(r) ? kRed : kBlue;
    const std::int64_t common = 10 * s(0, 0) - 2 * (s(-1, -1) + s(-1, 1) + s(1, -1) + s(1, 1));
    const std::int64_t across = s(0, -2) + s(0, 2), down = s(-2, 0) + s(2, 0);
    v[row_colour] = Clamped(RoundedDiv(common + 8 * (s(0, -1) + s(0, 1)) - 2 * across + down, 16));
    v[column_colour] = Clamped(RoundedDiv(common + 8 * (s(-1, 0) + s(1, 0)) - 2 * down + across, 16));
    return v;
}

// The directional method's rows [first, last) of a mosaic, each plane
// computed site by site over the rows and columns it is read at, the mosaic
// mirrored beyond its own (reconstruct/directional.h has the rules).
class ReferenceDirectional {
public:
    ReferenceDirectional(const MosaicImage& m, int first, int last) : m_(m), first_(first), last_(last) {
        // Each plane over the rows its reader needs: the output rows [first,
        // last) read G' one row beyond, G' reads G two beyond, G reads Hh
        // two and Hv three above and one below, Hv reads Dv two below.
        for (int r = first - 8; r < last + 8; ++r) {
            for (int c = -8; c < kSensorWidth + 8; ++c) {
                dh_.Set(r, c, D(r, c, 0, 1));
                dv_.Set(r, c, D(r, c, 1, 0));
            }
        }
        for (int r = first - 6; r < last + 6; ++r) {
            for (int c = -5; c < kSensorWidth + 5; ++c) {
                std::int64_t hh = 0, hv = 0;
                for (int k = -3; k <= 1; ++k) hh += Abs(dh_(r, c + k) - dh_(r, c + k + 2));
                for (int x = c - 2; x <= c + 2; ++x) hv += Abs(dv_(r, x) - dv_(r + 2, x));
                hh_.Set(r, c, hh);
                hv_.Set(r, c, hv);
            }
        }
        for (int r = first - 3; r < last + 3; ++r) {
            for (int c = -5; c < kSensorWidth + 5; ++c) {
                if (!Colour(r, c)) {
                    green_.Set(r, c, m_(r, c));
                    continue;
                }
                std::int64_t ch = 0, cv = 0;
                for (int y = r - 2; y <= r + 2; ++y) ch += hh_(y, c);
                for (int y = r - 3; y <= r + 1; ++y) cv += hv_(y, c);
                const int choice = 3 * ch < 2 * cv ? kAlongRow : (3 * cv < 2 * ch ? kAlongColumn : kBoth);
                choice_.Set(r, c, choice);
                const std::int64_t eh = E(r, c, 0, 1), ev = E(r, c, 1, 0);
                green_.Set(r, c, Clamped(choice == kAlongRow ? RoundedDiv(eh, 4)
                                          : choice == kAlongColumn ? RoundedDiv(ev, 4) : RoundedDiv(eh + ev, 8)));
            }
        }
        for (int r = first - 1; r < last + 1; ++r) {
            for (int c = -4; c < kSensorWidth + 4; ++c) {
                if (!Colour(r, c)) {
                    refined_.Set(r, c, m_(r, c));
                    continue;
                }
                const auto d = [&](int y, int x) { return m_(y, x) - green_(y, x); };
                const std::int64_t kh = d(r, c - 2) + 2 * d(r, c) + d(r, c + 2);
                const std::int64_t kv = d(r - 2, c) + 2 * d(r, c) + d(r + 2, c);
                const int choice = static_cast<int>(choice_(r, c));
                const std::int64_t k = choice == kAlongRow ? RoundedDiv(kh, 4)
                                       : choice == kAlongColumn ? RoundedDiv(kv, 4) : RoundedDiv(kh + kv, 8);
                refined_.Set(r, c, Clamped(m_(r, c) - k));
            }
        }
    }

    Rgb operator()(int r, int c) const {
        const auto d = [&](int y, int x) { return m_(y, x) - refined_(y, x); };
        const int own = OwnChannel(r, c);
        Rgb v{};
        v[own] = m_(r, c);
        if (own != kGreen) {
            v[kGreen] = static_cast<std::uint16_t>(refined_(r, c));
            const std::int64_t diagonals = d(r - 1, c - 1) + d(r - 1, c + 1) + d(r + 1, c - 1) + d(r + 1, c + 1);
            v[own == kRed ? kBlue : kRed] = Clamped(refined_(r, c) + RoundedDiv(diagonals, 4));
            return v;
        }
        const int row_colour = Odd(r) ? kBlue : kRed, column_colour = Odd(r) ? kRed : kBlue;
        v[row_colour] = Clamped(m_(r, c) + RoundedDiv(d(r, c - 1) + d(r, c + 1), 2));
        v[column_colour] = Clamped(m_(r, c) + RoundedDiv(d(r - 1, c) + d(r + 1, c), 2));
        return v;
    }

private:
    static constexpr int kAlongRow = 0, kBoth = 1, kAlongColumn = 2;

    // A plane over rows [first - 8, last + 8) and columns -8 to 3351.
    class Plane {
    public:
        Plane(int first, int last) : first_(first), values_(static_cast<std::size_t>(last - first + 16) * kWidth) {}
        std::int64_t operator()(int r, int c) const { return values_.at(Index(r, c)); }
        void Set(int r, int c, std::int64_t v) { values_.at(Index(r, c)) = v; }

    private:
        static constexpr int kWidth = kSensorWidth + 16;
        std::size_t Index(int r, int c) const {
            return static_cast<std::size_t>(r - first_ + 8) * kWidth + static_cast<std::size_t>(c + 8);
        }
        int first_;
        std::vector<std::int64_t> values_;
    };

    static std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }
    static bool Colour(int r, int c) { return OwnChannel(r, c) != kGreen; }

    // 4 x the estimate along a line (dy, dx) through the site.
    std::int64_t E(int r, int c, int dy, int dx) const {
        return 2 * (m_(r - dy, c - dx) + m_(r + dy, c + dx)) + 2 * m_(r, c) - m_(r - 2 * dy, c - 2 * dx) -
               m_(r + 2 * dy, c + 2 * dx);
    }
    std::int64_t D(int r, int c, int dy, int dx) const {
        const std::int64_t e = E(r, c, dy, dx), own = 4 * static_cast<std::int64_t>(m_(r, c));
        return Colour(r, c) ? own - e : e - own;
    }

    const MosaicImage& m_;
    int first_, last_;
    Plane dh_{first_, last_}, dv_{first_, last_}, hh_{first_, last_}, hv_{first_, last_};
    Plane choice_{first_, last_}, green_{first_, last_}, refined_{first_, last_};
};

// Half size: the cell at rows 2i, 2i + 1 and columns 2j, 2j + 1, R G / G B,
// as one pixel, G the mean of its two rounded down.
inline Rgb ReferenceHalf(const MosaicImage& m, int i, int j) {
    const int r = 2 * i, c = 2 * j;
    return {m(r, c), static_cast<std::uint16_t>((std::uint32_t{m(r, c + 1)} + m(r + 1, c)) / 2), m(r + 1, c + 1)};
}

// A value times a 16.16 gain, rounded to nearest, halves up, at most 65535.
inline std::uint16_t ReferenceGained(std::uint16_t value, std::uint32_t q16) {
    const double exact = static_cast<double>(value) * q16 / 65536.0;
    const auto rounded = static_cast<std::uint64_t>(exact + 0.5);
    return static_cast<std::uint16_t>(rounded > 65535 ? 65535 : rounded);
}

// Grey world over the sites of rows 1 to height - 2 and columns 1 to 3342:
// the mean of G over each channel's mean; G 1, a channel of mean 0 at 1, at
// most 255.99998.
inline std::array<double, kChannels> ReferenceGreyWorld(const MosaicImage& m) {
    double sum[kChannels] = {}, count[kChannels] = {};
    for (int r = 1; r < m.height - 1; ++r) {
        for (int c = 1; c < kSensorWidth - 1; ++c) {
            sum[OwnChannel(r, c)] += m(r, c);
            ++count[OwnChannel(r, c)];
        }
    }
    std::array<double, kChannels> gains{};
    for (int ch = 0; ch < kChannels; ++ch) {
        const double mean = sum[ch] / count[ch];
        const double gain = mean > 0.0 ? (sum[kGreen] / count[kGreen]) / mean : 1.0;
        gains[ch] = gain < 255.99998 ? gain : 255.99998;
    }
    gains[kGreen] = 1.0;
    return gains;
}

// The balanced channels of docs/calibration.md ("Balanced channels"),
// written from its rule with divisions of their own: the grey world's sums
// over the rows from 1 to height - 2 whose number modulo 16 is 0 or 1 and
// columns 1 to 3342, each mean in 16.16
// (M = floor(2^16 sum / count)), the gain b = M0 / M rounded half up
// (floor((2^17 M0 + M) / 2M)), M0 the least mean above 0, at least 1024, or
// 65536 for a mean of 0; the undoing gain u = 2^32 / b rounded half up.
struct ReferenceBalanceGains {
    std::uint32_t b[kChannels], u[kChannels];
};
// (`every_row`: of every row from 1 to height - 2, for the gains' rule alone.)
inline ReferenceBalanceGains ReferenceBalance(const MosaicImage& m, bool every_row = false) {
    std::uint64_t sum[kChannels] = {}, count[kChannels] = {};
    for (int r = 1; r < m.height - 1; ++r) {
        if (!every_row && r % 16 > 1) continue;  // the balance's rows: r mod 16 is 0 or 1
        for (int c = 1; c < kSensorWidth - 1; ++c) {
            sum[OwnChannel(r, c)] += m(r, c);
            ++count[OwnChannel(r, c)];
        }
    }
    std::uint64_t mean[kChannels], least = UINT64_MAX;
    for (int ch = 0; ch < kChannels; ++ch) {
        mean[ch] = (sum[ch] * 65536) / count[ch];
        if (mean[ch] != 0) least = std::min(least, mean[ch]);
    }
    ReferenceBalanceGains g{};
    for (int ch = 0; ch < kChannels; ++ch) {
        std::uint64_t b = mean[ch] == 0 ? 65536 : (2 * 65536 * least + mean[ch]) / (2 * mean[ch]);
        b = std::max<std::uint64_t>(b, 1024);
        g.b[ch] = static_cast<std::uint32_t>(b);
        g.u[ch] = static_cast<std::uint32_t>((2 * 4294967296ull + b) / (2 * b));
    }
    return g;
}
// A sample balanced (value x b / 2^16, halves up) and a finished value
// restored (value x u / 2^16, halves up, at most 65535).
inline std::uint16_t ReferenceBalanced(std::uint16_t value, std::uint32_t b) {
    return static_cast<std::uint16_t>((2ull * value * b + 65536) / 131072);
}
inline std::uint16_t ReferenceRestored(std::uint16_t value, std::uint32_t u) {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, (2ull * value * u + 65536) / 131072));
}

// The calibration of one site, written from the rule in
// docs/calibration.md with a floor division of its own (not the kernel's
// shift): 0 stays 0, else ((16 v - o) g + 2^19) / 2^20 rounded down,
// clamped to 1 ... 65535.
inline std::uint16_t ReferenceCalibrated(std::uint16_t v, std::int32_t o, std::uint32_t g) {
    if (v == 0) return 0;
    const std::int64_t num = (16 * static_cast<std::int64_t>(v) - o) * static_cast<std::int64_t>(g) + (1 << 19);
    const std::int64_t t = FloorDiv(num, 1 << 20);
    return static_cast<std::uint16_t>(t < 1 ? 1 : (t > 65535 ? 65535 : t));
}

// A calibration as the reference takes it: per site, row-major, the offset,
// the gain and whether it is a defect.
struct ReferenceCalibration {
    std::vector<std::int32_t> o = std::vector<std::int32_t>(kSensorWidth * kSensorHeight, 0);
    std::vector<std::uint32_t> g = std::vector<std::uint32_t>(kSensorWidth * kSensorHeight, 65536);
    std::vector<bool> defect = std::vector<bool>(kSensorWidth * kSensorHeight, false);
};

// The mosaic `m` (as read, or a stack's) calibrated (where `tables`: not a
// stack's, and not a calibration of defects alone) and its
// defects cleared in place, then repaired; the dead samples' counts and the
// defect repairs', by colour.
inline void ReferenceCalibrateAndRepair(const ReferenceCalibration& cal, bool tables, MosaicImage& m, Counts& dead,
                                        Counts& defects) {
    for (int r = 0; r < m.height; ++r) {
        Counts zeros{};
        for (int c = 0; c < kSensorWidth; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * kSensorWidth + c;
            std::uint16_t& v = m.at(r, c);
            if (tables) v = ReferenceCalibrated(v, cal.o[at], cal.g[at]);
            if (cal.defect[at] && v != 0 && c >= 2 && c <= kSensorWidth - 3) {
                v = 0;
                ++defects[OwnChannel(r, c)];
                ++zeros[OwnChannel(r, c)];
            }
        }
        Counts repaired{};
        ReferenceRepairRow(m.row(r), r, repaired);
        for (int ch = 0; ch < kChannels; ++ch) dead[ch] += repaired[ch] - zeros[ch];
    }
}

// The repaired mosaic of a readout, and its counts.
inline Counts ReferenceMosaic(const PackedReadout& bytes, MosaicImage& m) {
    Counts n{};
    for (int r = 0; r < m.height; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) m.at(r, c) = ReferenceSample(bytes.rows[r], c);
        ReferenceRepairRow(m.row(r), r, n);
    }
    return n;
}

// The converter's whole conversion of `bytes` into `f`, and the samples as
// read into `plane`.
inline Counts ReferenceConvert(const PackedReadout& bytes, SamplePlane& plane, RgbFrame& f) {
    ReferenceUnpack(bytes, plane);
    MosaicImage m(kSensorHeight);
    Counts n{};
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) m.at(r, c) = plane.rows[r][c];
        ReferenceRepairRow(m.row(r), r, n);
    }
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const Rgb v = ReferenceBilinear(m, r, c);
            for (int ch = 0; ch < kChannels; ++ch) f.rows[r][c][ch] = v[ch];
        }
    }
    return n;
}

}  // namespace rawrgb::test
