// Placement of the samples into the RGB frame, and the reconstruction that
// follows it.
//
// Reads:  every sample of the plane (the plane is not changed).
// Writes: the own channel of every pixel, that is the channel its colour
//         filter measured (R at even row and even column, B at odd row and
//         odd column, G elsewhere), with the sample unchanged; then runs
//         RepairDeadSamples and InterpolateMissingChannels on the frame, in
//         that order. When it returns the frame is the finished image and the
//         repair report has been printed.
// Leaves: the other channels of the border ring (rows 0 and 2483, columns 0
//         and 3343) as the frame's storage held them; no stage reads or
//         writes them.
// Checks: nothing.
#pragma once

#include "rawrgb/sensor.h"

namespace rawrgb {

void PlaceMosaic(const SamplePlane& plane, RgbFrame& frame);

}  // namespace rawrgb
