// rawrgb-png: writes a converter output (a headerless frame of 16-bit R, G, B
// triples) as a PNG.
//
// By default the PNG is 16-bit RGB at full size and carries every value
// exactly. --preview makes an 8-bit picture for viewing instead, with a
// display gamma, and --shrink N averages N x N blocks into one pixel.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rawrgb/sensor.h"

namespace {

using namespace rawrgb;

constexpr const char* kUsage =
    "usage: rawrgb-png [--preview] [--gamma G] [--shrink N] IN.rgb OUT.png\n"
    "Writes the output of rawrgb (3344 x 2484 pixels of 16-bit R, G, B, low byte\n"
    "first, 49838976 bytes) as a PNG image.\n"
    "  (default)     16-bit RGB, every value exactly as in IN.rgb\n"
    "  --preview     8-bit RGB for viewing, with a display gamma\n"
    "  --gamma G     the preview's display gamma (default 2.2; 1 keeps values linear)\n"
    "  --shrink N    average blocks of N x N pixels into one (default 1)\n"
    "  --help        this text\n"
    "  --version     the version\n";

struct Options {
    bool preview = false;
    double gamma = 2.2;
    int shrink = 1;
    const char* in = nullptr;
    const char* out = nullptr;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "rawrgb-png: %s\n", message.c_str());
    std::exit(1);
}

Options Parse(int argc, char** argv) {
    Options o;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) Fail(a + " needs " + what + " (see --help)");
            return argv[++i];
        };
        if (a == "--version") {
            std::printf("rawrgb-png %s\n", RAWRGB_VERSION);
            std::exit(0);
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--preview") {
            o.preview = true;
        } else if (a == "--gamma") {
            char* end = nullptr;
            const char* v = value("a number");
            o.gamma = std::strtod(v, &end);
            if (*end != '\0' || !(o.gamma > 0 && o.gamma < 10)) Fail(std::string("bad gamma: ") + v);
        } else if (a == "--shrink") {
            char* end = nullptr;
            const char* v = value("a number");
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < 1 || n > 64) Fail(std::string("bad shrink factor: ") + v);
            o.shrink = static_cast<int>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            Fail("unknown option " + a + " (see --help)");
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) Fail("expected IN.rgb and OUT.png (see --help)");
    o.in = paths[0];
    o.out = paths[1];
    return o;
}

std::vector<std::uint16_t> ReadFrame(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) Fail(std::string("can't open ") + path + ": " + std::strerror(errno));
    std::vector<std::uint16_t> frame(kFrameBytes / 2);
    const std::size_t got = std::fread(frame.data(), 1, kFrameBytes, f);
    const bool longer = std::fgetc(f) != EOF;
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) Fail(std::string("can't read ") + path);
    if (got != kFrameBytes || longer) {
        Fail(std::string(path) + " is not a rawrgb output: it must be exactly " +
             std::to_string(kFrameBytes) + " bytes");
    }
    return frame;  // the file is little-endian, as is every host this builds for
}

// Rows of the PNG, at 8 or 16 bits, big-endian as PNG stores them.
std::vector<std::uint8_t> MakeImage(const std::vector<std::uint16_t>& frame, const Options& o,
                                    int* width, int* height) {
    const int n = o.shrink;
    *width = kSensorWidth / n;
    *height = kSensorHeight / n;
    const int bytes = o.preview ? 1 : 2;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(*width) * *height * kChannels * bytes);
    std::vector<std::uint8_t> curve;
    if (o.preview) {
        curve.resize(65536);
        for (int v = 0; v < 65536; ++v) {
            curve[v] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v / 65535.0, 1.0 / o.gamma)));
        }
    }
    std::size_t at = 0;
    for (int y = 0; y < *height; ++y) {
        for (int x = 0; x < *width; ++x) {
            for (int ch = 0; ch < kChannels; ++ch) {
                std::uint64_t sum = 0;
                for (int dy = 0; dy < n; ++dy) {
                    for (int dx = 0; dx < n; ++dx) {
                        const std::size_t px = static_cast<std::size_t>(y * n + dy) * kSensorWidth + x * n + dx;
                        sum += frame[px * kChannels + ch];
                    }
                }
                const auto v = static_cast<std::uint16_t>((sum + n * n / 2) / (n * n));
                if (o.preview) {
                    image[at++] = curve[v];
                } else {
                    image[at++] = static_cast<std::uint8_t>(v >> 8);
                    image[at++] = static_cast<std::uint8_t>(v & 0xff);
                }
            }
        }
    }
    return image;
}

// libpng reports through these: its errors end the write with our own
// message, its warnings are not for the user.
void PngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Writes the PNG into an open file; false if any part of it failed.
bool WritePngTo(std::FILE* f, const std::vector<std::uint8_t>& image, int width, int height, int depth) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) Fail("out of memory");
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * kChannels * (depth / 8);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(image.data() + y * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(f) == 0 && std::ferror(f) == 0;
}

// Refuses an output that is the input under any name, before anything is
// written.
void RefuseTheInput(const char* in, const char* out) {
    struct stat in_st, out_st;
    if (stat(in, &in_st) == 0 && stat(out, &out_st) == 0 && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino) {
        Fail(std::string(out) + " is the input " + in);
    }
}

// A file or a new path is written beside its place and renamed into it once
// complete, so that a failure leaves no partial PNG (and an existing file as
// it was). A device or a pipe is written as it is.
void WritePng(const char* path, const std::vector<std::uint8_t>& image, int width, int height, int depth) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::FILE* f = std::fopen(path, "wb");
        if (f == nullptr) Fail(std::string("can't open ") + path + ": " + std::strerror(errno));
        const bool ok = WritePngTo(f, image, width, height, depth);
        if (std::fclose(f) != 0 || !ok) Fail(std::string("can't write ") + path);
        return;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd == -1) Fail(std::string("can't create ") + path + ": " + std::strerror(errno));
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // as a file created the usual way
    std::FILE* f = fdopen(fd, "wb");
    bool ok = f != nullptr && WritePngTo(f, image, width, height, depth);
    ok = (f != nullptr ? std::fclose(f) == 0 : close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        Fail(std::string("can't write ") + path + (ok ? std::string(": ") + std::strerror(error) : ""));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes a write fail, which is reported, rather than
    // end the program with a partial file.
    signal(SIGXFSZ, SIG_IGN);
    const Options o = Parse(argc, argv);
    RefuseTheInput(o.in, o.out);
    const std::vector<std::uint16_t> frame = ReadFrame(o.in);
    int width = 0, height = 0;
    const std::vector<std::uint8_t> image = MakeImage(frame, o, &width, &height);
    WritePng(o.out, image, width, height, o.preview ? 8 : 16);
    return 0;
}
