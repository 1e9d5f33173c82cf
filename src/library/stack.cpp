// The C interface's stacks: frames in memory or in files, through the one
// band loop (pipeline/combine_bands.h) and the one combine
// (reconstruct/combine.h) that rawrgb-stack runs; a calibration's tables
// applied to each frame's rows as the tool applies them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/file_layer.h"
#include "library/calibration.h"
#include "library/table.h"
#include "pipeline/combine_bands.h"
#include "pipeline/kernels.h"
#include "rawrgb/rawrgb.h"
#include "sensor.h"

namespace rawrgb {
namespace {

// Ties the C constants at both ends of the list to the enum's values, so a renumbering on either
// side stops the build.
static_assert(RAWRGB_STACK_MEDIAN == static_cast<int>(StackMethod::kMedian) &&
              RAWRGB_STACK_WINSORIZED == static_cast<int>(StackMethod::kWinsorized));

// The frames a caller holds.
class BufferRows final : public FrameRows {
public:
    // Keeps the caller's pointers and copies nothing, so the array and its frames must outlive
    // this object.
    BufferRows(const void* const* frames, std::size_t count) : frames_(frames), count_(count) {}
    std::size_t count() const override { return count_; }
    // The offset counts bytes from the frame's start and is not checked here: rawrgb_stack has
    // already held each frame to kPackedBytes. A copy from memory has no failure to report, so the
    // two unnamed outputs stay untouched.
    bool Read(std::size_t frame, std::uint64_t offset, std::uint8_t* into, std::size_t bytes, int*,
              bool*) const override {
        std::memcpy(into, static_cast<const std::uint8_t*>(frames_[frame]) + offset, bytes);
        return true;
    }

private:
    const void* const* frames_;
    std::size_t count_;
};

// The options with their zeros resolved. The calibration pointer leads into the caller's object,
// which must live until the stack is done.
struct StackChoices {
    StackRule rule;
    int threads = 1;
    const Calibration* calibration = nullptr;
    int first = 0, rows = kSensorHeight;
};

// Null options mean the defaults. On a fault it returns false before it writes to `out`.
bool StackChoicesOf(const rawrgb_stack_options* options, StackChoices& out) {
    rawrgb_stack_options o;
    rawrgb_stack_options_init(&o);
    if (options != nullptr) {
        if (StackOptionsFault(*options) != nullptr) return false;  // the one check (library/table.h)
        // Lays the caller's bytes over the defaults. A struct longer than this library's is cut to
        // the part known here, and since the copy brings the caller's size along, the next line
        // sets it back.
        std::memcpy(&o, options, KnownStackOptionsBytes(*options));
        o.size = sizeof o;
    }
    // The row can't be null: the number is either the default or one that StackOptionsFault has
    // passed.
    out.rule.method = StackMethodRowOf(o.method)->method;
    out.rule.k_low = o.reject[0];
    out.rule.k_high = o.reject[1];
    out.threads = o.threads > 0 ? o.threads : files::UsableProcessors();
    // A calibration object whose view has no offsets counts as no calibration.
    out.calibration = o.calibration != nullptr && o.calibration->view.offsets != nullptr ? &o.calibration->view : nullptr;
    out.first = o.first_row;
    // With first_row 100 and rows 0 this gives kSensorHeight - 100, the rows down to the last.
    out.rows = o.rows > 0 ? o.rows : kSensorHeight - o.first_row;
    return true;
}

// The combined rows into the caller's mosaic, rounded as a stack's sample;
// each frame's rows calibrated by the tables (not the defect map) first.
int StackInto(const FrameRows& frames, const StackChoices& c, std::uint16_t* mosaic, std::size_t* failed) {
    const Kernels& kernels = ChosenKernels();
    PrepareRow calibrate;
    if (c.calibration != nullptr) {
        Calibration tables = *c.calibration;  // its tables alone: the defect map is the development's
        tables.defect_columns = nullptr;
        tables.defect_starts = nullptr;
        // The lambda owns its copy of the view, so clearing the defect pointers leaves the
        // caller's calibration as it was. Without a calibration, `calibrate` stays empty.
        calibrate = [&kernels, tables](std::size_t, int y, MosaicRow& halves) { kernels.calibrate(halves, tables.Row(y)); };
    }
    // The row number y counts from the sensor's top, the mosaic from c.first: with first 100, row
    // 102 lands two rows into the mosaic.
    const auto take = [&](int y, const double* row) {
        std::uint16_t* to = mosaic + static_cast<std::size_t>(y - c.first) * kSensorWidth;
        for (int x = 0; x < kSensorWidth; ++x) {
            // Halves go up, so 1234.5 becomes 1235. The clamp comes before the cast because
            // converting a double outside the type's range is undefined; 65535.7 rounds to 65536
            // and is stored as 65535.
            const double v = std::floor(row[x] + 0.5);
            to[x] = static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
        }
    };
    FrameFailure failure;
    // No exception may leave through the C interface, so it becomes a status here.
    try {
        if (CombineBands(frames, c.rule, true, c.threads, c.first, c.rows, calibrate, take, &failure)) return RAWRGB_OK;
    } catch (...) {
        return RAWRGB_NO_MEMORY_ROWS;  // std::bad_alloc: nothing else is thrown
    }
    // Set for a frame that could not be read; running out of memory belongs to no frame and leaves
    // it alone.
    if (failed != nullptr) *failed = failure.frame;
    return RAWRGB_INPUT_NOT_READ;
}

// The size must match exactly, a larger buffer is refused too. It needs c.rows resolved, so
// StackChoicesOf has to run first.
bool MosaicTaken(const StackChoices& c, const std::uint16_t* mosaic, std::size_t mosaic_bytes) {
    return mosaic != nullptr && mosaic_bytes == static_cast<std::size_t>(c.rows) * RAWRGB_SAMPLE_ROW_BYTES;
}

}  // namespace
}  // namespace rawrgb

extern "C" {

void rawrgb_stack_options_init(rawrgb_stack_options* options) {
    if (options == nullptr) return;
    *options = rawrgb_stack_options{};
    options->size = sizeof *options;
    // What stays zero has a meaning too: all usable processors, every row, no calibration.
    options->method = RAWRGB_STACK_WINSORIZED;
    options->reject[0] = options->reject[1] = 3.0;
}

int rawrgb_stack(const void* const* frames, const size_t* frame_bytes, size_t count,
                 const rawrgb_stack_options* options, uint16_t* mosaic, size_t mosaic_bytes, size_t* failed) {
    using namespace rawrgb;
    StackChoices c;
    if (!StackChoicesOf(options, c) || frames == nullptr || frame_bytes == nullptr || count == 0 ||
        !MosaicTaken(c, mosaic, mosaic_bytes)) {
        return RAWRGB_INVALID_ARGUMENT;
    }
    // Compared as integers, since ordering pointers into unrelated buffers has no specified
    // result.
    const auto m = reinterpret_cast<std::uintptr_t>(mosaic);
    for (std::size_t i = 0; i < count; ++i) {
        const auto f = reinterpret_cast<std::uintptr_t>(frames[i]);
        // The rows are written while frames are still being read, so a frame must not share bytes
        // with the mosaic. Both ranges exclude their end: a mosaic of 200 bytes at 1000 and a
        // frame at 1200 touch and are accepted.
        const int status = frames[i] == nullptr                ? RAWRGB_INVALID_ARGUMENT
                           : frame_bytes[i] != kPackedBytes    ? RAWRGB_WRONG_LENGTH
                           : f < m + mosaic_bytes && m < f + kPackedBytes ? RAWRGB_INVALID_ARGUMENT
                                                               : RAWRGB_OK;
        if (status != RAWRGB_OK) {
            if (failed != nullptr) *failed = i;
            return status;
        }
    }
    return StackInto(BufferRows(frames, count), c, mosaic, failed);
}

int rawrgb_stack_files(const char* const* paths, size_t count, const rawrgb_stack_options* options, uint16_t* mosaic,
                       size_t mosaic_bytes, size_t* failed) {
    using namespace rawrgb;
    StackChoices c;
    if (!StackChoicesOf(options, c) || paths == nullptr || count == 0 || !MosaicTaken(c, mosaic, mosaic_bytes)) {
        return RAWRGB_INVALID_ARGUMENT;
    }
    // `open` keeps the owners alive until the call returns, `opened` lists the plain pointers that
    // FileRows takes. Each owner sits on the heap, so moving its unique_ptr does not move the
    // owner.
    std::vector<std::unique_ptr<files::FileOwner>> open;
    std::vector<const files::File*> opened;
    try {
        open.reserve(count);
        opened.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto refused = [&](int status) {
                if (failed != nullptr) *failed = i;
                return status;
            };
            if (paths[i] == nullptr) return refused(RAWRGB_INVALID_ARGUMENT);
            files::Facts facts;
            // Asked before opening so that a folder is reported as not opened, not as a wrong
            // length. If the path tells nothing, OpenInput decides.
            if (files::FactsOfPath(paths[i], &facts) && facts.kind == files::Kind::kDirectory) {
                return refused(RAWRGB_INPUT_NOT_OPENED);
            }
            auto owner = std::make_unique<files::FileOwner>();
            if (!files::OpenInput(paths[i], owner->receive())) return refused(RAWRGB_INPUT_NOT_OPENED);
            std::uint64_t length = 0;
            // These facts come from the open file, not its path, so they describe what will be
            // read. A pipe or a device ends here as a wrong length.
            if (!files::FactsOf(owner->get(), &facts) || facts.kind != files::Kind::kRegular ||
                !files::FileLength(owner->get(), &length) || length != kPackedBytes) {
                return refused(RAWRGB_WRONG_LENGTH);
            }
            // Must come before the move on the next line, which leaves `owner` null.
            opened.push_back(&owner->get());
            open.push_back(std::move(owner));
        }
    } catch (...) {
        return RAWRGB_NO_MEMORY_ROWS;
    }
    return StackInto(FileRows(std::move(opened)), c, mosaic, failed);
}

}  // extern "C"
