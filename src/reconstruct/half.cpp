#include "reconstruct/half.h"

#include "reconstruct/means.h"
#include "reconstruct/mosaic.h"  // RAWRGB_BODY, RAWRGB_AVX2

namespace rawrgb {
namespace {

// Pair p of the red row is the cell's R and its upper G; pair p of the blue
// row its lower G and its B.
RAWRGB_BODY void Half(const MosaicRow& red_row, const MosaicRow& blue_row, Pixel* __restrict out) {
    const std::uint16_t* __restrict r = red_row.at(0);
    const std::uint16_t* __restrict g_upper = red_row.at(1);
    const std::uint16_t* __restrict g_lower = blue_row.at(0);
    const std::uint16_t* __restrict b = blue_row.at(1);
    for (int i = 0; i < kHalfWidth; ++i) {
        out[i][kRed] = r[i];
        out[i][kGreen] = MeanOf2(g_upper[i], g_lower[i]);
        out[i][kBlue] = b[i];
    }
}

}  // namespace

void HalfRowPlain(const MosaicRow& red_row, const MosaicRow& blue_row, HalfPixelRow& out) {
    Half(red_row, blue_row, out);
}

RAWRGB_AVX2 void HalfRowAvx2(const MosaicRow& red_row, const MosaicRow& blue_row, HalfPixelRow& out) {
    Half(red_row, blue_row, out);
}

}  // namespace rawrgb
