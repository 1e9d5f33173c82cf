// The row kernels of a conversion, as one table, and the one place where the
// code path is chosen.
//
// Every table gives the same rows to the bit; they differ only in speed.
// Entries indexed by a row's parity take a red row (even: R G R G ...) at
// [0] and a blue row (odd: G B G B ...) at [1].
#pragma once

#include "reconstruct/bilinear.h"
#include "reconstruct/directional.h"
#include "reconstruct/gains.h"
#include "reconstruct/gradient.h"
#include "reconstruct/half.h"
#include "reconstruct/mosaic.h"
#include "reconstruct/repair.h"
#include "sensor.h"

namespace rawrgb {

struct Kernels {
    const char* name;
    void (*unpack)(const PackedRow& packed, SampleRow& samples);
    void (*place[2])(const SampleRow& samples, PixelRow& pixels);
    RowCounts (*repair[2])(PixelRow& row);
    void (*interpolate[2])(const PixelRow& above, PixelRow& row, const PixelRow& below);
    // The same conversion in one pass over rows kept as halves: unpacked
    // into them, repaired there, and interpolated from three of them straight
    // into finished rows (edge: the first and last row).
    void (*unpack_halves)(const PackedRow& packed, MosaicRow& halves);
    RowCounts (*repair_halves)(MosaicRow& halves);
    void (*bilinear[2])(const MosaicRow& above, const MosaicRow& row, const MosaicRow& below, PixelRow& out);
    void (*edge[2])(const MosaicRow& row, PixelRow& out);
    // The finer demosaics, on the mosaic gathered from the repaired rows.
    void (*gather[2])(const PixelRow& pixels, MosaicRow& mosaic);
    void (*gradient[2])(MosaicWindow rows, PixelRow& out);
    EstimateStage estimate[2];
    VerticalStage vertical;
    GreenStage green[2];
    RefineStage refine[2];
    FinishStage finish[2];
    // Half size and white balance, after the demosaic.
    void (*half)(const PixelRow& red_row, const PixelRow& blue_row, HalfPixelRow& out);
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
