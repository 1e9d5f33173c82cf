// FITS, written through cfitsio: one primary HDU, the picture as an image
// of NAXIS1 = width, NAXIS2 = height and, for RGB, NAXIS3 = 3 planes (R, G,
// B); 16-bit samples as cfitsio writes unsigned ones (BITPIX 16, BZERO
// 32768), 8-bit ones as BITPIX 8.
//
// The rows go bottom-up, the FITS convention (the first row of the data is
// the picture's bottom row), said by ROWORDER = 'BOTTOM-UP'. A mosaic keeps
// BAYERPAT = 'RGGB' with offsets 0: the pattern as the picture is seen,
// top-down, which is how the readers that debayer it take it.
//
// The file is made in memory (cfitsio's memory driver), each row written at
// its own place as it arrives, and handed to the stream whole at Finish:
// every byte goes through the stream the writer was made with, standard
// output and pipes included. Nothing in it depends on the time: no DATE
// unless SOURCE_DATE_EPOCH gives one, and the CHECKSUM and DATASUM cards
// carry fixed comments (cfitsio's own name the time they were computed).
#include <fitsio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "rawrgb/rawrgb.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

constexpr const char* kProgram = "rawrgb-export " RAWRGB_VERSION;
constexpr long kBlock = 2880;

// The date SOURCE_DATE_EPOCH names, as FITS writes it (UTC,
// "2027-01-03T14:24:43"), or "" when it is unset or no number of seconds.
std::string ReproducibleDate() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return "";
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || seconds < 0 || seconds > 253402300799LL) return "";  // to 9999-12-31
    // The civil date of a day count from 1970-01-01 (proleptic Gregorian).
    long long days = seconds / 86400;
    const long long rest = seconds % 86400;
    days += 719468;
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return text;
}

// The memory driver's way to grow the file.
void* Resize(void* memory, std::size_t size) { return std::realloc(memory, size); }

class Fits final : public RowWriter {
public:
    Fits(std::FILE* out, const FitsKeys& keys) : out_(out), keys_(keys) {}

    ~Fits() override {
        if (fits_ != nullptr) {
            int status = 0;
            fits_close_file(fits_, &status);
        }
        std::free(memory_);
    }

    void Start(const Shape& shape) override {
        shape_ = shape;
        const bool wide = shape.depth == 16;
        // The whole file at once: a few header blocks and the data, padded.
        const std::uint64_t data = static_cast<std::uint64_t>(shape.width) * shape.height * shape.channels * (wide ? 2 : 1);
        size_ = static_cast<std::size_t>((data + kBlock - 1) / kBlock * kBlock + 4 * kBlock);
        memory_ = std::malloc(size_);
        if (memory_ == nullptr) {
            SetLibraryError("out of memory for the FITS file");
            return;
        }
        int status = 0;
        if (fits_create_memfile(&fits_, &memory_, &size_, kBlock * 16, Resize, &status) != 0) {
            Fail(status);
            return;
        }
        long axes[3] = {shape.width, shape.height, shape.channels};
        fits_create_img(fits_, wide ? USHORT_IMG : BYTE_IMG, shape.channels == 3 ? 3 : 2, axes, &status);
        Key("ROWORDER", "BOTTOM-UP", "first data row: the picture's bottom row", &status);
        if (keys_.mosaic) {
            Key("BAYERPAT", "RGGB", "the filter's top-left 2 x 2 sites, seen upright", &status);
            Number("XBAYROFF", 0, "the pattern's column offset", &status);
            Number("YBAYROFF", 0, "the pattern's row offset", &status);
            Number("RAWSCALE", 64, "a sample is the 10-bit reading times this", &status);
            Number("SATURATE", 1023 * 64, "the largest reading, 1023, times 64", &status);
            Flag("REPAIRED", keys_.repaired, keys_.repaired ? "dead samples repaired as the converter does"
                                                           : "dead samples left at 0, as read",
                 &status);
        } else if (shape.channels == 3) {
            fits_write_comment(fits_, "The planes are R, G and B, in that order.", &status);
        }
        Key("IMAGETYP", "Light Frame", "an exposure, as converted", &status);
        Key("CREATOR", kProgram, "the program that wrote this file", &status);
        Key("PROGRAM", kProgram, "the program that wrote this file", &status);
        const std::string date = ReproducibleDate();
        if (!date.empty()) Key("DATE", date.c_str(), "UTC, from SOURCE_DATE_EPOCH", &status);
        if (!keys_.method.empty()) Key("DEMOSAIC", keys_.method.c_str(), "how the colours were made", &status);
        if (!keys_.white_balance.empty()) {
            Key("WBMODE", keys_.white_balance.c_str(), "white balance: the gains below were applied", &status);
            const char* names[3] = {"WBGAIN_R", "WBGAIN_G", "WBGAIN_B"};
            for (int k = 0; k < 3; ++k) fits_write_key_dbl(fits_, names[k], keys_.gains[k], -15, "white-balance gain", &status);
        }
        if (keys_.report != nullptr) {
            // Filled in at Finish, when the counts are known: the same width
            // of card either way.
            Number("REMAPPED", 0, "dead samples repaired, the report's total", &status);
            Number("REMAP_R", 0, "of them in the red channel", &status);
            Number("REMAP_G", 0, "of them in the green channel", &status);
            Number("REMAP_B", 0, "of them in the blue channel", &status);
        }
        if (keys_.defects != nullptr) {
            Number("DEFECTS", 0, "defect sites repaired, apart from the dead", &status);
            Number("DEFECT_R", 0, "of them in the red channel", &status);
            Number("DEFECT_G", 0, "of them in the green channel", &status);
            Number("DEFECT_B", 0, "of them in the blue channel", &status);
        }
        if (status != 0) {
            Fail(status);
            return;
        }
        plane_.resize(static_cast<std::size_t>(shape.width));
        ok_ = true;
    }

    void Row(const void* samples) override {
        if (!ok_) return;
        if (row_ >= shape_.height) {
            ok_ = false;
            return;
        }
        // Counted from the bottom: the first row arriving is the last one.
        const long long y = shape_.height - row_;
        ++row_;
        int status = 0;
        const int channels = shape_.channels;
        const bool wide = shape_.depth == 16;
        for (int k = 0; k < channels; ++k) {
            const void* line = samples;
            if (channels > 1) {
                if (wide) {
                    const auto* in = static_cast<const std::uint16_t*>(samples);
                    for (int x = 0; x < shape_.width; ++x) plane_[x] = in[x * channels + k];
                } else {
                    // 8-bit samples, one a byte of the plane's storage.
                    const auto* in = static_cast<const std::uint8_t*>(samples);
                    auto* to = reinterpret_cast<std::uint8_t*>(plane_.data());
                    for (int x = 0; x < shape_.width; ++x) to[x] = in[x * channels + k];
                }
                line = plane_.data();
            }
            LONGLONG first[3] = {1, y, k + 1};
            fits_write_pixll(fits_, wide ? TUSHORT : TBYTE, first, shape_.width, const_cast<void*>(line), &status);
        }
        if (status != 0) Fail(status);
    }

    bool Finish() override {
        if (!ok_ || row_ != shape_.height) return false;
        int status = 0;
        if (keys_.report != nullptr) {
            const rawrgb_report& r = *keys_.report;
            fits_update_key_lng(fits_, "REMAPPED", static_cast<LONGLONG>(r.red + r.green + r.blue), "&", &status);
            fits_update_key_lng(fits_, "REMAP_R", static_cast<LONGLONG>(r.red), "&", &status);
            fits_update_key_lng(fits_, "REMAP_G", static_cast<LONGLONG>(r.green), "&", &status);
            fits_update_key_lng(fits_, "REMAP_B", static_cast<LONGLONG>(r.blue), "&", &status);
        }
        if (keys_.defects != nullptr) {
            const rawrgb_report& d = *keys_.defects;
            fits_update_key_lng(fits_, "DEFECTS", static_cast<LONGLONG>(d.red + d.green + d.blue), "&", &status);
            fits_update_key_lng(fits_, "DEFECT_R", static_cast<LONGLONG>(d.red), "&", &status);
            fits_update_key_lng(fits_, "DEFECT_G", static_cast<LONGLONG>(d.green), "&", &status);
            fits_update_key_lng(fits_, "DEFECT_B", static_cast<LONGLONG>(d.blue), "&", &status);
        }
        // cfitsio's checksums, then the comments that name the time made
        // fixed, and the header's checksum made again over them: the
        // complement of the sum of the header (CHECKSUM at zeros) and data.
        fits_write_chksum(fits_, &status);
        fits_modify_comment(fits_, "DATASUM", "the data's checksum", &status);
        fits_modify_key_str(fits_, "CHECKSUM", "0000000000000000", "the HDU's checksum", &status);
        unsigned long data_sum = 0, hdu_sum = 0;
        fits_get_chksum(fits_, &data_sum, &hdu_sum, &status);
        char checksum[17] = {};
        fits_encode_chksum(hdu_sum, 1, checksum);
        fits_modify_key_str(fits_, "CHECKSUM", checksum, "&", &status);
        int data_ok = 0, hdu_ok = 0;
        fits_verify_chksum(fits_, &data_ok, &hdu_ok, &status);
        LONGLONG head = 0, data = 0, end = 0;
        fits_get_hduaddrll(fits_, &head, &data, &end, &status);
        fits_close_file(fits_, &status);
        fits_ = nullptr;
        if (status != 0) {
            Fail(status);
            return false;
        }
        if (data_ok != 1 || hdu_ok != 1 || end <= 0 || static_cast<std::size_t>(end) > size_) {
            SetLibraryError("cfitsio made a FITS file whose checksums don't hold");
            return false;
        }
        const auto bytes = static_cast<std::size_t>(end);
        return std::fwrite(memory_, 1, bytes, out_) == bytes;
    }

private:
    void Key(const char* name, const char* value, const char* comment, int* status) {
        fits_write_key_str(fits_, name, value, comment, status);
    }
    void Number(const char* name, long long value, const char* comment, int* status) {
        fits_write_key_lng(fits_, name, static_cast<LONGLONG>(value), comment, status);
    }
    void Flag(const char* name, bool value, const char* comment, int* status) {
        fits_write_key_log(fits_, name, value ? 1 : 0, comment, status);
    }
    void Fail(int status) {
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status, text);
        SetLibraryError(std::string("cfitsio: ") + text);
        fits_clear_errmsg();
        ok_ = false;
    }

    std::FILE* out_;
    FitsKeys keys_;
    Shape shape_;
    fitsfile* fits_ = nullptr;
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::uint16_t> plane_;  // one channel of a row
    int row_ = 0;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<RowWriter> FitsWriter(std::FILE* out, const FitsKeys& keys) { return std::make_unique<Fits>(out, keys); }

}  // namespace rawrgb::exporter
