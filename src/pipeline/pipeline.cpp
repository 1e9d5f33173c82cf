#include "pipeline/pipeline.h"

#include "pipeline/bands.h"

namespace rawrgb {

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleRing& samples, BandRows& band,
                          RowSink& sink) {
    return ConvertBilinearOf<kBilinearBandRows>(kernels, bytes, band.rows, samples.rows, Development{}, nullptr, sink);
}

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                          MethodBandRows& band, Method method, MethodRings* rings, const Development& development,
                          DevelopedBand* developed, RowSink& sink) {
    if (method == Method::kBilinear && !development.half) {
        static_assert(kBandRows >= kBilinearBandRows);
        return ConvertBilinearOf<kBilinearBandRows>(kernels, bytes, band.rows, rings->mosaic, development,
                                                    developed != nullptr ? developed->rows : nullptr, sink);
    }
    // Half size takes each cell as it was repaired: nothing to interpolate.
    Demosaic demosaic(kernels, development.half ? Method::kNone : method, rings);
    return ConvertBandsOf<kBandRows>(kernels, bytes, samples, band, demosaic, development, developed, sink);
}

}  // namespace rawrgb
