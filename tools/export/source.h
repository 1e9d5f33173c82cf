// Where rawrgb-export's rows come from: its input file, which is either a
// converter output or a raw readout, told apart by length alone.
//
// A readout is converted by librawrgb, band by band as the converter does
// it, and its rows handed on as each band is done; an image is read and
// handed on row by row. Neither is held whole.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "files/file_layer.h"
#include "rawrgb/rawrgb.h"
#include "writer.h"

namespace rawrgb::exporter {

// The sensor's geometry, as librawrgb gives it.
inline constexpr int kWidth = RAWRGB_WIDTH;
inline constexpr int kHeight = RAWRGB_HEIGHT;
inline constexpr int kChannels = 3;  // R, G, B
inline constexpr std::size_t kReadoutBytes = RAWRGB_PACKED_BYTES;
inline constexpr std::size_t kImageBytes = RAWRGB_IMAGE_BYTES;

// The shape of FeedDetail's picture.
Shape DetailShape(int width, int height, int zoom, bool third_panel);

class Input {
public:
    enum class Kind { kImage, kReadout };

    // Opens `path` ("-": standard input) and tells its kind by its length,
    // reading ahead where it has none to tell (a pipe); a readout is read
    // whole. Throws
    // Failure when it can't be opened or read, or has any other length.
    explicit Input(const char* path);

    Kind kind() const { return kind_; }
    const std::string& name() const { return path_; }  // for messages
    const files::Facts& identity() const { return identity_; }

    // The image, row by row, 3344 x 2484 RGB. Throws Failure when the
    // input can't be read, or turns out not to be an image's length.
    void FeedImage(RowWriter& writer);
    // A readout only: the image it converts to, exactly the converter's
    // with no `options`; else as rawrgb_develop makes it with them.
    // The repair's counts go to `report`, unless it is null.
    void FeedConverted(RowWriter& writer, const rawrgb_options* options = nullptr,
                       rawrgb_report* report = nullptr) const;
    // A readout only: its grey-world gains, R G B.
    std::array<double, 3> GreyWorld() const;
    // A readout only: the mosaic, 3344 x 2484 16-bit samples, one channel.
    // Repaired, each sample is the own channel of the converted pixel at
    // its site; unrepaired, it is the reading as it is.
    void FeedMosaic(RowWriter& writer, bool repaired) const;
    // A readout only: the detail of `width` x `height` sites from (`left`,
    // `top`), each drawn as a `zoom` x `zoom` block, as the sensor sees it
    // (grey, dead samples marked) beside the same detail converted, and,
    // given a `method`, a third panel of the detail through it; an 8-bit RGB
    // picture through a display gamma.
    void FeedDetail(RowWriter& writer, int left, int top, int width, int height, int zoom, double gamma,
                    const rawrgb_options* method = nullptr) const;

private:
    // Reads exactly `bytes` into `to`, from what was read ahead first.
    bool Read(void* to, std::size_t bytes);

    std::string path_;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::vector<char> buffer_;  // the stream's, freed after it is closed
    std::unique_ptr<std::FILE, Closer> file_;
    files::Facts identity_;
    Kind kind_ = Kind::kImage;
    std::unique_ptr<std::uint8_t[]> readout_;  // a readout, or what was read ahead of an image
    std::size_t ahead_ = 0, taken_ = 0;       // bytes in readout_, and of those handed on
};

}  // namespace rawrgb::exporter
