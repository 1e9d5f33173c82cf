#include "pipeline/kernels.h"

#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "raw/unpack.h"
#include "reconstruct/interpolate.h"
#include "reconstruct/place.h"

namespace rawrgb {
namespace {

constexpr Kernels kPlain{"plain",
                         UnpackRowPlain,
                         {PlaceRedRowPlain, PlaceBlueRowPlain},
                         {RepairRedRowPlain, RepairBlueRowPlain},
                         {InterpolateRedRowPlain, InterpolateBlueRowPlain},
                         UnpackHalvesPlain,
                         RepairHalvesPlain,
                         {BilinearRedRowPlain, BilinearBlueRowPlain},
                         {EdgeRedRow, EdgeBlueRow},
                         {GatherRedRowPlain, GatherBlueRowPlain},
                         {GradientRedRowPlain, GradientBlueRowPlain},
                         {EstimateRedRowPlain, EstimateBlueRowPlain},
                         VerticalRowPlain,
                         {GreenRedRowPlain, GreenBlueRowPlain},
                         {RefineRedRowPlain, RefineBlueRowPlain},
                         {FinishRedRowPlain, FinishBlueRowPlain},
                         HalfRowPlain,
                         ApplyGainsPlain};

constexpr Kernels kAvx2{"avx2",
                        UnpackRowAvx2,
                        {PlaceRedRowAvx2, PlaceBlueRowAvx2},
                        {RepairRedRowAvx2, RepairBlueRowAvx2},
                        {InterpolateRedRowAvx2, InterpolateBlueRowAvx2},
                        UnpackHalvesAvx2,
                        RepairHalvesAvx2,
                        {BilinearRedRowAvx2, BilinearBlueRowAvx2},
                        {EdgeRedRow, EdgeBlueRow},
                        {GatherRedRowAvx2, GatherBlueRowAvx2},
                        {GradientRedRowAvx2, GradientBlueRowAvx2},
                        {EstimateRedRowAvx2, EstimateBlueRowAvx2},
                        VerticalRowAvx2,
                        {GreenRedRowAvx2, GreenBlueRowAvx2},
                        {RefineRedRowAvx2, RefineBlueRowAvx2},
                        {FinishRedRowAvx2, FinishBlueRowAvx2},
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
