#include "reconstruct/gradient.h"

#include <cstdint>

namespace rawrgb {
namespace {

using std::int32_t;
using std::uint16_t;

// The window's values around a site at column 2p + q: A<dy, dx> is the site
// dy rows below and dx columns right of it, as a run over p.
template <int kQ>
struct Window {
    const MosaicRow* const* rows;
    template <int kDy, int kDx>
    const uint16_t* A() const {
        return Shifted<kQ, kDx>(*rows[kDy + 2]);
    }
};

// At a site of the row's own colour C: G and the third colour.
template <int kQ>
RAWRGB_BODY void AtColour(const Window<kQ>& w, uint16_t* __restrict green, uint16_t* __restrict third) {
    const uint16_t *c = w.template A<0, 0>(), *nn = w.template A<-2, 0>(), *ss = w.template A<2, 0>(),
                   *ww = w.template A<0, -2>(), *ee = w.template A<0, 2>();
    const uint16_t *n = w.template A<-1, 0>(), *s = w.template A<1, 0>(), *wl = w.template A<0, -1>(),
                   *er = w.template A<0, 1>();
    const uint16_t *nw = w.template A<-1, -1>(), *ne = w.template A<-1, 1>(), *sw = w.template A<1, -1>(),
                   *se = w.template A<1, 1>();
    for (int p = 0; p < kPairs; ++p) {
        const int32_t laplacian = 4 * c[p] - (nn[p] + ss[p] + ww[p] + ee[p]);
        const int32_t greens = n[p] + s[p] + wl[p] + er[p];
        const int32_t thirds = nw[p] + ne[p] + sw[p] + se[p];
        green[p] = Clamp16(Scaled<3>(2 * greens + laplacian));
        third[p] = Clamp16(Scaled<4>(4 * thirds + 3 * laplacian));
    }
}

// At a G site: the colour of its row (left and right) and of its column
// (above and below).
template <int kQ>
RAWRGB_BODY void AtGreen(const Window<kQ>& w, uint16_t* __restrict row_colour,
                         uint16_t* __restrict column_colour) {
    const uint16_t *g = w.template A<0, 0>(), *nn = w.template A<-2, 0>(), *ss = w.template A<2, 0>(),
                   *ww = w.template A<0, -2>(), *ee = w.template A<0, 2>();
    const uint16_t *n = w.template A<-1, 0>(), *s = w.template A<1, 0>(), *wl = w.template A<0, -1>(),
                   *er = w.template A<0, 1>();
    const uint16_t *nw = w.template A<-1, -1>(), *ne = w.template A<-1, 1>(), *sw = w.template A<1, -1>(),
                   *se = w.template A<1, 1>();
    for (int p = 0; p < kPairs; ++p) {
        const int32_t common = 10 * g[p] - 2 * (nw[p] + ne[p] + sw[p] + se[p]);
        const int32_t across = ww[p] + ee[p], down = nn[p] + ss[p];
        row_colour[p] = Clamp16(Scaled<4>(common + 8 * (wl[p] + er[p]) - 2 * across + down));
        column_colour[p] = Clamp16(Scaled<4>(common + 8 * (n[p] + s[p]) - 2 * down + across));
    }
}

// A red row has its R sites at the even columns (q = 0) and G at the odd
// ones; a blue row G at the even ones and B at the odd (q = 1).
template <int kOwn, int kThird, int kColourQ, bool kAvx2>
RAWRGB_BODY void Row(MosaicWindow rows, PixelRow& out) {
    constexpr int kGreenQ = 1 - kColourQ;
    ChannelHalves h;
    const uint16_t* own = rows[2]->at(kColourQ);
    for (int p = 0; p < kPairs; ++p) h.at(kOwn, kColourQ)[p] = own[p];
    const uint16_t* green = rows[2]->at(kGreenQ);
    for (int p = 0; p < kPairs; ++p) h.at(kGreen, kGreenQ)[p] = green[p];
    AtColour(Window<kColourQ>{rows}, h.at(kGreen, kColourQ), h.at(kThird, kColourQ));
    AtGreen(Window<kGreenQ>{rows}, h.at(kOwn, kGreenQ), h.at(kThird, kGreenQ));
    Interleave<kAvx2>(h, out);
}

}  // namespace

void GradientRedRowPlain(MosaicWindow rows, PixelRow& out) { Row<kRed, kBlue, 0, false>(rows, out); }
void GradientBlueRowPlain(MosaicWindow rows, PixelRow& out) { Row<kBlue, kRed, 1, false>(rows, out); }

RAWRGB_AVX2 void GradientRedRowAvx2(MosaicWindow rows, PixelRow& out) { Row<kRed, kBlue, 0, true>(rows, out); }
RAWRGB_AVX2 void GradientBlueRowAvx2(MosaicWindow rows, PixelRow& out) { Row<kBlue, kRed, 1, true>(rows, out); }

}  // namespace rawrgb
