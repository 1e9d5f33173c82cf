/*
 * Stores a master frame as a FITS file of one float image and loads it again. WriteMaster builds
 * the whole file in memory through cfitsio, checks its checksums and passes the bytes to
 * WriteWhole, which puts a finished replacement in place. ReadMaster loads the file in one read,
 * lets cfitsio parse that buffer and refuses a wrong shape or kind. In memory the rows run
 * top-down, and both directions convert to the file's row order. cfitsio calls sharing a status do
 * nothing once it is nonzero, so a run of them is checked at its end.
 */
#include "fits_master.h"

#include <fitsio.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files/file_layer.h"
#include "rawrgb/rawrgb.h"
#include "reduce.h"
#include "sensor.h"

namespace rawrgb::stack {
namespace {

constexpr const char* kProgram = "rawrgb-stack " RAWRGB_VERSION;
// FITS files are made of 2880-byte blocks, with header and data each padded to a whole number of
// them.
constexpr long kBlock = 2880;

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

std::string FitsError(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    // Empties cfitsio's message stack, so that this failure's messages don't turn up with a later
    // one.
    fits_clear_errmsg();
    return text;
}

// Grows the buffer for cfitsio, so the buffer must come from malloc.
void* Resize(void* memory, std::size_t size) { return std::realloc(memory, size); }

}  // namespace

const char* KindWord(Kind kind) { return kind == Kind::kBias ? "bias" : kind == Kind::kDark ? "dark" : "flat"; }
// WriteMaster stores these words in IMAGETYP and ReadMaster compares them exactly: changing one
// makes masters already written unreadable.
const char* ImageType(Kind kind) {
    return kind == Kind::kBias ? "Master Bias" : kind == Kind::kDark ? "Master Dark" : "Master Flat";
}

void WriteMaster(const std::string& path, const Master& m) {
    const std::size_t data = std::size_t{kSensorWidth} * kSensorHeight * sizeof(float);
    // The data rounded up to whole blocks, plus four blocks for the header. For 3344 x 2484
    // floats, 33225984 bytes become 11537 blocks, or 33226560 bytes, and 33238080 with the
    // header's room. Resize covers a longer header.
    std::size_t size = (data + kBlock - 1) / kBlock * kBlock + 4 * kBlock;
    void* memory = std::malloc(size);
    if (memory == nullptr) throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "out of memory for " + path);
    fitsfile* fits = nullptr;
    int status = 0;
    // Holds the addresses of the two variables, not their values: cfitsio may move the buffer as
    // it grows, and `fits` is set to null after the normal close. The file is closed before its
    // buffer is freed, on a throw as well.
    struct Freed {
        void** memory;
        fitsfile** fits;
        ~Freed() {
            int s = 0;
            if (*fits != nullptr) fits_close_file(*fits, &s);
            std::free(*memory);
        }
    } freed{&memory, &fits};
    fits_create_memfile(&fits, &memory, &size, kBlock * 16, Resize, &status);
    long axes[2] = {kSensorWidth, kSensorHeight};
    fits_create_img(fits, FLOAT_IMG, 2, axes, &status);
    auto key = [&](const char* name, const char* value, const char* comment) {
        fits_write_key_str(fits, name, value, comment, &status);
    };
    auto flag = [&](const char* name, bool value, const char* comment) {
        fits_write_key_log(fits, name, value ? 1 : 0, comment, &status);
    };
    key("ROWORDER", "BOTTOM-UP", "first data row: the frame's bottom row");
    key("BAYERPAT", "RGGB", "the filter's top-left 2 x 2 sites, seen upright");
    fits_write_key_lng(fits, "XBAYROFF", 0, "the pattern's column offset", &status);
    fits_write_key_lng(fits, "YBAYROFF", 0, "the pattern's row offset", &status);
    fits_write_key_lng(fits, "RAWSCALE", 64, "a value is the 10-bit reading times this", &status);
    key("IMAGETYP", ImageType(m.kind), "the kind of master");
    fits_write_key_lng(fits, "NCOMBINE", m.combined, "frames combined", &status);
    key("STACKMTH", MethodWord(m.rule.method), "how each site's values were combined");
    if (Clips(m.rule.method)) {
        // A negative number of decimals asks cfitsio for its general number format, here with up
        // to 15 digits.
        fits_write_key_dbl(fits, "REJLOW", m.rule.k_low, -15, "rejection kappa below", &status);
        fits_write_key_dbl(fits, "REJHIGH", m.rule.k_high, -15, "rejection kappa above", &status);
    }
    if (m.kind != Kind::kBias) flag("BIASSUB", m.bias_subtracted, "the master bias was subtracted");
    if (m.kind == Kind::kFlat) {
        flag("DARKSUB", m.dark_subtracted, "a flat-dark master was subtracted");
        key("FLATNORM", m.whole ? "whole" : "channel",
            m.whole ? "divided by the mean of all sites" : "each CFA position divided by its own mean");
    }
    key("CREATOR", kProgram, "the program that wrote this file");
    // Bottom-up: the first data row is the frame's last.
    for (int y = 0; y < kSensorHeight && status == 0; ++y) {
        // FITS pixels count from 1: row y = 0 goes to data row 2484, and y = 2483 to data row 1.
        LONGLONG first[2] = {1, kSensorHeight - y};
        fits_write_pixll(fits, TFLOAT, first, kSensorWidth,
                         const_cast<float*>(m.values.data() + static_cast<std::size_t>(y) * kSensorWidth), &status);
    }
    // cfitsio's checksums, the comments that name the time made fixed, and
    // the HDU's checksum made again over them.
    fits_write_chksum(fits, &status);
    // cfitsio puts the current time in these comments; fixed text lets the same master give the
    // same bytes.
    fits_modify_comment(fits, "DATASUM", "the data's checksum", &status);
    // The FITS convention sums the HDU with CHECKSUM set to sixteen '0' characters. The edited
    // comments changed the header, so the earlier sum no longer fits.
    fits_modify_key_str(fits, "CHECKSUM", "0000000000000000", "the HDU's checksum", &status);
    unsigned long data_sum = 0, hdu_sum = 0;
    fits_get_chksum(fits, &data_sum, &hdu_sum, &status);
    char checksum[17] = {};
    // The 1 asks for the complement of the sum, which brings the finished HDU's total to all ones.
    fits_encode_chksum(hdu_sum, 1, checksum);
    // "&" tells cfitsio to leave the comment as it is.
    fits_modify_key_str(fits, "CHECKSUM", checksum, "&", &status);
    int data_ok = 0, hdu_ok = 0;
    fits_verify_chksum(fits, &data_ok, &hdu_ok, &status);
    LONGLONG head = 0, start = 0, end = 0;
    // The end of the only HDU is the file's length. It has to be asked for before the close.
    fits_get_hduaddrll(fits, &head, &start, &end, &status);
    fits_close_file(fits, &status);
    // Keeps Freed from closing the file a second time; the buffer is still held for WriteWhole.
    fits = nullptr;
    if (status != 0) throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't make " + path + ": cfitsio: " + FitsError(status));
    if (data_ok != 1 || hdu_ok != 1 || end <= 0 || static_cast<std::size_t>(end) > size) {
        throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't make " + path + ": its checksums don't hold");
    }

    // Only the file's own bytes: the buffer usually has spare room after them.
    WriteWhole(path, memory, static_cast<std::size_t>(end));
}

void WriteWhole(const std::string& path, const void* data, std::size_t size) {
    files::Replacement replacement;
    files::FileOwner out;
    if (!files::CreateReplacement(path.c_str(), &replacement, out.receive())) {
        throw Failure(RAWRGB_OUTPUT_NOT_CREATED, "can't create " + path + Reason(errno));
    }
    const bool written = files::WriteAll(out.get(), data, size);
    const int error = errno;
    // The close is checked too, since a delayed write error may show only there. Nothing is put in
    // place until both succeed.
    if (!written || !out.Close()) {
        files::Abandon(&replacement);
        throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't write " + path + Reason(written ? errno : error));
    }
    if (!files::PutInPlace(&replacement)) {
        // Taken before Abandon, whose own calls may change errno.
        const int e = errno;
        files::Abandon(&replacement);
        throw Failure(RAWRGB_OUTPUT_NOT_WRITTEN, "can't put " + path + " in place" + Reason(e));
    }
}

// `option` serves only the messages, and each refusal here is thrown as Usage.
Master ReadMaster(const std::string& path, const char* option, Kind kind) {
    const std::string what = std::string(option) + " " + path;
    files::Facts facts;
    if (!files::FactsOfPath(path.c_str(), &facts)) throw Usage(what + ": no such file");
    if (facts.kind != files::Kind::kRegular) throw Usage(what + " is no file");
    // Read whole through the file layer, then taken apart by cfitsio in
    // memory: one read, not cfitsio's thousands of small ones.
    std::string bytes;
    {
        files::FileOwner file;
        if (!files::OpenInput(path.c_str(), file.receive())) throw Usage("can't open " + what + Reason(errno));
        std::uint64_t length = 0;
        if (!files::FileLength(file.get(), &length)) throw Usage("can't read " + what + Reason(errno));
        bytes.resize(static_cast<std::size_t>(length));
        if (!files::ReadAll(file.get(), bytes.data(), bytes.size())) throw Usage("can't read " + what + Reason(errno));
    }
    void* memory = bytes.data();
    std::size_t size = bytes.size();
    fitsfile* fits = nullptr;
    int status = 0;
    // A file shorter than one block is refused without calling cfitsio; status is then still 0 and
    // the message leaves out its reason.
    if (size < static_cast<std::size_t>(kBlock) ||
        fits_open_memfile(&fits, "master", READONLY, &memory, &size, 0, nullptr, &status) != 0) {
        throw Usage(what + " is no FITS file" + (status != 0 ? " (cfitsio: " + FitsError(status) + ")" : std::string()));
    }
    // Made only after a successful open. It is declared after `bytes`, so it closes the file while
    // the buffer cfitsio reads from still exists.
    struct Closed {
        fitsfile* fits;
        ~Closed() {
            int s = 0;
            fits_close_file(fits, &s);
        }
    } closed{fits};
    int bitpix = 0, naxis = 0;
    long axes[2] = {};
    fits_get_img_param(fits, 2, &bitpix, &naxis, axes, &status);
    if (status != 0 || naxis != 2 || axes[0] != kSensorWidth || axes[1] != kSensorHeight || bitpix != FLOAT_IMG) {
        throw Usage(what + " is no master: one 3344 x 2484 image of 32-bit floats is");
    }
    char type[FLEN_VALUE] = {};
    if (fits_read_key_str(fits, "IMAGETYP", type, nullptr, &status) != 0) {
        throw Usage(what + " has no IMAGETYP: no master made by rawrgb-stack");
    }
    Master m;
    m.kind = kind;
    if (std::string(type) != ImageType(kind)) {
        throw Usage(what + " is a '" + type + "', not a '" + ImageType(kind) + "'");
    }
    auto flag = [&](const char* name) {
        // A status of its own: a missing key reads as false and doesn't stop the pixel reads
        // below.
        int value = 0, s = 0;
        fits_read_key_log(fits, name, &value, nullptr, &s);
        return s == 0 && value != 0;
    };
    m.bias_subtracted = flag("BIASSUB");
    m.dark_subtracted = flag("DARKSUB");
    long combined = 0;
    int s = 0;
    // Without the key, m.combined keeps the value a new Master has.
    if (fits_read_key_lng(fits, "NCOMBINE", &combined, nullptr, &s) == 0) m.combined = static_cast<int>(combined);
    char order[FLEN_VALUE] = {};
    s = 0;
    // A missing ROWORDER, or any other word, is taken as bottom-up, the order WriteMaster uses.
    const bool top_down = fits_read_key_str(fits, "ROWORDER", order, nullptr, &s) == 0 && std::string(order) == "TOP-DOWN";
    m.values.resize(std::size_t{kSensorWidth} * kSensorHeight);
    for (int y = 0; y < kSensorHeight && status == 0; ++y) {
        // For y = 0 this is data row 1 of a top-down file and row 2484 of a bottom-up one.
        LONGLONG first[2] = {1, top_down ? y + 1 : kSensorHeight - y};
        // The null before the destination turns off cfitsio's check for undefined pixels, so a NaN
        // in the file arrives as NaN.
        fits_read_pixll(fits, TFLOAT, first, kSensorWidth, nullptr,
                        m.values.data() + static_cast<std::size_t>(y) * kSensorWidth, nullptr, &status);
    }
    if (status != 0) throw Usage(what + " can't be read: cfitsio: " + FitsError(status));
    return m;
}

}  // namespace rawrgb::stack
