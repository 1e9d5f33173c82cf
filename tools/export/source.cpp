#include "source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace rawrgb::exporter {
namespace {

constexpr int kRed = 0, kGreen = 1, kBlue = 2;
constexpr std::size_t kRowValues = static_cast<std::size_t>(kWidth) * kChannels;

std::string Lengths() {
    return "a rawrgb image (" + std::to_string(kImageBytes) + " bytes) or a raw readout (" +
           std::to_string(kReadoutBytes) + " bytes)";
}

// Hands a band of rows of `values` 16-bit values each on, one row at a time.
template <typename Take>
void EachRow(void* context, const void* rows, int first, int count, std::size_t values) {
    const auto* row = static_cast<const std::uint16_t*>(rows);
    for (int i = 0; i < count; ++i) (*static_cast<Take*>(context))(first + i, row + i * values);
}

// Hands a band of rows on whole.
template <typename Take>
void EachBand(void* context, const void* rows, int, int count) {
    (*static_cast<Take*>(context))(rows, count);
}

// librawrgb's converted rows, R, G, B a pixel, with `options` (null: the
// converter's image): a row at a time to take(y, row), or a band at a time
// to take(rows, count).
template <typename Take>
void Convert(const std::uint8_t* readout, Take take, const rawrgb_options* options = nullptr,
             rawrgb_report* report = nullptr) {
    rawrgb_rows_fn hand = nullptr;
    if constexpr (std::is_invocable_v<Take, const void*, int>) {
        hand = EachBand<Take>;
    } else if (options != nullptr && options->half != 0) {
        hand = [](void* context, const void* rows, int first, int count) {
            EachRow<Take>(context, rows, first, count, static_cast<std::size_t>(RAWRGB_HALF_WIDTH) * kChannels);
        };
    } else {
        hand = [](void* context, const void* rows, int first, int count) {
            EachRow<Take>(context, rows, first, count, kRowValues);
        };
    }
    const int status = options == nullptr
                           ? rawrgb_convert_rows(readout, kReadoutBytes, hand, &take, report)
                           : rawrgb_develop(readout, kReadoutBytes, options, nullptr, 0, hand, &take, report);
    if (status == RAWRGB_INVALID_ARGUMENT) throw Failure(RAWRGB_INVALID_ARGUMENT, "the library refused the options");
    if (status != RAWRGB_OK) throw Failure(RAWRGB_NO_MEMORY_ROWS, "out of memory converting the readout");
}

// librawrgb's unpacked rows, the samples as read, one row at a time.
template <typename Take>
void Unpack(const std::uint8_t* readout, Take take) {
    auto each_band = [](void* context, const void* rows, int first, int count) {
        EachRow<Take>(context, rows, first, count, kWidth);
    };
    const int status = rawrgb_unpack_rows(readout, kReadoutBytes, each_band, &take);
    if (status != RAWRGB_OK) throw Failure(RAWRGB_NO_MEMORY_ROWS, "out of memory unpacking the readout");
}

// The own channel of each pixel of a converted row: the sample at its site.
void OwnChannels(int y, const std::uint16_t* pixels, std::uint16_t* mosaic) {
    const int first = y % 2 == 0 ? kRed : kGreen, second = y % 2 == 0 ? kGreen : kBlue;
    for (int x = 0; x < kWidth; x += 2) {
        mosaic[x] = pixels[x * kChannels + first];
        mosaic[x + 1] = pixels[(x + 1) * kChannels + second];
    }
}

constexpr int kGap = 4;  // pixels between the detail's panels, before zooming

// An input's memory, kept by its thread for the next input: a batch's jobs,
// threads of one process, would otherwise each map 11 MB a file, fault it
// in and unmap it again, every job waiting on the others' mappings.
// Each thread's spares are held by the process, and the thread holds only a
// pointer to its own: a thread_local with a destructor is run at the
// thread's end by the C++ runtime, which on Windows faulted there when the
// process ended.
struct Spares {
    Input::Readout readout;
};
std::mutex g_spares_mutex;
std::vector<std::unique_ptr<Spares>> g_spares;  // one for each thread that has read an input
thread_local Spares* t_spares = nullptr;

Spares& ThreadSpares() {
    if (t_spares == nullptr) {
        const std::lock_guard<std::mutex> hold(g_spares_mutex);
        g_spares.push_back(std::make_unique<Spares>());
        t_spares = g_spares.back().get();
    }
    return *t_spares;
}

}  // namespace

Shape DetailShape(int width, int height, int zoom, ThirdPanel third_panel) {
    const int panels = third_panel == ThirdPanel::kMethod ? 3 : 2;
    return {(panels * width + (panels - 1) * kGap) * zoom, height * zoom, kChannels, 8};
}

Input::Input(const char* path) : path_(path) {
    const bool standard_input = path_ == "-";
    if (standard_input) {
        path_ = "standard input";
        file_ = files::StandardInput();  // the process's: never closed here
    } else {
        // Through the file layer, which never waits (a FIFO that nobody
        // writes reads as empty) and refuses a folder.
        files::Facts facts;
        if (files::FactsOfPath(path, &facts) && facts.kind == files::Kind::kDirectory) {
            throw Failure(RAWRGB_INPUT_NOT_OPENED, path_ + " is a directory");
        }
        if (!files::OpenInput(path, owned_.receive())) {
            throw Failure(RAWRGB_INPUT_NOT_OPENED, "can't open " + path_ + ": " + std::strerror(errno));
        }
        file_ = owned_.get();
    }
    if (!files::FactsOf(file_, &identity_)) {
        // A standard input that tells nothing is a closed one.
        if (standard_input) throw Failure(RAWRGB_INPUT_NOT_OPENED, "can't open " + path_ + ": " + std::strerror(errno));
        throw Failure(RAWRGB_INPUT_NOT_READ, "can't read " + path_ + ": " + std::strerror(errno));
    }
    if (identity_.kind == files::Kind::kDirectory) throw Failure(RAWRGB_INPUT_NOT_OPENED, path_ + " is a directory");
    std::uint64_t length = 0;
    if (files::FileLength(file_, &length) && length != kReadoutBytes && length != kImageBytes) {
        throw Failure(RAWRGB_WRONG_LENGTH, path_ + " is " + std::to_string(length) + " bytes long: it must be " + Lengths());
    }
    // A pipe tells no length: read one readout and a byte ahead.
    readout_ = std::move(ThreadSpares().readout);
    if (readout_ == nullptr) readout_.reset(static_cast<std::uint8_t*>(files::ObtainBuffer(kAhead)));
    if (readout_ == nullptr) throw std::bad_alloc();
    if (!ReadAhead() && read_error_ != 0) {
        throw Failure(RAWRGB_INPUT_NOT_READ, "can't read " + path_ + ": " + std::strerror(read_error_));
    }
    if (ahead_ == kReadoutBytes) {
        kind_ = Kind::kReadout;
        CheckUnchanged();
        if (owned_.IsOpen()) owned_.Close();
        return;
    }
    if (ahead_ < kReadoutBytes) {
        throw Failure(RAWRGB_WRONG_LENGTH, path_ + " is " + std::to_string(ahead_) + " bytes long: it must be " + Lengths());
    }
    // Past the readout's length: an image, read on from what came ahead.
    kind_ = Kind::kImage;
}

Input::~Input() {
    if (!ThreadSpares().readout) ThreadSpares().readout = std::move(readout_);
}

bool Input::ReadAhead() {
    taken_ = ahead_ = 0;
    if (files::ReadUpTo(file_, readout_.get(), kAhead, &ahead_)) return ahead_ > 0;
    read_error_ = errno;
    return false;
}

bool Input::Read(void* to, std::size_t bytes) {
    auto* out = static_cast<std::uint8_t*>(to);
    while (bytes > 0) {
        if (taken_ == ahead_ && !ReadAhead()) return false;
        const std::size_t n = std::min(bytes, ahead_ - taken_);
        std::memcpy(out, readout_.get() + taken_, n);
        taken_ += n;
        out += n;
        bytes -= n;
    }
    return true;
}

void Input::FeedImage(RowWriter& writer) {
    auto read_failure = [this] {
        return Failure(RAWRGB_INPUT_NOT_READ, "can't read " + path_ + ": " + std::strerror(read_error_));
    };
    writer.Start({kWidth, kHeight, kChannels, 16});
    std::vector<std::uint16_t> row(kRowValues);
    for (int y = 0; y < kHeight; ++y) {
        if (!Read(row.data(), RAWRGB_ROW_BYTES)) {
            if (read_error_ != 0) throw read_failure();
            throw Failure(RAWRGB_WRONG_LENGTH, path_ + " ended early: it must be " + Lengths());
        }
        writer.Row(row.data());
    }
    std::uint8_t past = 0;
    if (Read(&past, 1)) throw Failure(RAWRGB_WRONG_LENGTH, path_ + " is longer than " + Lengths());
    if (read_error_ != 0) throw read_failure();
    CheckUnchanged();
}

// A file that another process wrote while it was read is no input: what
// was read may be half the old content and half the new (as tar says of a
// file changed as it read it).
void Input::CheckUnchanged() const {
    if (identity_.kind != files::Kind::kRegular) return;
    files::Facts now;
    if (!files::FactsOf(file_, &now)) throw Failure(RAWRGB_INPUT_NOT_READ, "can't read " + path_ + ": " + std::strerror(errno));
    if (now.length != identity_.length || now.modified != identity_.modified || now.changed != identity_.changed) {
        throw Failure(RAWRGB_INPUT_NOT_READ, path_ + " changed while it was read");
    }
}

void Input::FeedConverted(RowWriter& writer, const rawrgb_options* options, rawrgb_report* report) const {
    const bool half = options != nullptr && options->half != 0;
    const Shape shape{half ? RAWRGB_HALF_WIDTH : kWidth, half ? RAWRGB_HALF_HEIGHT : kHeight, kChannels, 16};
    writer.Start(shape);
    Convert(readout_.get(), [&](const void* rows, int count) { writer.Rows(rows, count, shape.row_bytes()); },
            options, report);
}

std::array<double, 3> Input::GreyWorld(const rawrgb_calibration* calibration) const {
    std::array<double, 3> gains{};
    rawrgb_options options;
    rawrgb_options_init(&options);
    options.white_balance = RAWRGB_WB_AUTO;
    options.calibration = calibration;
    if (rawrgb_develop_gains(readout_.get(), kReadoutBytes, &options, gains.data()) != RAWRGB_OK) {
        throw Failure(RAWRGB_NO_MEMORY_ROWS, "out of memory measuring the readout's white balance");
    }
    return gains;
}

void Input::FeedMosaic(RowWriter& writer, Samples samples, rawrgb_report* report) const {
    writer.Start({kWidth, kHeight, 1, 16});
    if (samples == Samples::kRepaired) {
        std::vector<std::uint16_t> mosaic(kWidth);
        Convert(readout_.get(), [&](int y, const std::uint16_t* pixels) {
            OwnChannels(y, pixels, mosaic.data());
            writer.Row(mosaic.data());
        }, nullptr, report);
        return;
    }
    Unpack(readout_.get(), [&](int, const std::uint16_t* samples) { writer.Row(samples); });
    if (report != nullptr) *report = {};
}

void Input::FeedDetail(RowWriter& writer, int left, int top, int width, int height, int zoom, double gamma,
                       const rawrgb_options* method) const {
    constexpr std::uint8_t kDeadMark[3] = {255, 0, 255};
    constexpr std::uint8_t kGapColour = 255;
    const std::vector<std::uint8_t> curve = DisplayCurve(gamma);
    const int panels = method != nullptr ? 3 : 2;
    const int detail_width = panels * width + (panels - 1) * kGap;
    const int out_width = DetailShape(width, height, zoom, method != nullptr ? ThirdPanel::kMethod : ThirdPanel::kNone).width;
    // The detail, unzoomed: the mosaic on the left, the converter's image
    // beside it, and that of `method` on the right.
    std::vector<std::uint8_t> detail(static_cast<std::size_t>(height) * detail_width * 3, kGapColour);
    auto at = [&](int y, int x) { return &detail[(static_cast<std::size_t>(y) * detail_width + x) * 3]; };
    Unpack(readout_.get(), [&](int y, const std::uint16_t* samples) {
        if (y < top || y >= top + height) return;
        for (int x = 0; x < width; ++x) {
            const std::uint16_t s = samples[left + x];
            std::uint8_t* p = at(y - top, x);
            if (s == 0) {
                std::copy(kDeadMark, kDeadMark + 3, p);
            } else {
                p[0] = p[1] = p[2] = curve[s];
            }
        }
    });
    auto panel = [&](int from) {
        return [&, from](int y, const std::uint16_t* pixels) {
            if (y < top || y >= top + height) return;
            for (int x = 0; x < width; ++x) {
                for (int ch = 0; ch < kChannels; ++ch) {
                    at(y - top, from + x)[ch] = curve[pixels[(left + x) * kChannels + ch]];
                }
            }
        };
    };
    Convert(readout_.get(), panel(width + kGap));
    if (method != nullptr) Convert(readout_.get(), panel(2 * (width + kGap)), method);
    writer.Start({out_width, height * zoom, kChannels, 8});
    std::vector<std::uint8_t> row(static_cast<std::size_t>(out_width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < out_width; ++x) std::copy_n(at(y, x / zoom), 3, &row[static_cast<std::size_t>(x) * 3]);
        for (int dy = 0; dy < zoom; ++dy) writer.Row(row.data());
    }
}

}  // namespace rawrgb::exporter
