#include "reconstruct/interpolate.h"

#include <cstdint>

#include "reconstruct/means.h"

namespace rawrgb {
namespace {

using Pixel = std::uint16_t[kChannels];

// A row of the filter alternates G with one other colour, its own (R on even
// rows, B on odd rows). The third colour lies in the rows above and below, at
// the columns of this row's G sites.

// At a site of the row's own colour: the third colour from the four
// diagonals, G from the four orthogonal neighbours.
template <int kThird>
inline void FillColourSite(const Pixel* above, Pixel* row, const Pixel* below, int c) {
    row[c][kThird] = MeanOf4(above[c - 1][kThird], above[c + 1][kThird],
                             below[c - 1][kThird], below[c + 1][kThird]);
    row[c][kGreen] = MeanOf4(above[c][kGreen], row[c - 1][kGreen],
                             row[c + 1][kGreen], below[c][kGreen]);
}

// At a G site: the third colour from above and below, the row's own colour
// from left and right.
template <int kOwn, int kThird>
inline void FillGreenSite(const Pixel* above, Pixel* row, const Pixel* below, int c) {
    row[c][kThird] = MeanOf2(above[c][kThird], below[c][kThird]);
    row[c][kOwn] = MeanOf2(row[c - 1][kOwn], row[c + 1][kOwn]);
}

// Interior columns run from 1 to 3342 and so pair up as (odd, even): an even
// row steps over (G, R), an odd row over (B, G).
void FillRedRow(const Pixel* above, Pixel* row, const Pixel* below) {
    for (int c = 1; c < kSensorWidth - 1; c += 2) {
        FillGreenSite<kRed, kBlue>(above, row, below, c);
        FillColourSite<kBlue>(above, row, below, c + 1);
    }
}

void FillBlueRow(const Pixel* above, Pixel* row, const Pixel* below) {
    for (int c = 1; c < kSensorWidth - 1; c += 2) {
        FillColourSite<kRed>(above, row, below, c);
        FillGreenSite<kBlue, kRed>(above, row, below, c + 1);
    }
}

}  // namespace

void InterpolateMissingChannels(RgbFrame& frame) {
    // Interior rows run from 1 to 2482 and so pair up as (odd, even).
    for (int r = 1; r < kSensorHeight - 1; r += 2) {
        FillBlueRow(frame.rows[r - 1], frame.rows[r], frame.rows[r + 1]);
        FillRedRow(frame.rows[r], frame.rows[r + 1], frame.rows[r + 2]);
    }
}

}  // namespace rawrgb
