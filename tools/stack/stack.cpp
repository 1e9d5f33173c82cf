/*
 * Makes one picture out of many lights and writes it. MakeStack settles the format and the mosaic
 * choice, reads the masters and the defect list, and opens the lights before the long work starts.
 * It then folds the masters into compact tables, has Reduce calibrate and combine the lights into
 * a 16-bit mosaic, and passes that to rawrgb_develop_mosaic, whose rows come back through TakeRows
 * to the writer. The output is committed last, after the writer has finished, so an exception on
 * the way leaves it uncommitted.
 */
#include "stack.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "destination.h"
#include "format.h"
#include "job.h"
#include "masters.h"
#include "pipeline/calibration.h"
#include "pipeline/kernels.h"
#include "rawrgb/rawrgb.h"
#include "reduce.h"
#include "sensor.h"

namespace rawrgb::stack {
namespace {

// The first factor is a size_t, so the product is computed in that type and not in int.
constexpr std::size_t kSites = std::size_t{kSensorWidth} * kSensorHeight;

struct CalibrationFree {
    void operator()(rawrgb_calibration* c) const { rawrgb_calibration_free(c); }
};

// Hands the library's rows to a writer, one at a time.
struct Feed {
    exporter::RowWriter* writer;
    // Bytes from one row of the library to the next: three 16-bit channels a pixel, even when the
    // writer takes one.
    std::size_t row_bytes;
    bool own_channels;  // the mosaic: each pixel's own channel
    std::vector<std::uint16_t> mosaic_row;
};

// The library sees only a plain function and a void pointer, so the state travels in Feed. `rows`
// points at `count` rows, the first of which is row `first` of the picture.
void TakeRows(void* context, const void* rows, int first, int count) {
    Feed& f = *static_cast<Feed*>(context);
    for (int i = 0; i < count; ++i) {
        const auto* pixels = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(rows) + i * f.row_bytes);
        if (!f.own_channels) {
            f.writer->Row(pixels);
            continue;
        }
        // The colour pattern follows the picture's row, not the place in this batch: with first =
        // 5 and i = 0, y is odd, so x = 2 is green and x = 3 is blue.
        const int y = first + i;
        for (int x = 0; x < kSensorWidth; ++x) {
            const int channel = y % 2 == 0 ? (x % 2 == 0 ? kRed : kGreen) : (x % 2 == 0 ? kGreen : kBlue);
            f.mosaic_row[x] = pixels[static_cast<std::size_t>(x) * 3 + channel];
        }
        f.writer->Row(f.mosaic_row.data());
    }
}

}  // namespace

void MakeStack(const Options& o, int threads) {
    // The output's format, as rawrgb-export tells it.
    exporter::Options e;
    if (!o.format.empty()) {
        e.format = exporter::FormatNamed(o.format);
        if (e.format == exporter::Format::kNone) throw Usage("unknown --format '" + o.format + "'");
    } else {
        const std::string name = files::NameOf(o.output);
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) e.format = exporter::FormatNamed(name.substr(dot + 1));
        if (e.format == exporter::Format::kNone) throw Usage("can't tell a format from the name " + o.output + ": give --format");
    }
    const bool mosaic = o.mosaic || e.format == exporter::Format::kDng;
    if (mosaic && (e.format == exporter::Format::kRgb || e.format == exporter::Format::kPpm)) {
        throw Usage("--mosaic is one channel: tiff, png, pam, npy, fits or dng");
    }

    std::vector<std::string> inputs;
    Master bias, dark, flat;
    const bool has_bias = !o.bias.empty(), has_dark = !o.dark.empty(), has_flat = !o.flat.empty();
    if (has_dark) {
        dark = ReadMaster(o.dark, "--dark", Kind::kDark);
        inputs.push_back(o.dark);
        // The two checks make sure the bias is taken out exactly once. Take a light of 600 with a
        // bias of 500 and a dark signal of 20: a dark that holds its bias is 520 and leaves 80
        // alone, while a bias-free dark of 20 needs the 500 subtracted too.
        if (dark.bias_subtracted && !has_bias) {
            throw Usage("--dark " + o.dark + " has the bias taken out (BIASSUB = T): give its --bias too");
        }
        if (!dark.bias_subtracted && has_bias) {
            throw Usage("--dark " + o.dark + " holds its bias (BIASSUB = F): no --bias with it");
        }
    }
    if (has_bias) {
        bias = ReadMaster(o.bias, "--bias", Kind::kBias);
        inputs.push_back(o.bias);
    }
    if (has_flat) {
        flat = ReadMaster(o.flat, "--flat", Kind::kFlat);
        inputs.push_back(o.flat);
    }
    // A master that wasn't given has an empty vector here and passes.
    for (const std::vector<float>* m : {&bias.values, &dark.values, &flat.values}) {
        for (const float v : *m) {
            if (!std::isfinite(v)) throw Usage("a master holds a value that is not finite");
        }
    }
    std::vector<std::uint32_t> defects_xy;
    if (!o.defects.empty()) {
        files::FileOwner file;
        std::string text;
        if (!files::OpenInput(o.defects.c_str(), file.receive())) throw Usage("can't open --defects " + o.defects);
        if (!files::ReadToEnd(file.get(), &text)) throw Usage("can't read --defects " + o.defects);
        for (const long site : ParseDefectList(text, o.defects)) {
            // A site is row times width plus column, and the library wants x, then y. With a width
            // of 3344, site 6690 becomes x = 2, y = 2.
            defects_xy.push_back(static_cast<std::uint32_t>(site % kSensorWidth));
            defects_xy.push_back(static_cast<std::uint32_t>(site / kSensorWidth));
        }
        inputs.push_back(o.defects);
    }
    const std::vector<std::string> lights = GatherFrames(o.inputs, o.files_from, o.null_separated);
    if (lights.empty()) throw Usage("no lights: the folders given hold no *.raw files");
    inputs.insert(inputs.end(), lights.begin(), lights.end());
    // Called once `inputs` holds the masters, the defect list and the lights, and before the
    // destination is made.
    RefuseInputs(o.output, inputs);
    const Frames frames(lights);

    // The compact tables of offsets and gains, as the library's calibration
    // makes them (pipeline/calibration.h).
    std::vector<std::int32_t> offsets, gains;
    std::vector<std::int16_t> deltas;
    std::vector<CalibrationException> exceptions;
    std::vector<std::uint32_t> exception_starts;
    Calibration tables;
    if (has_bias || has_dark || has_flat) {
        offsets.resize(kCalibrationBases);
        gains.resize(kCalibrationBases);
        deltas.resize(kCalibrationDeltas);
        exception_starts.resize(kSensorHeight + 1);
        std::vector<CalibrationException> row(kCalibrationRowValues);
        for (int y = 0; y < kSensorHeight; ++y) {
            const int n = FillCalibrationRowOf(has_bias ? bias.values.data() : nullptr, has_dark ? dark.values.data() : nullptr,
                                             has_flat ? flat.values.data() : nullptr, y, offsets.data(), gains.data(),
                                             deltas.data(), row.data());
            // Row y's exceptions run from exception_starts[y] up to exception_starts[y + 1]. Rows
            // with 2, 0 and 3 exceptions give the starts 0, 2, 2, 5; the last entry, set after the
            // loop, closes the final row.
            exception_starts[y] = static_cast<std::uint32_t>(exceptions.size());
            exceptions.insert(exceptions.end(), row.begin(), row.begin() + n);
        }
        exception_starts[kSensorHeight] = static_cast<std::uint32_t>(exceptions.size());
        // The pointers are taken only now because the inserts above may move the exceptions. None
        // of these vectors may grow or be freed until Reduce is done.
        tables = Calibration{offsets.data(), gains.data(), deltas.data(), exceptions.data(), exception_starts.data()};
    }
    // The tables now carry what the masters held. Swapping with an empty vector gives the memory
    // back, which clear() would not do.
    std::vector<float>().swap(bias.values);
    std::vector<float>().swap(dark.values);
    std::vector<float>().swap(flat.values);
    const Kernels& kernels = ChosenKernels();
    Prepare calibrate;
    if (tables.offsets != nullptr) {
        // The frame index is ignored, since one set of tables serves all the lights. The threads
        // only read the tables; each call changes its own row of samples.
        calibrate = [&](std::size_t, int y, MosaicRow& halves) { kernels.calibrate(halves, tables.Row(y)); };
    }
    std::vector<std::uint16_t> stacked(kSites);
    // Rows come from several threads, but each row is delivered once, so the writes into `stacked`
    // never overlap and need no lock.
    Reduce(frames, o.rule, true, threads, calibrate, [&](int y, const double* row) {
        std::uint16_t* to = stacked.data() + static_cast<std::size_t>(y) * kSensorWidth;
        for (int x = 0; x < kSensorWidth; ++x) {
            const double v = std::floor(row[x] + 0.5);
            // Clamped before the cast, since converting a double outside the 16-bit range is
            // undefined. So 99.5 gives 100, -3.2 gives 0 and 65535.6 gives 65535.
            to[x] = static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
        }
    });
    // `tables` still points at this memory, so `calibrate` must not be called from here on.
    std::vector<std::int16_t>().swap(deltas);

    // The defect map's repair, the method and the writer, through the
    // library. The map is given even when it is empty: the stack is
    // calibrated, and a finer method sees its channels balanced
    // (docs/calibration.md, "Balanced channels").
    rawrgb_calibration* made = nullptr;
    // The count is of pairs, hence the division by 2.
    const int made_status = rawrgb_calibration_new(nullptr, nullptr, nullptr, defects_xy.empty() ? nullptr : defects_xy.data(),
                                                   defects_xy.size() / 2, &made);
    if (made_status != RAWRGB_OK) throw Failure(made_status, "can't make the defect map's calibration");
    const std::unique_ptr<rawrgb_calibration, CalibrationFree> map(made);
    rawrgb_options options;
    rawrgb_options_init(&options);
    // For a mosaic, TakeRows keeps just each pixel's own channel, so the method the user chose
    // plays no part.
    options.demosaic = mosaic ? RAWRGB_BILINEAR : o.demosaic;
    options.threads = threads;
    // A borrowed pointer: `map` has to live until rawrgb_develop_mosaic returns.
    options.calibration = map.get();
    rawrgb_report repaired{}, defects{};
    options.defects = &defects;

    // Made after Reduce, so a light that can't be read ends the run before this point. Frame 0
    // exists because an empty list of lights was refused above.
    exporter::Destination destination(o.output, frames.facts(0));
    if (mosaic) e.unrepaired = false;
    // A FITS names what it holds, and the counts once they are known.
    e.mosaic = mosaic;
    e.fits.mosaic = mosaic;
    e.fits.repaired = true;
    if (!mosaic) e.fits.method = rawrgb_method_name(o.demosaic);
    // The writer is given addresses, not counts: both reports are still zero here and are filled
    // by the develop call, so they must outlive the writer's Finish.
    e.fits.report = &repaired;
    e.fits.defects = &defects;
    std::unique_ptr<exporter::RowWriter> writer = exporter::MakeWriters(e, destination.stream());
    writer->Start({kSensorWidth, kSensorHeight, mosaic ? 1 : 3, 16});
    // The single mosaic row is used again for each row handed over.
    Feed feed{writer.get(), std::size_t{kSensorWidth} * 3 * sizeof(std::uint16_t), mosaic,
              std::vector<std::uint16_t>(kSensorWidth)};
    const int status = rawrgb_develop_mosaic(stacked.data(), &options, nullptr, 0, TakeRows, &feed, &repaired);
    if (status != RAWRGB_OK) throw Failure(status, std::string("can't convert the stack: ") + rawrgb_status_message(status));
    if (!writer->Finish()) {
        const std::string library = exporter::LastLibraryError();
        throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't write " + o.output + (library.empty() ? "" : ": " + library));
    }
    // Reached only when both the conversion and Finish have succeeded.
    destination.Commit();
    const unsigned long dead = repaired.red + repaired.green + repaired.blue;
    const unsigned long cleared = defects.red + defects.green + defects.blue;
    std::printf("%zu lights stacked; %lu dead samples and %lu defect sites repaired\n", frames.size(), dead, cleared);
}

}  // namespace rawrgb::stack
