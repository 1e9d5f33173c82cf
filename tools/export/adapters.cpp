// The adapters in front of a writer.
#include <cmath>
#include <algorithm>
#include <vector>

#include "writer.h"

namespace rawrgb::exporter {
namespace {

// Drops the image's outermost pixels on all four sides, so 10 x 8 becomes 8 x 6. Rows are counted
// from construction and the count is never reset, so one object serves one image.
class Crop final : public RowWriter {
public:
    explicit Crop(std::unique_ptr<RowWriter> next) : next_(std::move(next)) {}

    void Start(const Shape& shape) override {
        height_ = shape.height;
        skip_ = shape.pixel_bytes();
        Shape inner = shape;
        inner.width -= 2;
        inner.height -= 2;
        next_->Start(inner);
    }
    void Row(const void* samples) override {
        const int y = y_++;
        if (y == 0 || y == height_ - 1) return;
        // Nothing is copied: the pointer moves past the first pixel, and the last one falls away
        // because the next writer was started with a width two smaller.
        next_->Row(static_cast<const std::uint8_t*>(samples) + skip_);
    }
    bool Finish() override { return next_->Finish(); }

private:
    std::unique_ptr<RowWriter> next_;
    int height_ = 0, y_ = 0;
    std::size_t skip_ = 0;
};

// Sums `shrink` rows of 16-bit samples block by block, then hands on one
// row of their means, rounded to nearest; rows and columns past the last
// whole block are dropped.
class Shrink final : public RowWriter {
public:
    Shrink(std::unique_ptr<RowWriter> next, int shrink) : next_(std::move(next)), shrink_(shrink) {}

    void Start(const Shape& shape) override {
        channels_ = shape.channels;
        const Shape out{shape.width / shrink_, shape.height / shrink_, shape.channels, 16};
        width_ = out.width;
        // Counts only rows that fill whole blocks: with 10 rows and a shrink of 4, 8 are summed
        // and the last 2 ignored.
        rows_left_ = out.height * shrink_;
        sums_.assign(static_cast<std::size_t>(width_) * channels_, 0);
        row_.resize(sums_.size());
        next_->Start(out);
    }
    void Row(const void* samples) override {
        if (rows_left_ == 0) return;
        --rows_left_;
        const auto* s = static_cast<const std::uint16_t*>(samples);
        for (int x = 0; x < width_; ++x) {
            for (int dx = 0; dx < shrink_; ++dx) {
                // The 32-bit sums hold full-scale samples up to a shrink of 256, rounding term
                // included; 257 could overflow.
                for (int ch = 0; ch < channels_; ++ch) sums_[x * channels_ + ch] += s[(x * shrink_ + dx) * channels_ + ch];
            }
        }
        if (++rows_ < shrink_) return;
        const auto area = static_cast<std::uint32_t>(shrink_ * shrink_);
        // Half the area is added before the division, so a 2 x 2 block summing to 10 gives (10 +
        // 2) / 4 = 3.
        for (std::size_t i = 0; i < sums_.size(); ++i) row_[i] = static_cast<std::uint16_t>((sums_[i] + area / 2) / area);
        next_->Row(row_.data());
        std::fill(sums_.begin(), sums_.end(), 0);
        rows_ = 0;
    }
    bool Finish() override { return next_->Finish(); }

private:
    std::unique_ptr<RowWriter> next_;
    int shrink_;
    int channels_ = 3, width_ = 0, rows_ = 0, rows_left_ = 0;
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint16_t> row_;
};

// 16-bit samples to 8-bit ones through a display gamma.
class Preview final : public RowWriter {
public:
    // The curve has an entry for every 16-bit value, so a sample indexes it without a range check.
    Preview(std::unique_ptr<RowWriter> next, double gamma) : next_(std::move(next)), curve_(DisplayCurve(gamma)) {}

    void Start(const Shape& shape) override {
        Shape out = shape;
        out.depth = 8;
        row_.resize(static_cast<std::size_t>(shape.width) * shape.channels);
        next_->Start(out);
    }
    void Row(const void* samples) override {
        const auto* s = static_cast<const std::uint16_t*>(samples);
        for (std::size_t i = 0; i < row_.size(); ++i) row_[i] = curve_[s[i]];
        next_->Row(row_.data());
    }
    bool Finish() override { return next_->Finish(); }

private:
    std::unique_ptr<RowWriter> next_;
    std::vector<std::uint8_t> curve_;
    std::vector<std::uint8_t> row_;
};

}  // namespace

// Each wrapper owns the writer behind it, so a chain is built from the last stage forwards.
// Shrinking reads 16-bit samples and must therefore come before previewing, which hands on bytes.
std::unique_ptr<RowWriter> Cropping(std::unique_ptr<RowWriter> next) { return std::make_unique<Crop>(std::move(next)); }

std::unique_ptr<RowWriter> Shrinking(std::unique_ptr<RowWriter> next, int shrink) {
    return std::make_unique<Shrink>(std::move(next), shrink);
}

std::unique_ptr<RowWriter> Previewing(std::unique_ptr<RowWriter> next, double gamma) {
    return std::make_unique<Preview>(std::move(next), gamma);
}

std::vector<std::uint8_t> DisplayCurve(double gamma) {
    std::vector<std::uint8_t> curve(65536);
    for (int v = 0; v < 65536; ++v) {
        // With gamma 2, 16384 is about a quarter of full scale; its root is about a half, giving
        // 128 where a linear scale would give 64.
        curve[v] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v / 65535.0, 1.0 / gamma)));
    }
    return curve;
}

}  // namespace rawrgb::exporter
