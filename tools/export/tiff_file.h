// libtiff over a standard stream, for the TIFF and DNG writers.
//
// libtiff seeks back to finish a file, so a stream that can't seek (a pipe,
// a terminal) gets the file in a temporary spool first, copied out whole at
// Close. libtiff's errors are kept as the last library error; its warnings
// are dropped.
#pragma once

#include <tiffio.h>

#include <cstdio>

namespace rawrgb::exporter {

class TiffFile {
public:
    explicit TiffFile(std::FILE* out);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* tiff() const { return tiff_; }  // null if it could not be opened
    // Writes the directory and, for a spool, copies it out. True if all of
    // it reached the stream.
    bool Close();

private:
    std::FILE* out_;
    std::FILE* spool_ = nullptr;
    TIFF* tiff_ = nullptr;
};

}  // namespace rawrgb::exporter
