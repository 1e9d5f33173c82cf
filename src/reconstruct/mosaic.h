// The mosaic as every method reads it: a row's repaired samples, one a
// site, kept as its two halves (sensor.h), and its border of columns.
//
// Reads:  values 0 to 1671 of each half of a row, unpacked and repaired.
// Writes: MirrorMargins: the margins of both halves, so that the site k
//         columns left of column 0 holds column k and the one k right of
//         column 3343 holds column 3343 - k, for k from 1 to 16: the colour
//         of a margin site follows from its column as inside the row.
// Checks: nothing; allocates nothing.
//
// Also here: how the methods' kernels are written once for both tables, how
// a finished pixel pair is stored, and how the finer methods round.
#pragma once

#include <cstdint>

#include "cpu.h"  // RAWRGB_X86
#include "sensor.h"

// Same-source kernels: a kernel's body is written once, forced inline, and
// instantiated in a plain and an AVX2 function, so both give the same bytes
// by construction and the compiler vectorises the AVX2 one. Where there is
// no AVX2, the AVX2 function is a second plain one.
#define RAWRGB_BODY inline __attribute__((always_inline))
#ifdef RAWRGB_X86
#define RAWRGB_AVX2 __attribute__((target("avx2")))
#else
#define RAWRGB_AVX2
#endif

namespace rawrgb {

// The site dx columns from column 2p + q, for a compile-time q and dx.
template <int kQ, int kDx, typename T>
inline const T* Shifted(const HalfRows<T>& row) {
    return row.at((kQ + kDx) & 1) + ((kQ + kDx) >> 1);
}

// A finished pixel pair, a colour site C and a G site: at C its sample, G
// and the third colour; at G its sample and the colours of its row (left
// and right) and of its column (above and below).
struct FinishedPair {
    std::uint16_t own, green_at_colour, third, green, row_colour, column_colour;
};

// Writes pair p of a row into its pixels, as three 32-bit words (R G, B R,
// G B), which the vectoriser takes where six 16-bit values it does not. A
// red row's colour sites are at the even columns (kColourQ 0: R G), a blue
// row's at the odd ones (1: G B).
using PairWord __attribute__((may_alias, aligned(2))) = std::uint32_t;

RAWRGB_BODY std::uint32_t Word(std::uint16_t low, std::uint16_t high) {
    return low | static_cast<std::uint32_t>(high) << 16;
}

template <int kColourQ>
RAWRGB_BODY void PutPair(Pixel* __restrict out, int p, const FinishedPair& v) {
    auto* __restrict words = reinterpret_cast<PairWord*>(out) + 3 * p;
    if constexpr (kColourQ == 0) {  // (R G B) at R, (R G B) at G
        words[0] = Word(v.own, v.green_at_colour), words[1] = Word(v.third, v.row_colour);
        words[2] = Word(v.green, v.column_colour);
    } else {  // at G, at B
        words[0] = Word(v.column_colour, v.green), words[1] = Word(v.row_colour, v.third);
        words[2] = Word(v.green_at_colour, v.own);
    }
}

// The same for red and blue rows, and for every table: 32 values a row.
void MirrorMargins(MosaicRow& row);

// The one rounding of the finer methods: a weighted sum taken in 32 bits,
// divided by 2^kShift rounding half up (floor of sum / 2^kShift + 1/2, for
// negative sums too), then clamped to 0 ... 65535.
template <int kShift>
inline std::int32_t Scaled(std::int32_t sum) {
    return (sum + (1 << (kShift - 1))) >> kShift;
}

inline std::uint16_t Clamp16(std::int32_t v) {
    return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

}  // namespace rawrgb
