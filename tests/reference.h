// Deliberately plain versions of repair and interpolation, written from the
// rules pixel by pixel with the colour taken from the parities: the oracle
// that the stages are compared with.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rawrgb/sensor.h"

namespace rawrgb::test {

inline int OwnChannel(int r, int c) {
    if (r % 2 == 0 && c % 2 == 0) return kRed;
    if (r % 2 == 1 && c % 2 == 1) return kBlue;
    return kGreen;
}

inline bool OnBorder(int r, int c) {
    return r == 0 || r == kSensorHeight - 1 || c == 0 || c == kSensorWidth - 1;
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
