// The C interface: the band pipeline into a memory sink, a callback sink,
// or a file, and the readout's samples as they were read.
#include "rawrgb/rawrgb.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "files/file_layer.h"
#include "library/calibration.h"
#include "library/convert_file.h"
#include "library/table.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline.h"
#include "pipeline/sinks.h"
#include "sensor.h"

namespace rawrgb {
namespace {

static_assert(RAWRGB_WIDTH == kSensorWidth && RAWRGB_HEIGHT == kSensorHeight);
static_assert(RAWRGB_PACKED_BYTES == kPackedBytes && RAWRGB_IMAGE_BYTES == kFrameBytes);
static_assert(RAWRGB_HALF_WIDTH == kHalfWidth && RAWRGB_HALF_HEIGHT == kHalfHeight);
static_assert(RAWRGB_HALF_ROW_BYTES == sizeof(HalfPixelRow) &&
              RAWRGB_HALF_IMAGE_BYTES == sizeof(HalfPixelRow) * kHalfHeight);
static_assert(RAWRGB_ROW_BYTES == kPixelRowBytes && RAWRGB_SAMPLE_ROW_BYTES == sizeof(SampleRow));

// A null report means the caller does not want the counts, so the entry points pass theirs on
// unchecked.
void Report(const RepairCounts& n, rawrgb_report* report) {
    if (report == nullptr) return;
    report->red = static_cast<unsigned long>(n.red);
    report->green = static_cast<unsigned long>(n.green);
    report->blue = static_cast<unsigned long>(n.blue);
}

void ReportDefects(const RepairCounts& n, rawrgb_report* defects) {
    if (defects == nullptr) return;
    defects->red = static_cast<unsigned long>(n.defect_red);
    defects->green = static_cast<unsigned long>(n.defect_green);
    defects->blue = static_cast<unsigned long>(n.defect_blue);
}

const Calibration* ViewOf(const rawrgb_calibration* calibration) {
    return calibration != nullptr ? &calibration->view : nullptr;
}

// Whether the readout and an image of `image_bytes` share a byte: then
// converting would read what it has written.
bool Overlap(const void* packed, const void* image, std::size_t image_bytes = kFrameBytes) {
    // The addresses are compared as integers because the order of pointers into two separate
    // buffers is unspecified in C++.
    const auto p = reinterpret_cast<std::uintptr_t>(packed), i = reinterpret_cast<std::uintptr_t>(image);
    // Both ranges exclude their end, so buffers that only touch are accepted: an image starting at
    // p + 10383120 fails the second test and does not overlap.
    return p < i + image_bytes && i < p + kPackedBytes;
}

// A conversion in memory, into any sink.
int ConvertInMemory(const void* packed, std::size_t packed_bytes, RowSink& sink, rawrgb_report* report) {
    // The length is checked before the cast below is used, since the pipeline takes a whole
    // PackedReadout by reference. All failures return before the sink gets a row, and the report
    // is then left as it was.
    if (packed == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    files::BufferOwner<MosaicRows> mosaic;
    if (!mosaic.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    files::BufferOwner<BandRows> band;
    if (!band.Obtain()) return RAWRGB_NO_MEMORY_ROWS;
    Report(ConvertBands(ChosenKernels(), *static_cast<const PackedReadout*>(packed), Options{}, *mosaic, *band, sink),
           report);
    return RAWRGB_OK;
}

// The options as the pipeline takes them, or false for ones it does not
// know. Fields past the caller's `size` keep their defaults.
struct Choices {
    Options options;
    bool grey_world = false;
    bool balance = false;  // the channels balanced for the method (BalancesChannels)
    rawrgb_report* defects = nullptr;
};

// Whether a conversion balances its channels for the method: a finer
// method's, calibrated (docs/calibration.md, "Balanced channels").
// Bilinear's interpolation is of each channel alone, and commutes with a
// gain up to rounding: it is left as it is, and so is every conversion
// without a calibration.
bool BalancesChannels(const Options& options) {
    return options.calibration != nullptr && options.size == Size::kFull && options.method != Method::kBilinear;
}



// The grey-world gains (pipeline/pipeline.h) of a readout or a mosaic, or
// false without memory for the row they are measured in.
template <class Input>
bool GreyWorldGains(const Input& input, const Calibration* calibration, double (&gains)[3]) {
    files::BufferOwner<MosaicRow> row;
    if (!row.Obtain()) return false;
    MeasureGreyWorld(ChosenKernels(), input, calibration, *row, gains);
    return true;
}

bool ChoicesOf(const rawrgb_options* options, Choices& out) {
    rawrgb_options o;
    rawrgb_options_init(&o);
    if (options != nullptr) {
        if (OptionsFault(*options) != nullptr) return false;  // the one check (library/table.h)
        std::memcpy(&o, options, KnownOptionsBytes(*options));
        o.size = sizeof o;
    }
    out.options.method = MethodRowOf(o.demosaic)->method;
    out.options.size = o.half == 1 ? Size::kHalf : Size::kFull;
    out.grey_world = o.white_balance == RAWRGB_WB_AUTO;
    if (o.white_balance == RAWRGB_WB_GAINS) {
        Gains& gains = out.options.gains.emplace();
        for (int c = 0; c < kChannels; ++c) gains.q16[c] = GivenGainQ16(o.gains[c]);
    }
    out.options.threads = o.threads > 0 ? o.threads : files::UsableProcessors();
    out.options.calibration = ViewOf(o.calibration);
    out.balance = BalancesChannels(out.options);
    out.defects = o.defects;
    return true;
}

// Memory of `count` T from the file layer, given back when the owner goes.
template <class T>
class ArrayOwner {
public:
    ArrayOwner() = default;
    // A copy would release the same memory a second time.
    ArrayOwner(const ArrayOwner&) = delete;
    ArrayOwner& operator=(const ArrayOwner&) = delete;
    ~ArrayOwner() {
        // Releasing needs the size that was obtained, which is why bytes_ is kept. No destructor
        // of T runs, just as Obtain runs no constructor.
        if (items_ != nullptr) files::ReleaseBuffer(items_, bytes_);
    }
    // Called once for each owner: it overwrites items_ without releasing what was there.
    bool Obtain(int count) {
        bytes_ = sizeof(T) * static_cast<std::size_t>(count);
        items_ = static_cast<T*>(files::ObtainBuffer(bytes_));
        return items_ != nullptr;
    }
    T* get() const { return items_; }

private:
    T* items_ = nullptr;
    std::size_t bytes_ = 0;
};

// The memory of a conversion in parallel bands with `threads` threads, as
// ConvertBands takes it (pipeline/pipeline.h): ri's rows for each thread
// only where the conversion takes them.
struct ParallelMemory {
    ArrayOwner<WorkerRows> workers;
    ArrayOwner<ParallelBand> ahead;
    ArrayOwner<RiRows> ri;
    ParallelRows rows{};
    bool Obtain(int threads, bool with_ri) {
        if (!workers.Obtain(threads) || !ahead.Obtain(BandsAhead(threads))) return false;
        if (with_ri && !ri.Obtain(threads)) return false;
        rows = {workers.get(), threads, ahead.get(), ri.get()};
        return true;
    }
};

// Whether the image or `take`, one of them, fits the options: the image its
// length and apart from the input's `input_bytes` at `input`.
bool ImageTaken(const Choices& choices, void* image, std::size_t image_bytes, rawrgb_rows_fn take, const void* input,
                std::size_t input_bytes) {
    const bool half = choices.options.size == Size::kHalf;
    const std::size_t frame_bytes = half ? RAWRGB_HALF_IMAGE_BYTES : RAWRGB_IMAGE_BYTES;
    if ((image == nullptr) == (take == nullptr)) return false;
    if (image == nullptr) return true;
    const auto in = reinterpret_cast<std::uintptr_t>(input), out = reinterpret_cast<std::uintptr_t>(image);
    return image_bytes == frame_bytes && !(in < out + frame_bytes && out < in + input_bytes);
}

// The conversion of a readout (PackedReadout) or a mosaic (SamplePlane),
// the arguments checked.
template <class Input>
int Develop(const Input& input, Choices& choices, void* image, rawrgb_rows_fn take, void* context,
            rawrgb_report* report) {
    const bool half = choices.options.size == Size::kHalf;
    const std::size_t row_bytes = half ? RAWRGB_HALF_ROW_BYTES : RAWRGB_ROW_BYTES;
    files::BufferOwner<MosaicRows> mosaic;
    if (!mosaic.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    files::BufferOwner<BandRows> band;
    if (!band.Obtain()) return RAWRGB_NO_MEMORY_ROWS;
    // ri's rows (3.3 MiB) for ri alone: in one thread, the calling thread's;
    // in parallel bands, each thread's. The threads' own rows, and the bands
    // ahead, which only a sink without room for the image touches:
    // obtained, untouched memory costs none.
    const int threads = ThreadsFor(choices.options);
    const bool ri = TakesRiRows(choices.options);
    files::BufferOwner<RiRows> ri_rows;
    if (ri && threads == 1 && !ri_rows.Obtain()) return RAWRGB_NO_MEMORY_ROWS;
    ParallelMemory parallel;
    if (threads > 1 && !parallel.Obtain(threads, ri)) return RAWRGB_NO_MEMORY_ROWS;
    const ParallelRows* rows = threads > 1 ? &parallel.rows : nullptr;
    if (choices.grey_world || choices.balance) {
        // One pass for both: the white balance of every row, the balance of
        // its own rows (only those, where no white balance is measured).
        const GreyWorlds sums = MeasureGreyWorlds(ChosenKernels(), input, choices.options.calibration,
                                                  (*mosaic).rows[0], rows, choices.grey_world);
        if (choices.grey_world) {
            double gains[3];
            sums.all.Gains(gains);
            Gains& measured = choices.options.gains.emplace();
            for (int c = 0; c < kChannels; ++c) measured.q16[c] = GainQ16(gains[c]);
        }
        Balance balance;
        if (choices.balance && sums.balance.Balancing(balance)) choices.options.balance = balance;
    }
    MemorySink memory(image, row_bytes);
    CallbackSink callback(take, context);
    RowSink& sink = image != nullptr ? static_cast<RowSink&>(memory) : callback;
    RepairCounts counts;
    if constexpr (std::is_same_v<Input, SamplePlane>) {
        counts = ConvertMosaicBands(ChosenKernels(), input, choices.options, *mosaic, *band, sink, rows, ri_rows.get());
    } else {
        counts = ConvertBands(ChosenKernels(), input, choices.options, *mosaic, *band, sink, rows, ri_rows.get());
    }
    Report(counts, report);
    ReportDefects(counts, choices.defects);
    return RAWRGB_OK;
}

}  // namespace
}  // namespace rawrgb

extern "C" {

void rawrgb_options_init(rawrgb_options* options) {
    if (options == nullptr) return;
    *options = rawrgb_options{};
    // The options check reads size to tell which fields the struct has, so a struct that is merely
    // zeroed is refused.
    options->size = sizeof *options;
    options->demosaic = RAWRGB_BILINEAR;
    options->white_balance = RAWRGB_WB_NONE;
    // The gains are read only with RAWRGB_WB_GAINS; a caller who sets that mode and nothing else
    // gets gains of 1.
    options->gains[0] = options->gains[1] = options->gains[2] = 1.0;
}

int rawrgb_develop(const void* packed, size_t packed_bytes, const rawrgb_options* options, void* image,
                   size_t image_bytes, rawrgb_rows_fn take, void* context, rawrgb_report* report) {
    using namespace rawrgb;
    Choices choices;
    if (!ChoicesOf(options, choices)) return RAWRGB_INVALID_ARGUMENT;
    if (packed == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (!ImageTaken(choices, image, image_bytes, take, packed, kPackedBytes)) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    return Develop(*static_cast<const PackedReadout*>(packed), choices, image, take, context, report);
}

int rawrgb_develop_mosaic(const uint16_t* mosaic, const rawrgb_options* options, void* image, size_t image_bytes,
                          rawrgb_rows_fn take, void* context, rawrgb_report* report) {
    using namespace rawrgb;
    Choices choices;
    if (!ChoicesOf(options, choices)) return RAWRGB_INVALID_ARGUMENT;
    if (mosaic == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (!ImageTaken(choices, image, image_bytes, take, mosaic, kPlaneBytes)) return RAWRGB_INVALID_ARGUMENT;
    return Develop(*reinterpret_cast<const SamplePlane*>(mosaic), choices, image, take, context, report);
}

int rawrgb_develop_gains(const void* packed, size_t packed_bytes, const rawrgb_options* options, double gains[3]) {
    using namespace rawrgb;
    Choices choices;
    if (!ChoicesOf(options, choices) || packed == nullptr || gains == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    double g[3] = {1.0, 1.0, 1.0};
    if (choices.grey_world) {
        if (!GreyWorldGains(*static_cast<const PackedReadout*>(packed), choices.options.calibration, g)) {
            return RAWRGB_NO_MEMORY_SAMPLE_ROW;
        }
    } else if (choices.options.gains) {
        for (int c = 0; c < kChannels; ++c) g[c] = choices.options.gains->q16[c] / 65536.0;
    }
    for (int c = 0; c < kChannels; ++c) gains[c] = g[c];
    return RAWRGB_OK;
}

int rawrgb_grey_world(const void* packed, size_t packed_bytes, double gains[3]) {
    using namespace rawrgb;
    if (packed == nullptr || gains == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    double g[3];
    if (!GreyWorldGains(*static_cast<const PackedReadout*>(packed), nullptr, g)) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    for (int c = 0; c < kChannels; ++c) gains[c] = g[c];
    return RAWRGB_OK;
}


int rawrgb_convert(const void* packed, size_t packed_bytes, void* image, rawrgb_report* report) {
    // A null packed skips the overlap test and is refused in ConvertInMemory. The call takes no
    // image length, so the caller has to provide RAWRGB_IMAGE_BYTES.
    if (image == nullptr || (packed != nullptr && rawrgb::Overlap(packed, image))) return RAWRGB_INVALID_ARGUMENT;
    rawrgb::MemorySink sink(image);
    return rawrgb::ConvertInMemory(packed, packed_bytes, sink, report);
}

// Where the callback puts its rows is unknown here, so no overlap can be tested: the callback must
// not write into packed while the call runs.
int rawrgb_convert_rows(const void* packed, size_t packed_bytes, rawrgb_rows_fn take, void* context,
                        rawrgb_report* report) {
    if (take == nullptr) return RAWRGB_INVALID_ARGUMENT;
    rawrgb::CallbackSink sink(take, context);
    return rawrgb::ConvertInMemory(packed, packed_bytes, sink, report);
}

namespace rawrgb {
namespace {

// The mosaic's rows to `take`, as read or repaired.
int MosaicRowsTo(const void* packed, size_t packed_bytes, const Calibration* calibration, Repair repair,
                 rawrgb_rows_fn take, void* context, rawrgb_report* report, rawrgb_report* defects = nullptr) {
    if (packed == nullptr || take == nullptr) return RAWRGB_INVALID_ARGUMENT;
    if (packed_bytes != kPackedBytes) return RAWRGB_WRONG_LENGTH;
    struct Scratch {
        MosaicRow halves;
        SampleRow row;
    };
    files::BufferOwner<Scratch> scratch;
    if (!scratch.Obtain()) return RAWRGB_NO_MEMORY_SAMPLE_ROW;
    CallbackSink sink(take, context);
    const RepairCounts counts = UnpackRows(ChosenKernels(), *static_cast<const PackedReadout*>(packed), calibration,
                                           repair, (*scratch).halves, (*scratch).row, sink);
    Report(counts, report);
    ReportDefects(counts, defects);
    return RAWRGB_OK;
}

}  // namespace
}  // namespace rawrgb

int rawrgb_unpack_rows(const void* packed, size_t packed_bytes, rawrgb_rows_fn take, void* context) {
    return rawrgb::MosaicRowsTo(packed, packed_bytes, nullptr, rawrgb::Repair::kNo, take, context, nullptr);
}

int rawrgb_repaired_rows(const void* packed, size_t packed_bytes, rawrgb_rows_fn take, void* context,
                         rawrgb_report* report) {
    return rawrgb::MosaicRowsTo(packed, packed_bytes, nullptr, rawrgb::Repair::kYes, take, context, report);
}

int rawrgb_calibrated_rows(const void* packed, size_t packed_bytes, const rawrgb_calibration* calibration,
                           int repair, rawrgb_rows_fn take, void* context, rawrgb_report* report,
                           rawrgb_report* defects) {
    using namespace rawrgb;
    if (repair != 0 && repair != 1) return RAWRGB_INVALID_ARGUMENT;
    rawrgb_report dead{};
    const int status = MosaicRowsTo(packed, packed_bytes, ViewOf(calibration), repair == 1 ? Repair::kYes : Repair::kNo,
                                    take, context, &dead, defects);
    if (status == RAWRGB_OK && report != nullptr) *report = dead;
    return status;
}

int rawrgb_convert_file(const char* input, const char* output, rawrgb_report* report) {
    rawrgb::RepairCounts counts;
    // The input is read, not mapped, because mapping takes over SIGBUS, which belongs to the host
    // process. Standard output is allowed because this call prints no report that could mix with
    // the image.
    const int status = rawrgb::ConvertFile(input, output, rawrgb::files::IfStandardOutput::kAllow,
                                           rawrgb::InputAccess::kRead, &counts);
    // Only these two statuses come with counts to pass on: when the writing failed, the rows had
    // still been converted. For other statuses the caller's report is left alone.
    if (status == RAWRGB_OK || status == RAWRGB_OUTPUT_NOT_WRITTEN) rawrgb::Report(counts, report);
    return status;
}

const char* rawrgb_version(void) { return RAWRGB_VERSION; }

}  // extern "C"
