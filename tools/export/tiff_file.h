// libtiff over a standard stream, for the TIFF and DNG writers.
//
// Rows are gathered into strips of kRowsPerStrip rows, and each strip is
// handed to libtiff whole: only then does it compress with libdeflate
// (given row by row, it falls back to zlib, several times slower).
//
// libtiff seeks back to finish a file, so a stream that can't seek (a pipe,
// a terminal) gets the file in a temporary spool first, copied out whole at
// Close. libtiff's errors are kept as the last library error; its warnings
// are dropped.
//
// libtiff takes a RATIONAL or SRATIONAL tag's values as floats only and
// writes the float's fraction (0.3 as 5033165/16777216), so a writer that
// has the exact fractions gives them to ExactRationals, and Close writes
// them over libtiff's, where the directory libtiff wrote says they lie.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "writer.h"

namespace rawrgb::exporter {

// Where libtiff's writes go: the stream, and a copy of each small write
// (the header and the directory, not the strips) with its offset, from
// which Close reads the directory back without reading the stream.
struct TiffTarget {
    struct Written {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kKept = 4096;  // the most bytes of a write kept
    std::FILE* stream = nullptr;
    std::vector<Written> small_writes;
};

class TiffFile {
public:
    explicit TiffFile(std::FILE* out);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    static constexpr int kRowsPerStrip = 16;

    TIFF* tiff() const { return tiff_; }  // null if it could not be opened
    // After the tags are set: the shape of the rows to come.
    void Begin(const Shape& shape);
    // One row, copied into the strip; false once anything failed.
    bool Row(const void* row);
    // The exact values of a RATIONAL or SRATIONAL tag set on tiff() with
    // as many values: a numerator and a denominator a value, in 32 bits
    // (an SRATIONAL's as two's complement), written at Close.
    void ExactRationals(std::uint16_t tag, std::vector<std::uint32_t> words);
    // Writes the last strip and the directory and, for a spool, copies it
    // out. True if all of it reached the stream.
    bool Close();

private:
    bool WriteExactRationals();

    std::FILE* out_;
    std::FILE* spool_ = nullptr;
    TiffTarget target_;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint32_t>>> exact_;
    TIFF* tiff_ = nullptr;
    std::vector<std::uint8_t> strip_;
    std::size_t row_bytes_ = 0;
    int rows_in_strip_ = 0, strip_index_ = 0;
    bool ok_ = true;
};

// The tags every file of ours has: the shape, contiguous samples, top-left
// orientation, strips and the software's name. False if libtiff refused one.
bool SetCommonTags(TIFF* tiff, const Shape& shape, std::uint16_t photometric);

// A writer whose rows go into a TiffFile: its Start sets the tags (when
// tiff() is not null) and calls Begin, and sets ok_.
class TiffRowWriter : public RowWriter {
public:
    explicit TiffRowWriter(std::FILE* out) : file_(out) {}
    void Row(const void* samples) final {
        if (ok_) ok_ = file_.Row(samples);
    }
    bool Finish() final {
        const bool closed = file_.Close();
        return ok_ && closed;
    }

protected:
    TiffFile file_;
    bool ok_ = false;
};

}  // namespace rawrgb::exporter
