// rawrgb-export [options] IN OUT: writes a converter output, or the image of
// a raw readout, in a format other tools open: TIFF, PNG, PPM, PAM or NumPy;
// or a raw readout's mosaic as a DNG. Run as rawrgb-png, it writes PNG
// whatever OUT is called.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "destination.h"
#include "failure.h"
#include "files/file_layer.h"
#include "source.h"
#include "writer.h"

namespace {

using namespace rawrgb;
using namespace rawrgb::exporter;

constexpr const char* kUsage =
    "usage: rawrgb-export [options] IN OUT\n"
    "Writes IN, a rawrgb image (49838976 bytes) or a raw readout (10383120 bytes,\n"
    "converted first exactly as rawrgb converts it), as OUT, in the format that\n"
    "OUT's extension names. IN \"-\" is standard input; OUT \"-\" is standard\n"
    "output, and needs --format.\n"
    "  .tif .tiff  16-bit RGB TIFF, uncompressed unless --compress\n"
    "  .png        16-bit RGB PNG\n"
    "  .ppm .pam   16-bit netpbm (maxval 65535)\n"
    "  .npy        NumPy array, '<u2', shape (2484, 3344, 3)\n"
    "  .dng        a raw readout's mosaic as a DNG, for raw editors\n"
    "Options:\n"
    "  --format F           tiff, png, ppm, pam, npy or dng, whatever OUT is called\n"
    "  --compress [LEVEL]   TIFF: deflate (levels 1-12, default 1); PNG: zlib's level\n"
    "                       (0-9, default 1); also --compress=LEVEL\n"
    "  --crop               drop the border ring: 3342 x 2482 pixels\n"
    "  --preview            8-bit for viewing, through a display gamma\n"
    "  --gamma G            the preview's display gamma (default 2.2; 1 keeps it linear)\n"
    "  --shrink N           the mean of each N x N block of pixels (1 to 64)\n"
    "  --detail X,Y,W,H     a readout's W x H sites from column X, row Y, zoomed, as the\n"
    "                       sensor sees them (grey, dead samples magenta) beside the\n"
    "                       same pixels converted: an 8-bit picture\n"
    "  --zoom N             the detail's zoom (default 4)\n"
    "DNG only:\n"
    "  --unrepaired         keep dead samples at 0 (by default they are repaired as\n"
    "                       rawrgb repairs them)\n"
    "  --color-matrix M     ColorMatrix1: nine numbers, row by row, comma-separated\n"
    "                       (default the identity)\n"
    "  --as-shot-neutral N  AsShotNeutral: three numbers, comma-separated\n"
    "  --help, --version\n"
    "A failure is one line on standard error and status 1, and leaves no partial\n"
    "file: an existing OUT stays as it was.\n";

enum class Format { kNone, kTiff, kPng, kPpm, kPam, kNpy, kDng };

struct FormatName {
    const char* name;
    Format format;
};
constexpr FormatName kFormats[] = {{"tiff", Format::kTiff}, {"tif", Format::kTiff}, {"png", Format::kPng},
                                   {"ppm", Format::kPpm},   {"pam", Format::kPam},  {"npy", Format::kNpy},
                                   {"dng", Format::kDng}};

Format FormatNamed(const std::string& name) {
    for (const auto& f : kFormats) {
        if (strcasecmp(f.name, name.c_str()) == 0) return f.format;
    }
    return Format::kNone;
}

struct Options {
    Format format = Format::kNone;
    bool compress = false;
    int level = -1;  // -1: the format's default
    bool crop = false, preview = false, unrepaired = false;
    double gamma = 2.2;
    bool gamma_given = false;
    int shrink = 1;
    bool detail = false;
    int detail_box[4] = {};
    int zoom = 4;
    bool zoom_given = false;
    DngTags dng;
    bool dng_tags_given = false;
    int demosaic = RAWRGB_BILINEAR;
    bool demosaic_given = false, half = false;
    int white_balance = RAWRGB_WB_NONE;
    double gains[3] = {1, 1, 1};
    std::string in, out;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "rawrgb-export: %s\n", message.c_str());
    std::exit(1);
}

// Comma-separated numbers, exactly `count` of them, each finite and within
// what a TIFF's float holds.
std::vector<double> Numbers(const std::string& option, const char* text, std::size_t count) {
    std::vector<double> numbers;
    const char* p = text;
    while (true) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        numbers.push_back(v);
        p = end;
        if (*p != ',') break;
        ++p;
    }
    if (*p != '\0' || numbers.size() != count) {
        Fail(option + " takes " + std::to_string(count) + " comma-separated numbers, not '" + text + "'");
    }
    for (const double v : numbers) {
        if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) {
            Fail(option + " takes finite numbers, not '" + text + "'");
        }
    }
    return numbers;
}

bool IsLevel(const char* word) {
    const std::size_t n = std::strlen(word);
    return (n == 1 || n == 2) && std::isdigit(static_cast<unsigned char>(word[0])) &&
           std::isdigit(static_cast<unsigned char>(word[n - 1]));
}

long Integer(const std::string& option, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) {
        Fail("bad " + option + " '" + text + "': it must be " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v;
}

Options Parse(int argc, char** argv, bool as_png) {
    Options o;
    if (as_png) o.format = Format::kPng;
    std::vector<std::string> paths;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Fail(a + " needs a value (see --help)");
            return argv[++i];
        };
        if (options_end || a == "-" || a.empty() || a[0] != '-') {
            paths.push_back(a);
        } else if (a == "--") {
            options_end = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (a == "--version") {
            std::printf("%s %s\n", as_png ? "rawrgb-png" : "rawrgb-export", RAWRGB_VERSION);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (a == "--format") {
            const char* v = value();
            o.format = FormatNamed(v);
            if (o.format == Format::kNone) Fail(std::string("unknown format '") + v + "' (see --help)");
        } else if (a == "--compress") {
            o.compress = true;
            // A level may follow as a word of its own. A name of one or two
            // digits is taken for a level, and then IN or OUT is missing:
            // an error, never another file.
            if (i + 1 < argc && IsLevel(argv[i + 1])) o.level = std::atoi(argv[++i]);
        } else if (a.rfind("--compress=", 0) == 0) {
            o.compress = true;
            o.level = static_cast<int>(Integer("compression level", a.c_str() + 11, 0, 12));
        } else if (a == "--crop") {
            o.crop = true;
        } else if (a == "--preview") {
            o.preview = true;
        } else if (a == "--gamma") {
            const char* v = value();
            char* end = nullptr;
            o.gamma = std::strtod(v, &end);
            if (*end != '\0' || !(o.gamma > 0 && o.gamma < 10)) Fail(std::string("bad gamma '") + v + "': 0 to 10");
            o.gamma_given = true;
        } else if (a == "--shrink") {
            o.shrink = static_cast<int>(Integer("shrink factor", value(), 1, 64));
        } else if (a == "--detail") {
            const std::vector<double> box = Numbers(a, value(), 4);
            // Each number within the sensor before any is added to another.
            for (int k = 0; k < 4; ++k) {
                if (box[k] != std::floor(box[k])) Fail("--detail takes whole numbers");
                if (box[k] < 0 || box[k] > (k % 2 == 0 ? kWidth : kHeight)) {
                    Fail("--detail must lie within the sensor's 3344 x 2484 sites");
                }
                o.detail_box[k] = static_cast<int>(box[k]);
            }
            const int x = o.detail_box[0], y = o.detail_box[1], w = o.detail_box[2], h = o.detail_box[3];
            if (w < 1 || h < 1 || x + w > kWidth || y + h > kHeight) {
                Fail("--detail must lie within the sensor's 3344 x 2484 sites");
            }
            o.detail = true;
        } else if (a == "--zoom") {
            o.zoom = static_cast<int>(Integer("zoom", value(), 1, 16));
            o.zoom_given = true;
        } else if (a == "--demosaic") {
            const std::string m = value();
            if (m == "bilinear") {
                o.demosaic = RAWRGB_BILINEAR;
            } else if (m == "gradient") {
                o.demosaic = RAWRGB_GRADIENT;
            } else if (m == "directional") {
                o.demosaic = RAWRGB_DIRECTIONAL;
            } else {
                Fail("unknown demosaic '" + m + "': bilinear, gradient or directional");
            }
            o.demosaic_given = true;
        } else if (a == "--half") {
            o.half = true;
        } else if (a == "--white-balance") {
            const char* v = value();
            if (std::strcmp(v, "auto") == 0) {
                o.white_balance = RAWRGB_WB_AUTO;
            } else {
                const std::vector<double> g = Numbers(a, v, 3);
                for (int k = 0; k < 3; ++k) {
                    if (!(g[k] >= 0 && g[k] < 256)) Fail("--white-balance gains are 0 to below 256");
                    o.gains[k] = g[k];
                }
                o.white_balance = RAWRGB_WB_GAINS;
            }
        } else if (a == "--unrepaired") {
            o.unrepaired = true;
        } else if (a == "--color-matrix") {
            const std::vector<double> m = Numbers(a, value(), 9);
            for (int k = 0; k < 9; ++k) o.dng.color_matrix[k] = static_cast<float>(m[k]);
            o.dng_tags_given = true;
        } else if (a == "--as-shot-neutral") {
            const std::vector<double> n = Numbers(a, value(), 3);
            for (int k = 0; k < 3; ++k) {
                if (!(n[k] > 0)) Fail("--as-shot-neutral takes three numbers above 0");
                o.dng.as_shot_neutral[k] = static_cast<float>(n[k]);
            }
            o.dng.has_as_shot_neutral = true;
            o.dng_tags_given = true;
        } else {
            Fail("unknown option " + a + " (see --help)");
        }
    }
    if (paths.size() != 2) Fail("expected IN and OUT (see --help)");
    o.in = paths[0];
    o.out = paths[1];
    if (o.format == Format::kNone) {
        if (o.out == "-") Fail("writing to standard output needs --format");
        const std::size_t dot = o.out.rfind('.');
        const std::size_t slash = o.out.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            o.format = FormatNamed(o.out.substr(dot + 1));
        }
        if (o.format == Format::kNone) Fail("can't tell a format from the name " + o.out + ": give --format");
    }
    return o;
}

// Options that the format or the picture has no use for are refused rather
// than ignored.
void CheckCombination(const Options& o) {
    const bool dng = o.format == Format::kDng;
    if (dng && (o.crop || o.preview || o.gamma_given || o.shrink != 1 || o.detail || o.compress)) {
        Fail("a DNG is the whole mosaic, uncompressed: --crop, --preview, --gamma, --shrink, --detail and "
             "--compress don't apply");
    }
    if (!dng && (o.unrepaired || o.dng_tags_given)) {
        Fail("--unrepaired, --color-matrix and --as-shot-neutral are for a DNG");
    }
    if (o.compress && o.format != Format::kTiff && o.format != Format::kPng) {
        Fail("--compress is for TIFF and PNG");
    }
    if (o.format == Format::kTiff && (o.level == 0 || o.level > 12)) Fail("TIFF compression levels are 1 to 12");
    if (o.format == Format::kPng && o.level > 9) Fail("PNG compression levels are 0 to 9");
    if (o.gamma_given && !o.preview && !o.detail) Fail("--gamma is for --preview or --detail");
    if (o.zoom_given && !o.detail) Fail("--zoom is for --detail");
    if (o.detail && (o.crop || o.preview || o.shrink != 1)) Fail("--detail is a picture of its own: no --crop, --preview or --shrink");
    if (dng && (o.demosaic_given || o.half)) Fail("a DNG is the mosaic itself: --demosaic and --half don't apply");
    if (dng && o.white_balance != RAWRGB_WB_NONE && o.dng.has_as_shot_neutral) {
        Fail("--white-balance sets a DNG's AsShotNeutral: give it or --as-shot-neutral");
    }
    if (o.detail && (o.half || o.white_balance != RAWRGB_WB_NONE)) Fail("--detail takes --demosaic only");
    if (o.half && o.demosaic != RAWRGB_BILINEAR) Fail("--half makes each cell a pixel, with no demosaic: no --demosaic");
}

std::unique_ptr<RowWriter> MakeWriter(const Options& o, std::FILE* out) {
    switch (o.format) {
        case Format::kTiff: return TiffWriter(out, o.compress ? (o.level > 0 ? o.level : 1) : 0);
        case Format::kPng: return PngWriter(out, o.level >= 0 ? o.level : 1);
        case Format::kPpm: return NetpbmWriter(out, false);
        case Format::kPam: return NetpbmWriter(out, true);
        case Format::kNpy: return NpyWriter(out);
        case Format::kDng: return DngWriter(out, o.dng);
        case Format::kNone: break;
    }
    std::abort();
}

// The picture's steps, last first: crop, shrink, then the 8-bit preview.
std::unique_ptr<RowWriter> MakePipeline(const Options& o, std::unique_ptr<RowWriter> writer) {
    if (o.preview) writer = Previewing(std::move(writer), o.gamma);
    if (o.shrink > 1) writer = Shrinking(std::move(writer), o.shrink);
    if (o.crop) writer = Cropping(std::move(writer));
    return writer;
}

// The library's options for what was asked, or null for the converter's
// image.
const rawrgb_options* Developing(const Options& o, rawrgb_options& options) {
    if (o.demosaic == RAWRGB_BILINEAR && !o.half && o.white_balance == RAWRGB_WB_NONE) return nullptr;
    rawrgb_options_init(&options);
    options.demosaic = o.demosaic;
    options.half = o.half ? 1 : 0;
    options.white_balance = o.white_balance;
    for (int k = 0; k < 3; ++k) options.gains[k] = o.gains[k];
    return &options;
}

void Run(Options o) {
    Input input(o.in.c_str());
    const bool readout = input.kind() == Input::Kind::kReadout;
    if (o.format == Format::kDng && !readout) Fail("a DNG is made from a raw readout, and " + o.in + " is an image");
    if (o.detail && !readout) Fail("--detail needs a raw readout, and " + o.in + " is an image");
    if (!readout && (o.demosaic_given || o.half || o.white_balance != RAWRGB_WB_NONE)) {
        Fail("--demosaic, --half and --white-balance need a raw readout, and " + o.in + " is an image");
    }
    if (o.format == Format::kDng && o.white_balance != RAWRGB_WB_NONE) {
        // The neutral is the colour that the gains make grey, as the camera
        // saw it: 1 / gain, with green at 1.
        std::array<double, 3> g = {o.gains[0], o.gains[1], o.gains[2]};
        if (o.white_balance == RAWRGB_WB_AUTO) g = input.GreyWorld();
        for (int k = 0; k < 3; ++k) {
            if (!(g[k] > 0)) Fail("--white-balance for a DNG takes gains above 0");
            o.dng.as_shot_neutral[k] = static_cast<float>(g[1] / g[k]);
        }
        o.dng.has_as_shot_neutral = true;
    }
    rawrgb_options options;
    const rawrgb_options* developing = o.format == Format::kDng ? nullptr : Developing(o, options);

    Destination out(o.out, input.identity());
    std::unique_ptr<RowWriter> writer = MakePipeline(o, MakeWriter(o, out.stream()));
    if (o.format == Format::kDng) {
        input.FeedMosaic(*writer, !o.unrepaired);
    } else if (o.detail) {
        const int* b = o.detail_box;
        // --detail takes no option but the method: null for bilinear.
        input.FeedDetail(*writer, b[0], b[1], b[2], b[3], o.zoom, o.gamma, developing);
    } else if (readout) {
        input.FeedConverted(*writer, developing);
    } else {
        input.FeedImage(*writer);
    }
    if (!writer->Finish()) {
        const std::string library = LastLibraryError();
        const std::string error = out.WriteError();
        throw Failure(error.find(':') != std::string::npos || library.empty() ? error : error + ": " + library);
    }
    out.Commit();
}

}  // namespace

int main(int argc, char** argv) {
    // A full disk, a file-size limit or a closed pipe make a write fail,
    // which is reported, rather than end the program with a partial file.
    // (The ending signals are taken over only while a replacement is being
    // written: see Destination. Closed standard streams are left as they
    // are: the tool writes to standard output only when told to, and checks
    // it then.)
    rawrgb::files::IgnoreWriteSignals();
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const bool as_png = argc > 0 && std::strcmp(slash != nullptr ? slash + 1 : argv[0], "rawrgb-png") == 0;
    const Options o = Parse(argc, argv, as_png);
    CheckCombination(o);
    try {
        Run(o);
    } catch (const Failure& failure) {
        Fail(failure.what());
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    }
    return 0;
}
