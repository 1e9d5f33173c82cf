/*
 * Lets libtiff write through a C stream by way of callbacks, and gathers rows into strips for it.
 * The constructor picks the target: the given stream where it can be rewritten in place, otherwise
 * a temporary spool. The tags must be set on the handle before Begin sizes the strip; Row then
 * fills it and hands on each full one, and Close writes the rest. A failed strip write clears ok_,
 * which stops every later write.
 */
#include "tiff_file.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "files/file_layer.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

std::FILE* Stream(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t Read(thandle_t f, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), Stream(f)));
}
tmsize_t Write(thandle_t f, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(size), Stream(f)));
}
toff_t Seek(thandle_t f, toff_t offset, int whence) {
    if (fseeko(Stream(f), static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(Stream(f)));
}
int CloseNothing(thandle_t) { return 0; }
// Flushes first, since bytes still in the stream's buffer are missing from the file's length. A
// failure reads as length 0.
toff_t Size(thandle_t f) {
    files::Facts facts;
    if (std::fflush(Stream(f)) != 0 || !files::FactsOf(files::FileOf(Stream(f)), &facts)) return 0;
    return static_cast<toff_t>(facts.length);
}
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// A message longer than 511 characters is cut, not overrun.
void KeepError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    SetLibraryError(std::string(module != nullptr ? module : "libtiff") + ": " + text);
}

// A stream at its start, over a regular file at its start and not opened
// for appending (where every write goes to the end, whatever the seeks):
// libtiff can seek in it.
bool Seekable(std::FILE* f) {
    return ftello(f) == 0 && std::fflush(f) == 0 && files::IsRewritable(files::FileOf(f));
}

// Reads from the start whatever libtiff's last seek was. A read of 0 bytes means either the end or
// an error, so ferror decides at the close.
bool CopyOut(std::FILE* from, std::FILE* to) {
    if (std::fflush(from) != 0 || fseeko(from, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(1 << 20);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
        if (std::fwrite(buffer.data(), 1, got, to) != got) return false;
    }
    return std::ferror(from) == 0;
}

}  // namespace

TiffFile::TiffFile(std::FILE* out) : out_(out) {
    // Both handlers are global to libtiff, not tied to this file.
    TIFFSetErrorHandler(KeepError);
    TIFFSetWarningHandler(nullptr);
    std::FILE* target = out;
    if (!Seekable(out)) {
        spool_ = files::Spool();
        if (spool_ == nullptr) {
            SetLibraryError("no room for a temporary file");
            // tiff_ stays null here, so Row and Close both return false.
            return;
        }
        target = spool_;
    }
    tiff_ = TIFFClientOpen("output", "w", target, Read, Write, Seek, CloseNothing, Size, MapNothing,
                           UnmapNothing);
}

TiffFile::~TiffFile() {
    // TIFFCleanup may still write through the callbacks, so the spool has to be open until it
    // returns.
    if (tiff_ != nullptr) TIFFCleanup(tiff_);
    if (spool_ != nullptr) std::fclose(spool_);
}

void TiffFile::Begin(const Shape& shape) {
    row_bytes_ = shape.row_bytes();
    // A picture of 10 rows gets a strip of 10, which Row never counts as full; Close writes it.
    strip_.resize(row_bytes_ * static_cast<std::size_t>(shape.height < kRowsPerStrip ? shape.height : kRowsPerStrip));
}

bool TiffFile::Row(const void* row) {
    if (!ok_ || tiff_ == nullptr) return ok_ = false;
    std::memcpy(strip_.data() + row_bytes_ * rows_in_strip_, row, row_bytes_);
    if (++rows_in_strip_ == kRowsPerStrip) {
        ok_ = TIFFWriteEncodedStrip(tiff_, static_cast<std::uint32_t>(strip_index_++), strip_.data(),
                                    static_cast<tmsize_t>(strip_.size())) != -1;
        rows_in_strip_ = 0;
    }
    return ok_;
}

// The chain stops at the first tag refused. TIFFSetField is variadic, so each value's type must be
// the one libtiff reads for that tag.
bool SetCommonTags(TIFF* t, const Shape& shape, std::uint16_t photometric) {
    return TIFFSetField(t, TIFFTAG_IMAGEWIDTH, shape.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, shape.height) &&
           TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, shape.depth) &&
           TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, shape.channels) && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric) &&
           TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
           TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TiffFile::kRowsPerStrip) &&
           // Baseline TIFF requires a resolution; the pixels have no
           // physical size, so the customary 72 an inch.
           TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f) && TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f) &&
           TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
           TIFFSetField(t, TIFFTAG_SOFTWARE, "rawrgb-export " RAWRGB_VERSION);
}

bool TiffFile::Close() {
    if (tiff_ == nullptr) return false;
    // With 2484 rows, Row has written 155 strips (2480 rows) and the 4 left go out here, without
    // the stale rows behind them.
    if (ok_ && rows_in_strip_ > 0) {
        ok_ = TIFFWriteEncodedStrip(tiff_, static_cast<std::uint32_t>(strip_index_), strip_.data(),
                                    static_cast<tmsize_t>(row_bytes_ * rows_in_strip_)) != -1;
    }
    // TIFFCleanup returns nothing, so the directory is flushed first, where a failure can be seen.
    const bool written = ok_ && TIFFFlush(tiff_) == 1;
    TIFFCleanup(tiff_);
    tiff_ = nullptr;
    if (!written) return false;
    if (spool_ != nullptr) {
        const bool copied = CopyOut(spool_, out_);
        std::fclose(spool_);
        spool_ = nullptr;
        return copied;
    }
    return true;
}

}  // namespace rawrgb::exporter
