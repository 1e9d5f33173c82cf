#include "reconstruct/gains.h"

#include "reconstruct/mosaic.h"  // RAWRGB_BODY, RAWRGB_AVX2

namespace rawrgb {
namespace {

RAWRGB_BODY std::uint16_t Gained(std::uint32_t value, std::uint32_t q16) {
    const std::uint64_t v = (static_cast<std::uint64_t>(value) * q16 + (1u << 15)) >> 16;
    return static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
}

RAWRGB_BODY void Apply(const Pixel* in, Pixel* out, int count, const Gains& gains) {
    const std::uint32_t r = gains.q16[kRed], g = gains.q16[kGreen], b = gains.q16[kBlue];
    for (int i = 0; i < count; ++i) {
        out[i][kRed] = Gained(in[i][kRed], r);
        out[i][kGreen] = Gained(in[i][kGreen], g);
        out[i][kBlue] = Gained(in[i][kBlue], b);
    }
}

}  // namespace

void ApplyGainsPlain(const Pixel* in, Pixel* out, int count, const Gains& gains) { Apply(in, out, count, gains); }

RAWRGB_AVX2 void ApplyGainsAvx2(const Pixel* in, Pixel* out, int count, const Gains& gains) {
    Apply(in, out, count, gains);
}

}  // namespace rawrgb
