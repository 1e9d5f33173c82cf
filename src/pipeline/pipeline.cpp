#include "pipeline/pipeline.h"

#include "pipeline/bands.h"

namespace rawrgb {

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, SampleScratch& samples,
                          BandRows& band, RowSink& sink) {
    return ConvertBandsOf<kBandRows>(kernels, bytes, samples, band, sink);
}

}  // namespace rawrgb
