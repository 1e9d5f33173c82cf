// The row-writer interface of rawrgb-export, and one writer a format.
//
// A picture reaches a writer as its shape, then its rows top to bottom, each
// once, then Finish. Rows are interleaved samples with no gap: 16-bit ones
// in host order (little-endian), or 8-bit ones; a row is valid only during
// the call that hands it over. Each writer encodes into the stream it was
// made with and owns nothing else.
//
// Errors: a writer never prints and never ends the program. A write that
// fails (the stream's, or the library's) makes it drop every later row, and
// Finish returns false; a library's own message is kept as the last library
// error (failure.h). Flushing and closing the stream are its owner's.
// Writers check nothing of the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct rawrgb_report;

namespace rawrgb::exporter {

struct Shape {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3: R, G, B; 1: a mosaic or a grey picture
    int depth = 16;    // bits a sample: 16 or 8

    std::size_t pixel_bytes() const { return static_cast<std::size_t>(channels) * depth / 8; }
    std::size_t row_bytes() const { return pixel_bytes() * static_cast<std::size_t>(width); }
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void Start(const Shape& shape) = 0;
    virtual void Row(const void* samples) = 0;
    // `count` rows at once, `row_bytes` apart: for a writer that takes a
    // band whole; the others take it row by row.
    virtual void Rows(const void* rows, int count, std::size_t row_bytes) {
        for (int i = 0; i < count; ++i) Row(static_cast<const std::uint8_t*>(rows) + i * row_bytes);
    }
    // True when every row and the file's end reached the stream.
    virtual bool Finish() = 0;
};

// The tags of a DNG that the user may set, each rational written from its
// double (dng.cpp).
struct DngTags {
    double color_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // ColorMatrix1, row-major
    bool has_as_shot_neutral = false;
    double as_shot_neutral[3] = {1, 1, 1};
};

// What a FITS header tells of the picture beyond its shape (fits.cpp).
struct FitsKeys {
    bool mosaic = false;      // the sensor's mosaic, with its CFA keywords
    bool repaired = true;     // a mosaic's dead samples repaired
    std::string method;       // the demosaic ("half" for --half), "" when not known
    std::string white_balance;  // the mode's name, "" for none
    double gains[3] = {1, 1, 1};
    // The repair's counts, read when the writer finishes (they are known
    // only once the rows are made); null when there are none.
    const rawrgb_report* report = nullptr;
    // A calibrated conversion's defect repairs (DEFECTS, DEFECT_R, _G, _B),
    // read likewise; null for one without a calibration.
    const rawrgb_report* defects = nullptr;
};

// `level`: 0 writes an uncompressed TIFF; 1 to 12 compresses with deflate
// at that level (libdeflate's scale), with horizontal differencing.
std::unique_ptr<RowWriter> TiffWriter(std::FILE* out, int level);
// A CFA DNG of a 1-channel 16-bit mosaic (RGGB, white level 65472).
std::unique_ptr<RowWriter> DngWriter(std::FILE* out, const DngTags& tags);
// `level`: zlib's 0 to 9.
std::unique_ptr<RowWriter> PngWriter(std::FILE* out, int level);
// `pam`: PAM (P7, tuple type RGB or GRAYSCALE) instead of PPM/PGM (P6/P5).
std::unique_ptr<RowWriter> NetpbmWriter(std::FILE* out, bool pam);
std::unique_ptr<RowWriter> NpyWriter(std::FILE* out);
// FITS through cfitsio: 16-bit (or 8-bit) samples, one plane a channel,
// the rows bottom-up; the whole file is made in memory and written out at
// Finish.
std::unique_ptr<RowWriter> FitsWriter(std::FILE* out, const FitsKeys& keys);
// The rows as they are, with no header: the converter's own format. Bands
// go to the stream's file in one write each, past the stream's buffer.
std::unique_ptr<RowWriter> RawImageWriter(std::FILE* out);

// Adapters in front of a writer, which they own.
// Drops the first and last row and column: the border ring.
std::unique_ptr<RowWriter> Cropping(std::unique_ptr<RowWriter> next);
// The mean of each `shrink` x `shrink` block of 16-bit samples, rounded to
// nearest; a partial block at the right or bottom edge is dropped.
std::unique_ptr<RowWriter> Shrinking(std::unique_ptr<RowWriter> next, int shrink);
// 16-bit samples as 8-bit ones for viewing, through a display gamma.
std::unique_ptr<RowWriter> Previewing(std::unique_ptr<RowWriter> next, double gamma);
// The 8-bit value of every 16-bit sample through a display gamma: the
// preview's curve, and the detail's.
std::vector<std::uint8_t> DisplayCurve(double gamma);

}  // namespace rawrgb::exporter
