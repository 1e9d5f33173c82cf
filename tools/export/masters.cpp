#include "masters.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A master as read: its values top row first, and its BIASSUB (-1 when it
// has none).
struct Master {
    std::vector<float> values;
    int bias_subtracted = -1;
};

struct FitsFile {
    fitsfile* f = nullptr;
    ~FitsFile() {
        int status = 0;
        if (f != nullptr) fits_close_file(f, &status);
    }
};

Master ReadMaster(const std::string& option, const std::string& path, const char* kind, bool batch) {
    const std::string what = option + " " + path;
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
    while (true) {
        int hdu_type = 0;
        status = 0;
        fits_get_hdu_type(file.f, &hdu_type, &status);
        if (hdu_type == IMAGE_HDU && fits_get_img_param(file.f, 3, nullptr, &naxis, naxes, &status) == 0 && naxis > 0) {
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
    bool bottom_up = true;
    status = 0;
    if (fits_read_key(file.f, TSTRING, "ROWORDER", value, nullptr, &status) == 0) {
        bottom_up = Lower(value) != "top-down";
    }
    Master m;
    int logical = 0;
    status = 0;
    if (fits_read_key(file.f, TLOGICAL, "BIASSUB", &logical, nullptr, &status) == 0) m.bias_subtracted = logical != 0;
    const std::size_t n = static_cast<std::size_t>(RAWRGB_WIDTH) * RAWRGB_HEIGHT;
    m.values.resize(n);
    float null_value = 0;
    int any_null = 0;
    status = 0;
    if (fits_read_img(file.f, TFLOAT, 1, static_cast<LONGLONG>(n), &null_value, m.values.data(), &any_null, &status) !=
        0) {
        Refuse("can't read the master " + what + ": " + FitsError(status), batch);
    }
    if (bottom_up) {
        for (int y = 0; y < RAWRGB_HEIGHT / 2; ++y) {
            std::swap_ranges(m.values.begin() + static_cast<std::ptrdiff_t>(y) * RAWRGB_WIDTH,
                             m.values.begin() + static_cast<std::ptrdiff_t>(y + 1) * RAWRGB_WIDTH,
                             m.values.begin() + static_cast<std::ptrdiff_t>(RAWRGB_HEIGHT - 1 - y) * RAWRGB_WIDTH);
        }
    }
    for (const float v : m.values) {
        if (!std::isfinite(v)) Refuse("the master " + what + " holds a value that is not a finite number", batch);
    }
    return m;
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
    if (!o.bias.empty()) bias = ReadMaster("--bias", o.bias, "bias", b);
    if (!o.dark.empty()) {
        dark = ReadMaster("--dark", o.dark, "dark", b);
        if (dark.bias_subtracted == 1 && o.bias.empty()) {
            Refuse("the dark " + o.dark + " was made with the bias taken out (BIASSUB = T): give its --bias too", b);
        }
        if (dark.bias_subtracted != 1 && !o.bias.empty()) {
            Refuse("the dark " + o.dark + " has the bias in it (no BIASSUB = T): give it without --bias", b);
        }
    }
    if (!o.flat.empty()) flat = ReadMaster("--flat", o.flat, "flat", b);
    const std::vector<std::uint32_t> xy = o.defects.empty() ? std::vector<std::uint32_t>{} : ReadDefects(o.defects, b);
    const auto data = [](const Master& m) { return m.values.empty() ? nullptr : m.values.data(); };
    rawrgb_calibration* c = nullptr;
    const int status = rawrgb_calibration_new(data(bias), data(dark), data(flat), xy.empty() ? nullptr : xy.data(),
                                              xy.size() / 2, &c);
    if (status != RAWRGB_OK) Refuse(std::string("can't make the calibration: ") + rawrgb_status_message(status), b);
    return CalibrationOwner(c);
}

}  // namespace rawrgb::exporter
