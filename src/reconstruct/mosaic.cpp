#include "reconstruct/mosaic.h"

#include <cstdint>

#include "reconstruct/interpolate.h"
#include "reconstruct/repair.h"

namespace rawrgb {
namespace {

// One row of samples into its own channels: a row alternates two colours,
// kEven at the even columns and kOdd at the odd ones.
template <int kEven, int kOdd>
void PlaceRow(const std::uint16_t* samples, std::uint16_t (*pixels)[kChannels]) {
    for (int c = 0; c < kSensorWidth; c += 2) {
        pixels[c][kEven] = samples[c];
        pixels[c + 1][kOdd] = samples[c + 1];
    }
}

}  // namespace

void PlaceMosaic(const SamplePlane& plane, RgbFrame& frame) {
    for (int r = 0; r < kSensorHeight; r += 2) {
        PlaceRow<kRed, kGreen>(plane.rows[r], frame.rows[r]);
        PlaceRow<kGreen, kBlue>(plane.rows[r + 1], frame.rows[r + 1]);
    }
    RepairDeadSamples(frame);
    InterpolateMissingChannels(frame);
}

}  // namespace rawrgb
