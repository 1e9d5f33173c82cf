#include "reconstruct/half.h"

#include "reconstruct/means.h"
#include "reconstruct/mosaic.h"  // RAWRGB_BODY, RAWRGB_AVX2

namespace rawrgb {
namespace {

RAWRGB_BODY void Half(const Pixel* __restrict red_row, const Pixel* __restrict blue_row, Pixel* __restrict out) {
    for (int i = 0; i < kHalfWidth; ++i) {
        out[i][kRed] = red_row[2 * i][kRed];
        out[i][kGreen] = MeanOf2(red_row[2 * i + 1][kGreen], blue_row[2 * i][kGreen]);
        out[i][kBlue] = blue_row[2 * i + 1][kBlue];
    }
}

}  // namespace

void HalfRowPlain(const PixelRow& red_row, const PixelRow& blue_row, HalfPixelRow& out) {
    Half(red_row, blue_row, out);
}

RAWRGB_AVX2 void HalfRowAvx2(const PixelRow& red_row, const PixelRow& blue_row, HalfPixelRow& out) {
    Half(red_row, blue_row, out);
}

}  // namespace rawrgb
