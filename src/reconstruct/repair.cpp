#include "reconstruct/repair.h"

#include <cstdint>
#include <cstdio>

#include "reconstruct/means.h"

namespace rawrgb {
namespace {

using Pixel = std::uint16_t[kChannels];

// Columns whose own channel is tested; the two at each end only serve as
// neighbours.
constexpr int kFirstTested = 2;
constexpr int kLastTested = kSensorWidth - 3;

// Replaces the own channel `ch` of pixel c by the mean of the same channel
// two to the left and two to the right, if it reads 0. Returns 1 if it did.
inline int RepairSite(Pixel* row, int c, int ch) {
    if (row[c][ch] != 0) return 0;
    row[c][ch] = MeanOf2(row[c - 2][ch], row[c + 2][ch]);
    return 1;
}

struct RowCounts {
    int even = 0;  // repairs at even columns
    int odd = 0;   // repairs at odd columns
};

// One row, left to right, stepping over a pixel pair: kEven is the own
// channel of the even columns, kOdd that of the odd ones. The left neighbour
// of each test has had its own test already, so a run of dead samples
// decays as it goes.
template <int kEven, int kOdd>
RowCounts RepairRow(Pixel* row) {
    RowCounts counts;
    for (int c = kFirstTested; c < kLastTested; c += 2) {
        counts.even += RepairSite(row, c, kEven);
        counts.odd += RepairSite(row, c + 1, kOdd);
    }
    return counts;
}

}  // namespace

void RepairDeadSamples(RgbFrame& frame) {
    int red = 0, green = 0, blue = 0;
    for (int r = 0; r < kSensorHeight; r += 2) {
        const RowCounts rg = RepairRow<kRed, kGreen>(frame.rows[r]);
        const RowCounts gb = RepairRow<kGreen, kBlue>(frame.rows[r + 1]);
        red += rg.even;
        green += rg.odd + gb.even;
        blue += gb.odd;
    }
    const int total = red + green + blue;
    std::printf("%d pixels remapped\n", total);
    std::printf("   %d pixels in Red channel\n", red);
    std::printf("   %d pixels in Green channel\n", green);
    std::printf("   %d pixels in Blue channel\n", blue);
}

}  // namespace rawrgb
