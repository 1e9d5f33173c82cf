// Unpacking of the packed readout into 16-bit samples.
//
// Reads:  the whole packed readout, 2484 rows of 418 ten-byte groups. A group
//         holds eight 10-bit samples, columns 8g to 8g + 7. Taken as five
//         little-endian 16-bit words W0..W4, written one after the other most
//         significant bit first, the group is an 80-bit stream in which
//         sample i is the ten bits starting at bit 10i, most significant first.
//         In bytes B0..B9: sample 0 = 4*B1 + B0/64, 1 = 16*(B0%64) + B3/16,
//         2 = 64*(B3%16) + B2/4, 3 = 256*(B2%4) + B5, and 4..7 likewise from
//         B4 B7 B6 B9 B8.
// Writes: every sample of the plane exactly once, as the reading shifted left
//         by 6 (0 to 65472). The plane need not be cleared.
// Checks: nothing. Every bit pattern is a valid reading. Exactly the bytes of
//         one readout are read; the caller makes sure they are there.
#pragma once

#include "rawrgb/sensor.h"

namespace rawrgb {

void UnpackPackedRows(const PackedReadout& bytes, SamplePlane& plane);

}  // namespace rawrgb
