// rawrgb-export's adapters on small pictures, against plainly computed
// expectations: each N x N block's mean rounded to nearest, the ring cut off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "writer.h"

namespace rawrgb::exporter {
namespace {

// Keeps what reaches it: the shape and the rows, as 16-bit values.
class Capture final : public RowWriter {
public:
    void Start(const Shape& shape) override { shape_ = shape; }
    void Row(const void* samples) override {
        const auto* s = static_cast<const std::uint16_t*>(samples);
        rows_.emplace_back(s, s + static_cast<std::size_t>(shape_.width) * shape_.channels);
    }
    bool Finish() override { return true; }

    Shape shape_;
    std::vector<std::vector<std::uint16_t>> rows_;
};

struct Picture {
    Shape shape;
    std::vector<std::vector<std::uint16_t>> rows;
};

// Hands the picture through `make(capture)` and returns what came out.
template <typename Make>
Picture Through(const Picture& in, Make make) {
    auto capture = std::make_unique<Capture>();
    Capture* seen = capture.get();
    std::unique_ptr<RowWriter> writer = make(std::move(capture));
    writer->Start(in.shape);
    for (const auto& row : in.rows) writer->Row(row.data());
    EXPECT_TRUE(writer->Finish());
    return {seen->shape_, seen->rows_};
}

Picture Random(int width, int height, int channels, std::uint32_t seed) {
    Picture p{{width, height, channels, 16}, {}};
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * channels);
        for (auto& v : row) v = static_cast<std::uint16_t>(rng());
        p.rows.push_back(row);
    }
    return p;
}

// A half and three quarters, which round up: rounded down, they would be 0
// and 65534.
TEST(ExportShrink, RoundsEachBlocksMeanToNearest) {
    const Picture in{{4, 2, 1, 16}, {{0, 1, 10, 1}, {1, 0, 0, 1}}};
    const Picture out = Through(in, [](auto next) { return Shrinking(std::move(next), 2); });
    EXPECT_EQ(out.shape.width, 2);
    EXPECT_EQ(out.shape.height, 1);
    ASSERT_EQ(out.rows.size(), 1u);
    // (0 + 1 + 1 + 0) / 4 = 0.5 -> 1; (10 + 1 + 0 + 1) / 4 = 3.
    EXPECT_EQ(out.rows[0], (std::vector<std::uint16_t>{1, 3}));

    const Picture bright{{2, 2, 1, 16}, {{65535, 65535}, {65535, 65534}}};
    // 262139 / 4 = 65534.75 -> 65535, a sum that 16 bits would not hold.
    EXPECT_EQ(Through(bright, [](auto next) { return Shrinking(std::move(next), 2); }).rows,
              (std::vector<std::vector<std::uint16_t>>{{65535}}));
}

// Every channel of every whole block, partial blocks dropped, for several
// factors and both channel counts.
TEST(ExportShrink, MatchesTheMeanOfEveryWholeBlock) {
    const struct {
        int width, height, channels, shrink;
    } cases[] = {{7, 5, 3, 2}, {9, 9, 3, 3}, {10, 7, 1, 4}, {5, 5, 1, 5}, {6, 4, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels << " / " << c.shrink);
        const Picture in = Random(c.width, c.height, c.channels, 7);
        const Picture out = Through(in, [&](auto next) { return Shrinking(std::move(next), c.shrink); });
        const int w = c.width / c.shrink, h = c.height / c.shrink;
        ASSERT_EQ(out.shape.width, w);
        ASSERT_EQ(out.shape.height, h);
        ASSERT_EQ(out.rows.size(), static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    double sum = 0;
                    for (int dy = 0; dy < c.shrink; ++dy) {
                        for (int dx = 0; dx < c.shrink; ++dx) {
                            sum += in.rows[y * c.shrink + dy][(x * c.shrink + dx) * c.channels + ch];
                        }
                    }
                    const auto want = static_cast<std::uint16_t>(std::floor(sum / (c.shrink * c.shrink) + 0.5));
                    ASSERT_EQ(out.rows[y][x * c.channels + ch], want) << "at " << x << "," << y << " ch " << ch;
                }
            }
        }
    }
}

TEST(ExportCrop, DropsTheRingOnly) {
    const Picture in = Random(5, 4, 3, 11);
    const Picture out = Through(in, [](auto next) { return Cropping(std::move(next)); });
    ASSERT_EQ(out.shape.width, 3);
    ASSERT_EQ(out.shape.height, 2);
    ASSERT_EQ(out.rows.size(), 2u);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(out.rows[y], std::vector<std::uint16_t>(in.rows[y + 1].begin() + 3, in.rows[y + 1].end() - 3));
    }
}

}  // namespace
}  // namespace rawrgb::exporter
