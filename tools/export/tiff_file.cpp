/*
 * Drives libtiff through callbacks on a stdio stream and corrects the finished file afterwards.
 * The constructor chooses the stream, the caller sets its tags on tiff() and calls Begin, Row
 * fills a strip buffer, and Close writes what is left and then the directory. A failed strip or a
 * missing handle clears ok_ for good, so later rows are refused and Close returns false. Write
 * keeps copies of small writes in target_, and WriteExactRationals looks up the directory in them
 * once libtiff has finished.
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

TiffTarget& Target(thandle_t handle) { return *static_cast<TiffTarget*>(handle); }

tmsize_t Read(thandle_t h, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), Target(h).stream));
}
// The offset is taken before fwrite moves the stream on. Copies are appended in order of writing,
// which lets a later write to the same place win when they are searched from the back. After a
// short write only the bytes that went out are kept.
tmsize_t Write(thandle_t h, void* buffer, tmsize_t size) {
    TiffTarget& t = Target(h);
    const off_t at = ftello(t.stream);
    const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(size), t.stream);
    if (at >= 0 && written <= TiffTarget::kKept) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        t.small_writes.push_back({static_cast<std::uint64_t>(at), std::vector<std::uint8_t>(bytes, bytes + written)});
    }
    return static_cast<tmsize_t>(written);
}
toff_t Seek(thandle_t h, toff_t offset, int whence) {
    std::FILE* f = Target(h).stream;
    if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(f));
}
int CloseNothing(thandle_t) { return 0; }
// Flushes first, because the length comes from the file itself, which doesn't count bytes still in
// the stream's buffer.
toff_t Size(thandle_t h) {
    std::FILE* f = Target(h).stream;
    files::Facts facts;
    if (std::fflush(f) != 0 || !files::FactsOf(files::FileOf(f), &facts)) return 0;
    return static_cast<toff_t>(facts.length);
}
// Returning 0 tells libtiff that there is no mapping, so it falls back on Read.
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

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

bool CopyOut(std::FILE* from, std::FILE* to) {
    if (std::fflush(from) != 0 || fseeko(from, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(1 << 20);
    std::size_t got;
    // fread gives 0 both at the end and on an error; ferror below tells them apart.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
        if (std::fwrite(buffer.data(), 1, got, to) != got) return false;
    }
    return std::ferror(from) == 0;
}

}  // namespace

TiffFile::TiffFile(std::FILE* out) : out_(out) {
    // libtiff's handlers are global to the process, so this affects its other users there too.
    TIFFSetErrorHandler(KeepError);
    TIFFSetWarningHandler(nullptr);
    target_.stream = out;
    if (!Seekable(out)) {
        spool_ = files::Spool();
        if (spool_ == nullptr) {
            SetLibraryError("no room for a temporary file");
            return;
        }
        target_.stream = spool_;
    }
    // libtiff keeps the address of target_, so this object must stay where it is while tiff_ is
    // open. On failure tiff_ stays null, and Row and Close return false.
    tiff_ = TIFFClientOpen("output", "w", &target_, Read, Write, Seek, CloseNothing, Size, MapNothing,
                           UnmapNothing);
}

TiffFile::~TiffFile() {
    // TIFFCleanup may still flush through the callbacks, so the spool has to be open until it
    // returns.
    if (tiff_ != nullptr) TIFFCleanup(tiff_);
    if (spool_ != nullptr) std::fclose(spool_);
}

void TiffFile::Begin(const Shape& shape) {
    row_bytes_ = shape.row_bytes();
    strip_.resize(row_bytes_ * static_cast<std::size_t>(shape.height < kRowsPerStrip ? shape.height : kRowsPerStrip));
}

bool TiffFile::Row(const void* row) {
    if (!ok_ || tiff_ == nullptr) return ok_ = false;
    std::memcpy(strip_.data() + row_bytes_ * rows_in_strip_, row, row_bytes_);
    // In an image of 2484 rows, strips 0 to 154 are written here, 16 rows each, and the last 4
    // rows wait for Close as strip 155.
    if (++rows_in_strip_ == kRowsPerStrip) {
        ok_ = TIFFWriteEncodedStrip(tiff_, static_cast<std::uint32_t>(strip_index_++), strip_.data(),
                                    static_cast<tmsize_t>(strip_.size())) != -1;
        rows_in_strip_ = 0;
    }
    return ok_;
}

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

// `words` holds two entries a value, so three values need six; Close fails if that doesn't match
// the count in the directory.
void TiffFile::ExactRationals(std::uint16_t tag, std::vector<std::uint32_t> words) {
    exact_.emplace_back(tag, std::move(words));
}

// The directory read back from the writes that made it (each byte as the
// last write to it left it), each exact tag found in it, and its values
// written where the entry points: every such tag has more than 4 bytes of
// values, so they lie outside the entry.
bool TiffFile::WriteExactRationals() {
    if (exact_.empty()) return true;
    // Searches byte by byte from the newest write, as libtiff writes the header first and fills in
    // the directory's offset later. False if no kept write covers a byte.
    const auto bytes_at = [this](std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = offset + i;
            const auto& writes = target_.small_writes;
            auto w = writes.rbegin();
            while (w != writes.rend() && !(w->offset <= at && at < w->offset + w->bytes.size())) ++w;
            if (w == writes.rend()) return false;
            out[i] = w->bytes[at - w->offset];
        }
        return true;
    };
    const auto lost = [] {
        SetLibraryError("can't find the directory libtiff wrote");
        return false;
    };
    std::uint8_t header[8];
    if (!bytes_at(0, 8, header) || header[0] != header[1] || (header[0] != 'I' && header[0] != 'M')) return lost();
    const bool big_endian = header[0] == 'M';
    // Reads n bytes, at most 4, in the file's byte order: 2A 00 in an 'I' file and 00 2A in an 'M'
    // file both give 42.
    const auto get = [big_endian](const std::uint8_t* p, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[big_endian ? n - 1 - i : i]) << (8 * i);
        return v;
    };
    std::uint8_t count[2];
    const std::uint32_t directory = get(header + 4, 4);
    if (get(header + 2, 2) != 42 || !bytes_at(directory, 2, count)) return lost();
    // An entry is 12 bytes: tag (2), type (2), count (4), then the values' offset (4).
    std::vector<std::uint8_t> entries(12 * static_cast<std::size_t>(get(count, 2)));
    if (!bytes_at(directory + 2, entries.size(), entries.data())) return lost();
    for (const auto& [tag, words] : exact_) {
        const std::uint8_t* e = entries.data();
        while (e != entries.data() + entries.size() && get(e, 2) != tag) e += 12;
        // A tag that isn't found gets type 0, which fails the test below before the count would be
        // read past the last entry.
        const std::uint32_t type = e == entries.data() + entries.size() ? 0 : get(e + 2, 2);
        if ((type != TIFF_RATIONAL && type != TIFF_SRATIONAL) || 2 * std::size_t{get(e + 4, 4)} != words.size()) {
            SetLibraryError("libtiff wrote tag " + std::to_string(tag) + " otherwise than it was set");
            return false;
        }
        std::vector<std::uint8_t> out;
        for (const std::uint32_t word : words) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * (big_endian ? 3 - i : i))));
        }
        // The count matched, so this replaces exactly the bytes libtiff wrote, 8 a value, and
        // nothing else in the file moves.
        if (fseeko(target_.stream, static_cast<off_t>(get(e + 8, 4)), SEEK_SET) != 0 ||
            std::fwrite(out.data(), 1, out.size(), target_.stream) != out.size()) {
            return false;
        }
    }
    return std::fflush(target_.stream) == 0 && fseeko(target_.stream, 0, SEEK_END) == 0;
}

bool TiffFile::Close() {
    if (tiff_ == nullptr) return false;
    if (ok_ && rows_in_strip_ > 0) {
        // Only the rows gathered are written, not the whole buffer. A height that is a multiple of
        // 16 leaves none.
        ok_ = TIFFWriteEncodedStrip(tiff_, static_cast<std::uint32_t>(strip_index_), strip_.data(),
                                    static_cast<tmsize_t>(row_bytes_ * rows_in_strip_)) != -1;
    }
    // Flushed explicitly because TIFFCleanup returns no result, so a directory that failed to
    // write would go unnoticed.
    const bool written = ok_ && TIFFFlush(tiff_) == 1;
    TIFFCleanup(tiff_);
    tiff_ = nullptr;
    // Comes after TIFFCleanup, when libtiff can no longer write over the exact values, and before
    // the copy, so that a spooled file carries them too.
    if (!written || !WriteExactRationals()) return false;
    if (spool_ != nullptr) {
        const bool copied = CopyOut(spool_, out_);
        std::fclose(spool_);
        // Cleared so that the destructor doesn't close it again; on the earlier returns the
        // destructor closes it.
        spool_ = nullptr;
        return copied;
    }
    return true;
}

}  // namespace rawrgb::exporter
