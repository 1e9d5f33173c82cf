/*
 * Binds the row functions into two constant tables and picks one for the process. The choice asks
 * the processor through HasAvx2 and yields to the environment's wish for plain code. Callers hold
 * a reference to a static table, so it stays valid between threads.
 */
#include "pipeline/kernels.h"

#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "raw/unpack.h"

namespace rawrgb {
namespace {

// Filled by position, in the field order of Kernels. A red and blue pair swapped here would still
// compile.
constexpr Kernels kPlain{
    "plain",
    UnpackHalvesPlain,
    RepairHalvesPlain,
    CalibrateHalvesPlain,
    BalanceHalvesPlain,
    {{BilinearRedRowPlain, BilinearBlueRowPlain}, {EdgeRedRow, EdgeBlueRow}},
    {{GradientRedRowPlain, GradientBlueRowPlain}},
    {{EstimateRedRowPlain, EstimateBlueRowPlain},
     VerticalRowPlain,
     {GreenRedRowPlain, GreenBlueRowPlain},
     {RefineRedRowPlain, RefineBlueRowPlain},
     {FinishRedRowPlain, FinishBlueRowPlain}},
    &kRiPlainKernels,
    {HalfRowPlain},
    ApplyGainsPlain,
};

constexpr Kernels kAvx2{
    "avx2",
    UnpackHalvesAvx2,
    RepairHalvesAvx2,
    CalibrateHalvesAvx2,
    BalanceHalvesAvx2,
    {{BilinearRedRowAvx2, BilinearBlueRowAvx2}, {EdgeRedRow, EdgeBlueRow}},
    {{GradientRedRowAvx2, GradientBlueRowAvx2}},
    {{EstimateRedRowAvx2, EstimateBlueRowAvx2},
     VerticalRowAvx2,
     {GreenRedRowAvx2, GreenBlueRowAvx2},
     {RefineRedRowAvx2, RefineBlueRowAvx2},
     {FinishRedRowAvx2, FinishBlueRowAvx2}},
    &kRiAvx2Kernels,
    {HalfRowAvx2},
    ApplyGainsAvx2,
};

}  // namespace

const Kernels& PlainKernels() { return kPlain; }

const Kernels* Avx2Kernels() { return HasAvx2() ? &kAvx2 : nullptr; }

const Kernels& ChooseKernels(const char* force) {
    // Null is tested first because strcmp may not take it. Any other value, "avx2" included,
    // leaves the choice to the processor.
    if (force != nullptr && std::strcmp(force, "plain") == 0) return kPlain;
    const Kernels* avx2 = Avx2Kernels();
    return avx2 != nullptr ? *avx2 : kPlain;
}

const Kernels& ChosenKernels() {
    static const Kernels& chosen = ChooseKernels(std::getenv("RAWRGB_KERNELS"));
    return chosen;
}

}  // namespace rawrgb
