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

void GatherRedRowPlain(const PixelRow& pixels, MosaicRow& mosaic) { Gather<kRed, kGreen>(pixels, mosaic); }
void GatherBlueRowPlain(const PixelRow& pixels, MosaicRow& mosaic) { Gather<kGreen, kBlue>(pixels, mosaic); }

RAWRGB_AVX2 void GatherRedRowAvx2(const PixelRow& pixels, MosaicRow& mosaic) { Gather<kRed, kGreen>(pixels, mosaic); }
RAWRGB_AVX2 void GatherBlueRowAvx2(const PixelRow& pixels, MosaicRow& mosaic) {
    Gather<kGreen, kBlue>(pixels, mosaic);
}

}  // namespace rawrgb
