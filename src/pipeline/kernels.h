// The row kernels of a conversion, as one table, and the one place where the
// code path is chosen.
//
// Every table gives the same rows to the bit; they differ only in speed.
// Entries indexed by a row's parity take a red row (even: R G R G ...) at
// [0] and a blue row (odd: G B G B ...) at [1].
#pragma once

#include "reconstruct/bilinear.h"
#include "reconstruct/calibrate.h"
#include "reconstruct/directional.h"
#include "reconstruct/gains.h"
#include "reconstruct/gradient.h"
#include "reconstruct/half.h"
#include "reconstruct/repair.h"
#include "reconstruct/ri.h"
#include "sensor.h"

namespace rawrgb {

struct Kernels {
    const char* name;
    // The mosaic, which every method reads: each row unpacked into its
    // halves and repaired there.
    void (*unpack)(const PackedRow& packed, MosaicRow& halves);
    RowCounts (*repair)(MosaicRow& halves);
    // Where a calibration is given, between the two: returns the defect
    // sites it cleared for the repair (reconstruct/calibrate.h).
    RowCounts (*calibrate)(MosaicRow& halves, const CalibrationRow& row);
    // Where the channels are balanced for a finer method, after the repair
    // (reconstruct/gains.h): the gains of the even and the odd columns.
    void (*balance)(MosaicRow& halves, std::uint32_t even, std::uint32_t odd);
    // Each method's own table (pipeline/demosaic.h).
    BilinearKernels bilinear;
    GradientKernels gradient;
    DirectionalKernels directional;
    const RiKernels* ri;
    HalfKernels half;
    // White balance, on finished rows.
    void (*gains)(const Pixel* in, Pixel* out, int count, const Gains& gains);
};

// Plain C++: runs on any processor.
const Kernels& PlainKernels();

// AVX2, or null where the processor lacks it.
const Kernels* Avx2Kernels();

// The fastest table this processor runs, or the plain one when `force` (the
// value of RAWRGB_KERNELS, or null) is "plain".
const Kernels& ChooseKernels(const char* force);

// ChooseKernels(getenv("RAWRGB_KERNELS")), decided on the first call and
// kept for the life of the process.
const Kernels& ChosenKernels();

}  // namespace rawrgb
