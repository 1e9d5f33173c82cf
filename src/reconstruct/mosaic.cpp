#include "reconstruct/mosaic.h"

#include <cstdint>

namespace rawrgb {
namespace {

template <int kEven, int kOdd>
RAWRGB_BODY void Gather(const Pixel* __restrict pixels, MosaicRow& mosaic) {
    std::uint16_t* __restrict even = mosaic.at(0);
    std::uint16_t* __restrict odd = mosaic.at(1);
    for (int p = 0; p < kPairs; ++p) {
        even[p] = pixels[2 * p][kEven];
        odd[p] = pixels[2 * p + 1][kOdd];
    }
    // Column -2j is column 2j, -2j + 1 is 2j - 1; column 3343 + k is 3343 - k.
    for (int j = 1; j <= kHalfMargin; ++j) {
        even[-j] = even[j];
        odd[-j] = odd[j - 1];
        even[kPairs - 1 + j] = even[kPairs - j];
        odd[kPairs - 1 + j] = odd[kPairs - 1 - j];
    }
}

}  // namespace

// The interleaving is a copy, the same on every path. A pixel pair is
// written as three 32-bit words (R G, B R, G B), which the vectoriser takes
// where six 16-bit values it does not; it takes the loop only where it
// stands in the function itself.
using PairWord __attribute__((may_alias, aligned(2))) = std::uint32_t;

RAWRGB_BODY std::uint32_t Word(std::uint16_t low, std::uint16_t high) {
    return low | static_cast<std::uint32_t>(high) << 16;
}

void InterleavePlain(const ChannelHalves& in, Pixel* __restrict out) {
    auto* __restrict w = reinterpret_cast<PairWord*>(out);
    for (int p = 0; p < kPairs; ++p) {
        w[3 * p] = Word(in.c[0][p], in.c[1][p]);
        w[3 * p + 1] = Word(in.c[2][p], in.c[3][p]);
        w[3 * p + 2] = Word(in.c[4][p], in.c[5][p]);
    }
}

void GatherRedRowPlain(const PixelRow& pixels, MosaicRow& mosaic) { Gather<kRed, kGreen>(pixels, mosaic); }
void GatherBlueRowPlain(const PixelRow& pixels, MosaicRow& mosaic) { Gather<kGreen, kBlue>(pixels, mosaic); }

RAWRGB_AVX2 void InterleaveAvx2(const ChannelHalves& in, Pixel* __restrict out) {
    auto* __restrict w = reinterpret_cast<PairWord*>(out);
    for (int p = 0; p < kPairs; ++p) {
        w[3 * p] = Word(in.c[0][p], in.c[1][p]);
        w[3 * p + 1] = Word(in.c[2][p], in.c[3][p]);
        w[3 * p + 2] = Word(in.c[4][p], in.c[5][p]);
    }
}
RAWRGB_AVX2 void GatherRedRowAvx2(const PixelRow& pixels, MosaicRow& mosaic) { Gather<kRed, kGreen>(pixels, mosaic); }
RAWRGB_AVX2 void GatherBlueRowAvx2(const PixelRow& pixels, MosaicRow& mosaic) {
    Gather<kGreen, kBlue>(pixels, mosaic);
}

}  // namespace rawrgb
