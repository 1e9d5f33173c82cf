#include "pipeline/kernels.h"

#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "raw/unpack.h"
#include "reconstruct/interpolate.h"
#include "reconstruct/place.h"

namespace rawrgb {
namespace {

const Kernels kPlain{"plain",
                         UnpackRowPlain,
                         {PlaceRedRowPlain, PlaceBlueRowPlain},
                         {RepairRedRowPlain, RepairBlueRowPlain},
                         {InterpolateRedRowPlain, InterpolateBlueRowPlain},
                         {GatherRedRowPlain, GatherBlueRowPlain},
                         {GradientRedRowPlain, GradientBlueRowPlain},
                         {kEstimatePlain[0], kEstimatePlain[1]},
                         kVerticalPlain,
                         {kGreenPlain[0], kGreenPlain[1]},
                         {kRefinePlain[0], kRefinePlain[1]},
                         {kFinishPlain[0], kFinishPlain[1]},
                         HalfRowPlain,
                         ApplyGainsPlain};

const Kernels kAvx2{"avx2",
                        UnpackRowAvx2,
                        {PlaceRedRowAvx2, PlaceBlueRowAvx2},
                        {RepairRedRowAvx2, RepairBlueRowAvx2},
                        {InterpolateRedRowAvx2, InterpolateBlueRowAvx2},
                        {GatherRedRowAvx2, GatherBlueRowAvx2},
                        {GradientRedRowAvx2, GradientBlueRowAvx2},
                        {kEstimateAvx2[0], kEstimateAvx2[1]},
                        kVerticalAvx2,
                        {kGreenAvx2[0], kGreenAvx2[1]},
                        {kRefineAvx2[0], kRefineAvx2[1]},
                        {kFinishAvx2[0], kFinishAvx2[1]},
                        HalfRowAvx2,
                        ApplyGainsAvx2};

}  // namespace

const Kernels& PlainKernels() { return kPlain; }

const Kernels* Avx2Kernels() { return HasAvx2() ? &kAvx2 : nullptr; }

const Kernels& ChooseKernels(const char* force) {
    if (force != nullptr && std::strcmp(force, "plain") == 0) return kPlain;
    const Kernels* avx2 = Avx2Kernels();
    return avx2 != nullptr ? *avx2 : kPlain;
}

const Kernels& ChosenKernels() {
    static const Kernels& chosen = ChooseKernels(std::getenv("RAWRGB_KERNELS"));
    return chosen;
}

}  // namespace rawrgb
