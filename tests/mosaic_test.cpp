#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "reference.h"
#include "stages.h"
#include "support.h"

namespace rawrgb {
namespace {

using test::Zeroed;

using test::OnBorder;
using test::OwnChannel;

// No sample reads 0, so repair changes nothing; an odd marker can't be the
// result of averaging multiples of 64.
constexpr std::uint16_t kMarker = 1;

TEST(Mosaic, FourSitesOfACellGoToTheirOwnChannels) {
    auto plane = Zeroed<SamplePlane>();
    plane->rows[0][0] = 64;
    plane->rows[0][1] = 128;
    plane->rows[1][0] = 192;
    plane->rows[1][1] = 256;
    plane->rows[kSensorHeight - 1][kSensorWidth - 1] = 320;
    auto frame = Zeroed<RgbFrame>();
    test::Reconstruct(ChosenKernels(), *plane, *frame);
    EXPECT_EQ(frame->rows[0][0][kRed], 64);
    EXPECT_EQ(frame->rows[0][1][kGreen], 128);
    EXPECT_EQ(frame->rows[1][0][kGreen], 192);
    EXPECT_EQ(frame->rows[1][1][kBlue], 256);
    EXPECT_EQ(frame->rows[kSensorHeight - 1][kSensorWidth - 1][kBlue], 320);
}

TEST(Mosaic, OwnChannelsHoldTheSamplesAndOnlyTheRingKeepsItsOtherChannels) {
    auto plane = test::RandomPlane(11, 1 << 30);  // no dead samples
    auto before = Zeroed<SamplePlane>();
    std::memcpy(before.get(), plane.get(), sizeof *plane);
    auto frame = Zeroed<RgbFrame>();
    for (auto& row : frame->rows) {
        for (auto& px : row) px[0] = px[1] = px[2] = kMarker;
    }
    test::Reconstruct(ChosenKernels(), *plane, *frame);

    EXPECT_EQ(std::memcmp(plane.get(), before.get(), sizeof *plane), 0) << "plane changed";
    for (int r = 0; r < kSensorHeight; ++r) {
        for (int c = 0; c < kSensorWidth; ++c) {
            const int own = OwnChannel(r, c);
            ASSERT_EQ(frame->rows[r][c][own], plane->rows[r][c]) << r << "," << c;
            for (int ch = 0; ch < kChannels; ++ch) {
                if (ch == own) continue;
                if (OnBorder(r, c)) {
                    ASSERT_EQ(frame->rows[r][c][ch], kMarker) << r << "," << c << " ch " << ch;
                } else {
                    ASSERT_NE(frame->rows[r][c][ch], kMarker) << r << "," << c << " ch " << ch;
                }
            }
        }
    }
}

// Placement alone, on every path: own channels from the plane, everything
// else exactly as it was.
TEST(Mosaic, PlacementWritesOwnChannelsOnly) {
    auto plane = test::RandomPlane(12, 20);
    for (const auto& [name, kernels] : test::Tables()) {
        auto frame = Zeroed<RgbFrame>();
        std::uint16_t marker = 0;
        for (auto& row : frame->rows) {
            for (auto& px : row) px[0] = ++marker, px[1] = ++marker, px[2] = ++marker;
        }
        test::PlaceAll(*kernels, *plane, *frame);
        marker = 0;
        for (int r = 0; r < kSensorHeight; ++r) {
            for (int c = 0; c < kSensorWidth; ++c) {
                for (int ch = 0; ch < kChannels; ++ch) {
                    const std::uint16_t before = ++marker;
                    const std::uint16_t want = ch == OwnChannel(r, c) ? plane->rows[r][c] : before;
                    ASSERT_EQ(frame->rows[r][c][ch], want) << name << " " << r << "," << c << " ch " << ch;
                }
            }
        }
    }
}

}  // namespace
}  // namespace rawrgb
