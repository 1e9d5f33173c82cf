// DNG: the sensor's mosaic as it is, one 16-bit sample a site, behind the
// RGGB pattern, uncompressed, in the file's first (and only) IFD. Black
// level 0 and white level 65472 (1023 << 6) leave the samples in the 16-bit
// scale the converter uses.
//
// The user's rationals (ColorMatrix1, SRATIONAL; AsShotNeutral, RATIONAL)
// are written from their doubles: a value whose shortest decimal (the one
// that reads back as the same double, "0.3") is a fraction of a power of
// ten that the type holds, reduced, is written as that fraction (3/10);
// any other as the fraction closest to the double whose numerator and
// denominator the type holds (the better of the last convergent and
// semiconvergent of its continued fraction). Integer arithmetic only, so
// every platform writes the same fractions.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <utility>
#include <vector>

#include "tiff_file.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

constexpr std::uint16_t kD65 = 21;  // EXIF LightSource

struct Fraction {
    std::uint64_t num, den;  // the magnitude's
};

// a * b < c * d, exactly, for 64-bit a, c and b, d below 2^32.
bool ProductLess(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    const auto wide = [](std::uint64_t x, std::uint64_t y) {
        const std::uint64_t low = (x & 0xFFFFFFFFu) * y, high = (x >> 32) * y;  // y < 2^32: no overflow
        const std::uint64_t sum_low = (low & 0xFFFFFFFFu) | ((high & 0xFFFFFFFFu) + (low >> 32)) << 32;
        const std::uint64_t sum_high = (high >> 32) + (((high & 0xFFFFFFFFu) + (low >> 32)) >> 32);
        return std::pair<std::uint64_t, std::uint64_t>(sum_high, sum_low);
    };
    return wide(a, b) < wide(c, d);
}

// The shortest decimal of v > 0 as digits / 10^k, reduced, if it fits.
bool DecimalFraction(double v, std::uint64_t most, Fraction* f) {
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    if (r.ec != std::errc()) return false;
    std::uint64_t digits = 0;
    int exponent = 0, length = 0;
    const char* p = text;
    for (bool point = false; p != r.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        if (++length > 18) return false;  // more than 64 bits hold
        digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        if (point) --exponent;
    }
    if (p != r.ptr) exponent += std::atoi(p + 1);
    std::uint64_t den = 1;
    for (; exponent < 0; ++exponent) {
        if (den > UINT64_MAX / 10) return false;
        den *= 10;
    }
    for (; exponent > 0; --exponent) {
        if (digits > most / 10) return false;
        digits *= 10;
    }
    const std::uint64_t common = std::gcd(digits, den);
    *f = {digits / common, den / common};
    return f->num <= most && f->den <= most;
}

// The fraction nearest to v > 0 whose numerator and denominator are at most
// `most`, from the continued fraction of v's exact binary value M / 2^s.
Fraction NearestFraction(double v, std::uint64_t most) {
    int e = 0;
    const double m = std::frexp(v, &e);  // v = m 2^e, m in [0.5, 1)
    std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
    int s = 53 - e;
    while (s > 0 && (mantissa & 1) == 0) mantissa >>= 1, --s;
    if (s <= 0) return {std::min<std::uint64_t>(most, s < -10 ? most : mantissa << -s), 1};  // a whole number
    // The partial quotients a of v, each with the pair (rem, div) it leaves:
    // the complete quotient is a + rem / div. While 2^s holds in 64 bits that
    // is Euclid on (M, 2^s); past that v < 1 (a = 0), and the second step
    // divides 2^s by M bit by bit.
    std::uint64_t n = mantissa, d = 0;
    std::vector<std::uint64_t> quotients;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rests;
    if (s < 64) {
        d = std::uint64_t{1} << s;
    } else {
        quotients.push_back(0);
        rests.emplace_back(mantissa, 0);  // not used: a convergent 0/1 never stops the walk
        std::uint64_t q = 0, rem = 0;
        for (int bit = s; bit >= 0; --bit) {
            rem = rem * 2 + (bit == s ? 1 : 0);
            q = q > most ? q : q * 2 + (rem >= mantissa ? 1 : 0);  // past `most` the walk stops anyway
            if (rem >= mantissa) rem -= mantissa;
        }
        n = mantissa;
        d = rem;
        quotients.push_back(q);
        rests.emplace_back(rem, mantissa);
    }
    while (d != 0) {
        quotients.push_back(n / d);
        rests.emplace_back(n % d, d);
        const std::uint64_t r = n % d;
        n = d;
        d = r;
    }
    // The convergents h/k, until one would leave the type.
    std::uint64_t h2 = 0, h1 = 1, k2 = 1, k1 = 0;  // h(n-2), h(n-1), k(n-2), k(n-1)
    for (std::size_t i = 0; i < quotients.size(); ++i) {
        const std::uint64_t a = quotients[i];
        const std::uint64_t room_h = h1 == 0 ? UINT64_MAX : (most - h2) / h1;  // h1 is 0 after a0 = 0
        const std::uint64_t room_k = k1 == 0 ? UINT64_MAX : (most - k2) / k1;
        if (a <= room_h && a <= room_k) {
            const std::uint64_t h = a * h1 + h2, k = a * k1 + k2;
            h2 = h1, h1 = h, k2 = k1, k1 = k;
            continue;
        }
        // The semiconvergent (t h1 + h2) / (t k1 + k2), t < a, against h1 / k1:
        // it is nearer exactly when the complete quotient a + rem / div is
        // below 2t + k2 / k1.
        const std::uint64_t t = std::min(room_h, room_k);
        if (k1 == 0) return {t * h1 + h2, t * k1 + k2};  // v past `most`: the most
        const auto [rem, div] = rests[i];
        bool semi = a < 2 * t;
        if (a == 2 * t) semi = ProductLess(rem, k1, div, k2);
        if (t >= 1 && semi) return {t * h1 + h2, t * k1 + k2};
        return {h1, k1};
    }
    return {h1, k1};  // exact
}

// v's numerator and denominator as the tag's 32-bit words.
void AddRational(double v, bool is_signed, std::vector<std::uint32_t>* words) {
    const std::uint64_t most = is_signed ? 0x7FFFFFFFu : 0xFFFFFFFFu;
    Fraction f{0, 1};
    if (v != 0 && !DecimalFraction(std::fabs(v), most, &f)) f = NearestFraction(std::fabs(v), most);
    const std::uint32_t num = static_cast<std::uint32_t>(f.num);
    words->push_back(v < 0 ? 0u - num : num);
    words->push_back(static_cast<std::uint32_t>(f.den));
}

class Dng final : public TiffRowWriter {
public:
    Dng(std::FILE* out, const DngTags& tags) : TiffRowWriter(out), tags_(tags) {}

    void Start(const Shape& shape) override {
        TIFF* t = file_.tiff();
        if (t == nullptr) return;
        static const std::uint8_t kVersion[4] = {1, 4, 0, 0}, kBackward[4] = {1, 1, 0, 0};
        static const std::uint16_t kRepeat[2] = {2, 2};
        static const std::uint8_t kPattern[4] = {0, 1, 1, 2};  // R G / G B
        float black = 0;
        std::uint32_t white = 65472;
        // libtiff's floats hold the places; the exact fractions go over them.
        float matrix[9], neutral[3];
        std::vector<std::uint32_t> matrix_words, neutral_words;
        for (int k = 0; k < 9; ++k) {
            matrix[k] = static_cast<float>(tags_.color_matrix[k]);
            AddRational(tags_.color_matrix[k], true, &matrix_words);
        }
        for (int k = 0; k < 3; ++k) {
            neutral[k] = static_cast<float>(tags_.as_shot_neutral[k]);
            AddRational(tags_.as_shot_neutral[k], false, &neutral_words);
        }
        ok_ = SetCommonTags(t, shape, PHOTOMETRIC_CFA) && TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(t, TIFFTAG_DNGVERSION, kVersion) && TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, kBackward) &&
              TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "rawrgb 3344x2484 RGGB sensor") &&
              TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat) &&
              TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, kPattern) && TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black) &&
              TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white) && TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix) &&
              TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, kD65);
        file_.ExactRationals(TIFFTAG_COLORMATRIX1, std::move(matrix_words));
        if (ok_ && tags_.has_as_shot_neutral) {
            ok_ = TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
            file_.ExactRationals(TIFFTAG_ASSHOTNEUTRAL, std::move(neutral_words));
        }
        file_.Begin(shape);
    }

private:
    DngTags tags_;
};

}  // namespace

std::unique_ptr<RowWriter> DngWriter(std::FILE* out, const DngTags& tags) { return std::make_unique<Dng>(out, tags); }

}  // namespace rawrgb::exporter
