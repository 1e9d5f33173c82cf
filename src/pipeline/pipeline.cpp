#include "pipeline/pipeline.h"

#include "pipeline/bands.h"
#include "raw/unpack.h"

namespace rawrgb {

RepairCounts ConvertBands(const Kernels& kernels, const PackedReadout& bytes, const Options& options,
                          MosaicRows& mosaic, BandRows& band, RowSink& sink) {
    if (options.size == Size::kHalf) return ConvertWith<Half>(kernels, bytes, options, mosaic, band, sink);
    switch (options.method) {
        case Method::kGradient: return ConvertWith<Gradient>(kernels, bytes, options, mosaic, band, sink);
        case Method::kDirectional: return ConvertWith<Directional>(kernels, bytes, options, mosaic, band, sink);
        case Method::kRi: return ConvertWith<Ri>(kernels, bytes, options, mosaic, band, sink);
        case Method::kBilinear: break;
    }
    return ConvertWith<Bilinear>(kernels, bytes, options, mosaic, band, sink);
}

void MeasureGreyWorld(const Kernels& kernels, const PackedReadout& bytes, MosaicRow& row,
                      double (&gains)[kChannels]) {
    GreyWorld grey;
    for (int r = 1; r < kSensorHeight - 1; ++r) {
        kernels.unpack(bytes.rows[r], row);
        kernels.repair(row);
        grey.Add(r, row);
    }
    grey.Gains(gains);
}

RepairCounts UnpackRows(const Kernels& kernels, const PackedReadout& bytes, Repair repair, MosaicRow& halves,
                        SampleRow& row, RowSink& sink) {
    RepairCounts counts;
    for (int r = 0; r < kSensorHeight; ++r) {
        kernels.unpack(bytes.rows[r], halves);
        if (repair == Repair::kYes) counts.Add(r & 1, kernels.repair(halves));
        JoinHalves(halves, row);
        sink.Take(row, r, 1);
    }
    return counts;
}

}  // namespace rawrgb
