// Unpacking of one packed row into its two halves, the mosaic's first stage.
//
// Reads:  one row of the packed readout, 418 groups of ten bytes. A group
//         holds eight 10-bit samples, columns 8g to 8g + 7. Taken as five
//         little-endian 16-bit words W0..W4, written one after the other most
//         significant bit first, the group is an 80-bit stream in which
//         sample i is the ten bits starting at bit 10i, most significant first.
//         In bytes B0..B9: sample 0 = 4*B1 + B0/64, 1 = 16*(B0%64) + B3/16,
//         2 = 64*(B3%16) + B2/4, 3 = 256*(B2%4) + B5, and 4..7 likewise from
//         B4 B7 B6 B9 B8.
// Writes: every sample of the row exactly once, as the reading shifted left
//         by 6 (0 to 65472), into the row's halves (sensor.h): column 2p to
//         half 0 at p, column 2p + 1 to half 1 at p. The margins are not
//         written, and the row need not be cleared.
// Checks: nothing. Every bit pattern is a valid reading; exactly the row's
//         4180 bytes are read.
#pragma once

#include "sensor.h"

namespace rawrgb {

// Plain C++, group by group: the path on any processor.
void UnpackHalvesPlain(const PackedRow& packed, MosaicRow& halves);

// AVX2, four groups at a time; only on a processor that has AVX2.
void UnpackHalvesAvx2(const PackedRow& packed, MosaicRow& halves);

// The row's samples in column order again, for a caller that takes rows of
// samples as read (values 0 to 1671 of each half).
void JoinHalves(const MosaicRow& halves, SampleRow& samples);

// The other way: a row of samples in column order into its halves (values
// 0 to 1671 of each; the margins are not written), for a mosaic held as
// samples (a stack) that the loop takes in place of a readout.
void SplitHalves(const SampleRow& samples, MosaicRow& halves);

}  // namespace rawrgb
