#include "pipeline/pipeline.h"

#include "pipeline/bands.h"

namespace rawrgb {

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                          BandRows& band, RowSink& sink) {
    Demosaic bilinear(kernels, Method::kBilinear, nullptr);
    return ConvertBandsOf<kBandRows>(kernels, bytes, samples, band, bilinear, Development{},
                                     static_cast<DevelopedBand*>(nullptr), sink);
}

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                          MethodBandRows& band, Method method, MethodRings* rings, const Development& development,
                          DevelopedBand* developed, RowSink& sink) {
    // Half size takes each cell as it was repaired: nothing to interpolate.
    Demosaic demosaic(kernels, development.half ? Method::kNone : method, rings);
    return ConvertBandsOf<kBandRows>(kernels, bytes, samples, band, demosaic, development, developed, sink);
}

}  // namespace rawrgb
