#include "masters.h"

#include <fitsio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/file_layer.h"
#include "library/calibration.h"

namespace rawrgb::exporter {
namespace {

[[noreturn]] void Refuse(const std::string& message, bool batch) { throw Usage(message, batch ? 2 : 1); }

std::string FitsError(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr std::size_t kSites = static_cast<std::size_t>(RAWRGB_WIDTH) * RAWRGB_HEIGHT;
constexpr std::size_t kRowBytes = sizeof(float) * RAWRGB_WIDTH;

// A master as found: a plain float32 image (BITPIX -32, no BSCALE or BZERO
// other than 1 and 0, not compressed) as the place of its values in its
// file, read a band at a time as the calibration is made; any other read
// whole through cfitsio into `values`, top row first. And its BIASSUB (-1
// when it has none).
struct Master {
    std::string what;  // the option and the path, for its refusals
    files::FileOwner file;
    std::uint64_t start = 0;  // where its values begin
    bool in_file = false;
    bool bottom_up = true;
    files::BufferOwner<std::array<float, kSites>> values;
    int bias_subtracted = -1;
    // Set from the threads that read its bands.
    mutable std::atomic<bool> unread{false}, not_finite{false};

    bool given() const { return in_file || values.get() != nullptr; }
};

struct FitsFile {
    fitsfile* f = nullptr;
    ~FitsFile() {
        int status = 0;
        if (f != nullptr) fits_close_file(f, &status);
    }
};

// The three masters as the library's calibration takes them, a band of rows
// at a time: from memory, or read from the file by one positioned read, its
// big-endian words turned into floats in place and its rows put top first.
class MasterBands final : public MasterRows {
public:
    MasterBands(const Master& bias, const Master& dark, const Master& flat) : masters_{&bias, &dark, &flat} {}
    bool Has(int m) const override { return masters_[m]->given(); }
    const float* Band(int m, int first, int last, float* room) const override {
        const Master& master = *masters_[m];
        if (!master.in_file) return master.values.get()->data() + static_cast<std::size_t>(first) * RAWRGB_WIDTH;
        const int rows = last - first;
        const int stored = master.bottom_up ? RAWRGB_HEIGHT - last : first;  // the band's first row in the file
        const std::size_t size = kRowBytes * static_cast<std::size_t>(rows);
        auto* bytes = reinterpret_cast<unsigned char*>(room);
        std::size_t got = 0;
        if (!files::ReadAt(master.file.get(), master.start + kRowBytes * static_cast<std::uint64_t>(stored), bytes, size,
                           &got) ||
            got != size) {
            master.unread = true;
            return nullptr;
        }
        // The words in this machine's order (the float's bits), and a
        // bottom-up band's rows put top first, in one pass: row a and its
        // mirror z swapped as they are turned.
        auto* words = reinterpret_cast<std::uint32_t*>(room);
        std::uint32_t special = 0;  // the exponents of the values that are no finite number
        const auto turned = [&](std::uint32_t w) {
            if constexpr (std::endian::native == std::endian::little) {
                w = (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
            }
            special |= (w & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
            return w;
        };
        for (int a = 0; a < rows; ++a) {
            const int z = master.bottom_up ? rows - 1 - a : a;
            if (z < a) break;
            std::uint32_t* ra = words + static_cast<std::size_t>(a) * RAWRGB_WIDTH;
            std::uint32_t* rz = words + static_cast<std::size_t>(z) * RAWRGB_WIDTH;
            for (int x = 0; x < RAWRGB_WIDTH; ++x) {
                const std::uint32_t wa = turned(ra[x]), wz = a == z ? wa : turned(rz[x]);
                ra[x] = wz;
                rz[x] = wa;
            }
        }
        if (special != 0) {
            master.not_finite = true;
            return nullptr;
        }
        return room;
    }

private:
    const Master* masters_[3];
};

std::string NotFinite(const Master& m) { return "the master " + m.what + " holds a value that is not a finite number"; }

void ReadMaster(const std::string& option, const std::string& path, const char* kind, bool batch, Master& m) {
    const std::string what = option + " " + path;
    m.what = what;
    FitsFile file;
    int status = 0;
    // The path as it is: no cfitsio filename syntax ([ext], filters).
    if (fits_open_diskfile(&file.f, path.c_str(), READONLY, &status) != 0) {
        Refuse("can't read the master " + what + ": " + FitsError(status), batch);
    }
    // The first HDU with an image in it (a compressed image lies in an
    // extension, the primary HDU empty).
    int naxis = 0;
    long naxes[3] = {};
    int bitpix = 0;
    while (true) {
        int hdu_type = 0;
        status = 0;
        fits_get_hdu_type(file.f, &hdu_type, &status);
        if (hdu_type == IMAGE_HDU && fits_get_img_param(file.f, 3, &bitpix, &naxis, naxes, &status) == 0 && naxis > 0) {
            break;
        }
        status = 0;
        if (fits_movrel_hdu(file.f, 1, nullptr, &status) != 0) Refuse("the master " + what + " holds no image", batch);
    }
    if (naxis != 2 || naxes[0] != RAWRGB_WIDTH || naxes[1] != RAWRGB_HEIGHT) {
        std::string shape;
        for (int k = 0; k < std::min(naxis, 3); ++k) shape += (k > 0 ? " x " : "") + std::to_string(naxes[k]);
        Refuse("the master " + what + " is " + (naxis > 3 ? "an image of " + std::to_string(naxis) + " axes" : shape) +
                   ", not one 3344 x 2484 image",
               batch);
    }
    char value[FLEN_VALUE] = {};
    status = 0;
    if (fits_read_key(file.f, TSTRING, "IMAGETYP", value, nullptr, &status) == 0) {
        if (Lower(value).find(kind) == std::string::npos) {
            Refuse("the master " + what + " is a '" + std::string(value) + "', not a " + kind, batch);
        }
    }
    status = 0;
    if (fits_read_key(file.f, TSTRING, "ROWORDER", value, nullptr, &status) == 0) {
        m.bottom_up = Lower(value) != "top-down";
    }
    int logical = 0;
    status = 0;
    if (fits_read_key(file.f, TLOGICAL, "BIASSUB", &logical, nullptr, &status) == 0) m.bias_subtracted = logical != 0;

    // A plain float32 image, as masters are, is left in its file, to be
    // read a band at a time in parallel as the calibration is made.
    double scale = 1, zero = 0;
    int scale_status = 0, zero_status = 0;
    fits_read_key(file.f, TDOUBLE, "BSCALE", &scale, nullptr, &scale_status);
    fits_read_key(file.f, TDOUBLE, "BZERO", &zero, nullptr, &zero_status);
    status = 0;
    const bool compressed = fits_is_compressed_image(file.f, &status) != 0;
    LONGLONG head = 0, start = 0, end = 0;
    files::Facts facts;
    if (status == 0 && bitpix == FLOAT_IMG && !compressed && (scale_status != 0 || scale == 1.0) &&
        (zero_status != 0 || zero == 0.0) && fits_get_hduaddrll(file.f, &head, &start, &end, &status) == 0 &&
        end - start >= static_cast<LONGLONG>(kSites * sizeof(float)) && files::OpenInput(path.c_str(), m.file.receive()) &&
        files::FactsOf(m.file.get(), &facts) && facts.kind == files::Kind::kRegular &&
        facts.length >= static_cast<std::uint64_t>(start) + kSites * sizeof(float)) {
        m.start = static_cast<std::uint64_t>(start);
        m.in_file = true;
        return;
    }
    if (!m.values.Obtain()) Refuse("can't read the master " + what + ": no memory for it", batch);
    float* values = m.values.get()->data();
    float null_value = 0;
    int any_null = 0;
    status = 0;
    if (fits_read_img(file.f, TFLOAT, 1, static_cast<LONGLONG>(kSites), &null_value, values, &any_null, &status) != 0) {
        Refuse("can't read the master " + what + ": " + FitsError(status), batch);
    }
    if (m.bottom_up) {
        for (int y = 0; y < RAWRGB_HEIGHT / 2; ++y) {
            std::swap_ranges(values + static_cast<std::ptrdiff_t>(y) * RAWRGB_WIDTH,
                             values + static_cast<std::ptrdiff_t>(y + 1) * RAWRGB_WIDTH,
                             values + static_cast<std::ptrdiff_t>(RAWRGB_HEIGHT - 1 - y) * RAWRGB_WIDTH);
        }
    }
    for (std::size_t i = 0; i < kSites; ++i) {
        if (!std::isfinite(values[i])) Refuse(NotFinite(m), batch);
    }
}

// A whole decimal number, 0 or more.
bool Whole(const std::string& word, unsigned long& v) {
    if (word.empty() || word.size() > 9 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    v = std::strtoul(word.c_str(), nullptr, 10);
    return true;
}

bool Decimal(const std::string& word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0';
}

}  // namespace

std::vector<std::uint32_t> ReadDefects(const std::string& path, bool batch) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Refuse("can't read the defect list --defects " + path, batch);
    std::vector<std::uint32_t> xy;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        unsigned long x = 0, y = 0;
        const std::string at = path + " line " + std::to_string(number);
        if (w.size() > 3 || w.size() < 2 || !Whole(w[0], x) || !Whole(w[1], y) || (w.size() == 3 && !Decimal(w[2]))) {
            Refuse("the defect list " + at + " is not 'x y' (or dcraw's 'x y t'): " + line, batch);
        }
        if (x >= RAWRGB_WIDTH || y >= RAWRGB_HEIGHT) {
            Refuse("the defect list " + at + " names a site outside the sensor's 3344 x 2484: " + line, batch);
        }
        xy.insert(xy.end(), {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
    }
    if (in.bad()) Refuse("can't read the defect list --defects " + path, batch);
    return xy;
}

CalibrationOwner LoadCalibration(const Options& o) {
    if (o.bias.empty() && o.dark.empty() && o.flat.empty() && o.defects.empty()) return nullptr;
    const bool b = o.batch;
    Master bias, dark, flat;
    if (!o.bias.empty()) ReadMaster("--bias", o.bias, "bias", b, bias);
    if (!o.dark.empty()) {
        ReadMaster("--dark", o.dark, "dark", b, dark);
        if (dark.bias_subtracted == 1 && o.bias.empty()) {
            Refuse("the dark " + o.dark + " was made with the bias taken out (BIASSUB = T): give its --bias too", b);
        }
        if (dark.bias_subtracted != 1 && !o.bias.empty()) {
            Refuse("the dark " + o.dark + " has the bias in it (no BIASSUB = T): give it without --bias", b);
        }
    }
    if (!o.flat.empty()) ReadMaster("--flat", o.flat, "flat", b, flat);
    const std::vector<std::uint32_t> xy = o.defects.empty() ? std::vector<std::uint32_t>{} : ReadDefects(o.defects, b);
    rawrgb_calibration* c = nullptr;
    const int status =
        NewCalibration(MasterBands(bias, dark, flat), xy.empty() ? nullptr : xy.data(), xy.size() / 2, &c);
    if (status != RAWRGB_OK) {
        for (const Master* m : {&bias, &dark, &flat}) {
            if (m->not_finite) Refuse(NotFinite(*m), b);
            if (m->unread) Refuse("can't read the master " + m->what + ": a read failed or its file ends short", b);
        }
        Refuse(std::string("can't make the calibration: ") + rawrgb_status_message(status), b);
    }
    return CalibrationOwner(c);
}

}  // namespace rawrgb::exporter
