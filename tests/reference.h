// Deliberately plain versions of every stage, written from the rules sample
// by sample and pixel by pixel with the colour taken from the parities: the
// oracle that the stages, the pipeline and the converter are compared with.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sensor.h"

namespace rawrgb::test {

inline int OwnChannel(int r, int c) {
    if (r % 2 == 0 && c % 2 == 0) return kRed;
    if (r % 2 == 1 && c % 2 == 1) return kBlue;
    return kGreen;
}

inline bool OnBorder(int r, int c) {
    return r == 0 || r == kSensorHeight - 1 || c == 0 || c == kSensorWidth - 1;
}

// Sample i of a group is bits 10i to 10i + 9 of the 80-bit number whose five
// 16-bit digits are the group's little-endian words, most significant first.
inline void ReferenceUnpack(const PackedReadout& bytes, SamplePlane& plane) {
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const std::uint8_t* group = &bytes.rows[r][c / kGroupSamples * kGroupBytes];
            const int first_bit = 10 * (c % kGroupSamples);
            unsigned reading = 0;
            for (int bit = first_bit; bit < first_bit + kSampleBits; ++bit) {
                const int word = bit / 16, in_word = 15 - bit % 16;  // most significant first
                const unsigned value = group[2 * word] | group[2 * word + 1] << 8;
                reading = reading << 1 | ((value >> in_word) & 1);
            }
            plane.rows[r][c] = static_cast<std::uint16_t>(reading * 64);
        }
    }
}

// Each sample into its own channel; the other channels are left.
inline void ReferencePlace(const SamplePlane& plane, RgbFrame& f) {
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) f.rows[r][c][OwnChannel(r, c)] = plane.rows[r][c];
    }
}

// Counts of repairs by channel: R, G, B.
using Counts = std::array<int, kChannels>;

// Repairs rows 0 to rows - 1.
inline Counts ReferenceRepair(RgbFrame& f, int rows = kSensorHeight) {
    Counts n{};
    for (int r = 0; r < rows; ++r) {
        for (int c = 2; c <= kSensorWidth - 3; ++c) {
            const int ch = OwnChannel(r, c);
            if (f.rows[r][c][ch] != 0) continue;
            const std::uint32_t sum = f.rows[r][c - 2][ch] + f.rows[r][c + 2][ch];
            f.rows[r][c][ch] = static_cast<std::uint16_t>(sum / 2);
            ++n[ch];
        }
    }
    return n;
}

inline std::string Report(const Counts& n) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d pixels remapped\n   %d pixels in Red channel\n"
                  "   %d pixels in Green channel\n   %d pixels in Blue channel\n",
                  n[0] + n[1] + n[2], n[0], n[1], n[2]);
    return text;
}

// Every missing channel of an interior pixel is the mean, rounded down, of
// the pixels of that colour among its eight neighbours. Fills rows 1 to
// rows - 2.
inline void ReferenceInterpolate(RgbFrame& f, int rows = kSensorHeight) {
    for (int r = 1; r < rows - 1; ++r) {
        for (int c = 1; c < kSensorWidth - 1; ++c) {
            for (int ch = 0; ch < kChannels; ++ch) {
                if (ch == OwnChannel(r, c)) continue;
                std::uint32_t sum = 0, count = 0;
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        if ((dr != 0 || dc != 0) && OwnChannel(r + dr, c + dc) == ch) {
                            sum += f.rows[r + dr][c + dc][ch];
                            ++count;
                        }
                    }
                }
                f.rows[r][c][ch] = static_cast<std::uint16_t>(sum / count);
            }
        }
    }
}

}  // namespace rawrgb::test

namespace rawrgb::test {

// The whole conversion of `bytes` into a zero-filled `f`.
inline Counts ReferenceConvert(const PackedReadout& bytes, SamplePlane& plane, RgbFrame& f) {
    ReferenceUnpack(bytes, plane);
    ReferencePlace(plane, f);
    const Counts n = ReferenceRepair(f);
    ReferenceInterpolate(f);
    return n;
}

}  // namespace rawrgb::test
