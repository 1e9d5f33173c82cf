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

// The 13 neighbours a site's filters read, as runs over p.
template <int kQ>
struct Neighbours {
    const uint16_t *c, *nn, *ss, *ww, *ee, *n, *s, *w, *e, *nw, *ne, *sw, *se;
    explicit Neighbours(MosaicWindow rows) {
        const Window<kQ> at{rows};
        c = at.template A<0, 0>(), nn = at.template A<-2, 0>(), ss = at.template A<2, 0>();
        ww = at.template A<0, -2>(), ee = at.template A<0, 2>();
        n = at.template A<-1, 0>(), s = at.template A<1, 0>(), w = at.template A<0, -1>(), e = at.template A<0, 1>();
        nw = at.template A<-1, -1>(), ne = at.template A<-1, 1>(), sw = at.template A<1, -1>(),
        se = at.template A<1, 1>();
    }
};

// At a site of the row's own colour C: G and the third colour.
template <int kQ>
RAWRGB_BODY void AtColour(const Neighbours<kQ>& a, int p, uint16_t& green, uint16_t& third) {
    const int32_t laplacian = 4 * a.c[p] - (a.nn[p] + a.ss[p] + a.ww[p] + a.ee[p]);
    const int32_t greens = a.n[p] + a.s[p] + a.w[p] + a.e[p];
    const int32_t thirds = a.nw[p] + a.ne[p] + a.sw[p] + a.se[p];
    green = Clamp16(Scaled<3>(2 * greens + laplacian));
    third = Clamp16(Scaled<4>(4 * thirds + 3 * laplacian));
}

// At a G site: the colour of its row (left and right) and of its column
// (above and below).
template <int kQ>
RAWRGB_BODY void AtGreen(const Neighbours<kQ>& a, int p, uint16_t& row_colour, uint16_t& column_colour) {
    const int32_t common = 10 * a.c[p] - 2 * (a.nw[p] + a.ne[p] + a.sw[p] + a.se[p]);
    const int32_t across = a.ww[p] + a.ee[p], down = a.nn[p] + a.ss[p];
    row_colour = Clamp16(Scaled<4>(common + 8 * (a.w[p] + a.e[p]) - 2 * across + down));
    column_colour = Clamp16(Scaled<4>(common + 8 * (a.n[p] + a.s[p]) - 2 * down + across));
}

// A red row has its R sites at the even columns (q = 0) and G at the odd
// ones; a blue row G at the even ones and B at the odd (q = 1). One pass
// fills a pixel pair a step, both sites.
template <int kColourQ>
RAWRGB_BODY void Row(MosaicWindow rows, Pixel* __restrict out) {
    const Neighbours<kColourQ> colour(rows);
    const Neighbours<1 - kColourQ> green(rows);
    for (int p = 0; p < kPairs; ++p) {
        FinishedPair v;
        v.own = colour.c[p], v.green = green.c[p];
        AtColour(colour, p, v.green_at_colour, v.third);
        AtGreen(green, p, v.row_colour, v.column_colour);
        PutPair<kColourQ>(out, p, v);
    }
}

}  // namespace

void GradientRedRowPlain(MosaicWindow rows, PixelRow& out) { Row<0>(rows, out); }
void GradientBlueRowPlain(MosaicWindow rows, PixelRow& out) { Row<1>(rows, out); }

RAWRGB_AVX2 void GradientRedRowAvx2(MosaicWindow rows, PixelRow& out) { Row<0>(rows, out); }
RAWRGB_AVX2 void GradientBlueRowAvx2(MosaicWindow rows, PixelRow& out) { Row<1>(rows, out); }

}  // namespace rawrgb
