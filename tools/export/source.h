// Where rawrgb-export's rows come from: its input file, which is either a
// converter output or a raw readout, told apart by length alone.
//
// A readout is converted by librawrgb, band by band as the converter does
// it, and its rows handed on as each band is done; an image is read and
// handed on row by row. Neither is held whole.
#pragma once

#include <array>
#include <cstdint>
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

// The detail's panels: the sensor's readings and the converter's image,
// and a third through another method, or none.
enum class ThirdPanel { kNone, kMethod };

// The shape of FeedDetail's picture.
Shape DetailShape(int width, int height, int zoom, ThirdPanel third_panel);

class Input {
public:
    enum class Kind { kImage, kReadout };
    // A mosaic's samples: as the converter repaired them, or as read.
    enum class Samples { kRepaired, kAsRead };

    // A readout and a byte, or what was read ahead of an image: memory from
    // the file layer, in huge pages where there are any.
    static constexpr std::size_t kAhead = kReadoutBytes + 1;
    struct Release {
        void operator()(std::uint8_t* bytes) const { files::ReleaseBuffer(bytes, kAhead); }
    };
    using Readout = std::unique_ptr<std::uint8_t[], Release>;

    // Opens `path` ("-": standard input) and tells its kind by its length,
    // reading ahead where it has none to tell (a pipe); a readout is read
    // whole. Throws
    // Failure when it can't be opened or read, or has any other length.
    explicit Input(const char* path);
    ~Input();  // its memory stays with the thread, for the next input
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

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
    // A readout only: its grey-world gains, R G B, of the readout as read,
    // or calibrated by `calibration`.
    std::array<double, 3> GreyWorld(const rawrgb_calibration* calibration = nullptr) const;
    // A readout only: the mosaic, 3344 x 2484 16-bit samples, one channel.
    // Repaired, each sample is the own channel of the converted pixel at
    // its site; as read, it is the reading as it is. The repair's counts
    // go to `report`, unless it is null.
    void FeedMosaic(RowWriter& writer, Samples samples, rawrgb_report* report = nullptr) const;
    // A readout only: the detail of `width` x `height` sites from (`left`,
    // `top`), each drawn as a `zoom` x `zoom` block, as the sensor sees it
    // (grey, dead samples marked) beside the same detail converted, and,
    // given a `method`, a third panel of the detail through it; an 8-bit RGB
    // picture through a display gamma.
    void FeedDetail(RowWriter& writer, int left, int top, int width, int height, int zoom, double gamma,
                    const rawrgb_options* method = nullptr) const;

private:
    // Throws Failure (-7) if the input's length or times differ from those
    // it had when it was opened.
    void CheckUnchanged() const;
    // Reads exactly `bytes` into `to`: what was read ahead first, then on
    // from the file, kAhead bytes at a time. False at the end of the file,
    // or when a read fails (read_error_ then tells why).
    bool Read(void* to, std::size_t bytes);
    // Reads the next kAhead bytes, or what is left; false if none are.
    bool ReadAhead();

    std::string path_;
    files::FileOwner owned_;  // a named input, open until it is read whole
    files::File file_;        // what is read: owned_'s, or standard input
    int read_error_ = 0;      // the errno of a read that failed
    files::Facts identity_;
    Kind kind_ = Kind::kImage;
    Readout readout_;                    // a readout, or what was read ahead of an image
    std::size_t ahead_ = 0, taken_ = 0;  // bytes in readout_, and of those handed on
};

}  // namespace rawrgb::exporter
