#include "reconstruct/bilinear.h"

#include <cstdint>

#include "reconstruct/means.h"
#include "reconstruct/mosaic.h"

namespace rawrgb {
namespace {

// The rows around the sites of one parity q of a row: the site itself, its
// left and right neighbours, those above and below it and the four diagonal
// ones, each as the half that holds it, indexed by the pair.
struct Around {
    const std::uint16_t *own, *left, *right, *above, *below, *above_left, *above_right, *below_left, *below_right;
};

template <int kQ>
RAWRGB_BODY Around AroundSites(const MosaicRow& a, const MosaicRow& s, const MosaicRow& b) {
    return {Shifted<kQ, 0>(s),  Shifted<kQ, -1>(s), Shifted<kQ, 1>(s),  Shifted<kQ, 0>(a), Shifted<kQ, 0>(b),
            Shifted<kQ, -1>(a), Shifted<kQ, 1>(a),  Shifted<kQ, -1>(b), Shifted<kQ, 1>(b)};
}

// At a colour site (R or B): G from the four orthogonal neighbours, the
// third colour from the four diagonal ones.
RAWRGB_BODY void ColourSite(const Around& n, int p, FinishedPair& v) {
    v.own = n.own[p];
    v.green_at_colour = MeanOf4Narrow(n.above[p], n.below[p], n.left[p], n.right[p]);
    v.third = MeanOf4Narrow(n.above_left[p], n.above_right[p], n.below_left[p], n.below_right[p]);
}

// At a G site: the row's colour from left and right, the column's from
// above and below.
RAWRGB_BODY void GreenSite(const Around& n, int p, FinishedPair& v) {
    v.green = n.own[p];
    v.row_colour = MeanOf2Narrow(n.left[p], n.right[p]);
    v.column_colour = MeanOf2Narrow(n.above[p], n.below[p]);
}

// A row whose colour sites are at columns 2p + kQ: the interior pairs in
// one loop, then the two at the ends, whose outer site keeps only its own
// channel (and whose neighbours beyond the row are never read).
template <int kQ>
RAWRGB_BODY void BilinearRow(const MosaicRow& a, const MosaicRow& s, const MosaicRow& b, Pixel* __restrict out) {
    const Around colour = AroundSites<kQ>(a, s, b), green = AroundSites<1 - kQ>(a, s, b);
    for (int p = 1; p < kPairs - 1; ++p) {
        FinishedPair v;
        ColourSite(colour, p, v);
        GreenSite(green, p, v);
        PutPair<kQ>(out, p, v);
    }
    // Column 0 is the first pair's colour site on a red row (kQ 0), its G
    // site on a blue row; column 3343 is the last pair's other site.
    FinishedPair first{}, last{};
    if constexpr (kQ == 0) {
        first.own = colour.own[0];
        GreenSite(green, 0, first);
        ColourSite(colour, kPairs - 1, last);
        last.green = green.own[kPairs - 1];
    } else {
        ColourSite(colour, 0, first);
        first.green = green.own[0];
        GreenSite(green, kPairs - 1, last);
        last.own = colour.own[kPairs - 1];
    }
    PutPair<kQ>(out, 0, first);
    PutPair<kQ>(out, kPairs - 1, last);
}

template <int kQ>
void EdgeRow(const MosaicRow& s, Pixel* out) {
    const std::uint16_t* own = Shifted<kQ, 0>(s);
    const std::uint16_t* green = Shifted<1 - kQ, 0>(s);
    for (int p = 0; p < kPairs; ++p) {
        FinishedPair v{};
        v.own = own[p];
        v.green = green[p];
        PutPair<kQ>(out, p, v);
    }
}

}  // namespace

void BilinearRedRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRow<0>(above, row, below, out);
}
void BilinearBlueRowPlain(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out) {
    BilinearRow<1>(above, row, below, out);
}

RAWRGB_AVX2 void BilinearRedRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below,
                                    PixelRow& out) {
    BilinearRow<0>(above, row, below, out);
}
RAWRGB_AVX2 void BilinearBlueRowAvx2(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below,
                                     PixelRow& out) {
    BilinearRow<1>(above, row, below, out);
}

void EdgeRedRow(const MosaicRow& row, PixelRow& out) { EdgeRow<0>(row, out); }
void EdgeBlueRow(const MosaicRow& row, PixelRow& out) { EdgeRow<1>(row, out); }

}  // namespace rawrgb
