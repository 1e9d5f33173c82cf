/*
 * Translates names to formats and back through one table. Both lookups return the first matching
 * row, so the table's order matters: kTiff gives "tiff" although "tif" also names it.
 */
#include "format.h"

#include <strings.h>

namespace rawrgb::exporter {
namespace {

struct FormatName {
    const char* name;
    Format format;
};
// The first name of each format is its extension.
constexpr FormatName kFormats[] = {{"rgb", Format::kRgb}, {"tiff", Format::kTiff}, {"tif", Format::kTiff},
                                   {"png", Format::kPng}, {"ppm", Format::kPpm},   {"pam", Format::kPam},
                                   {"npy", Format::kNpy}, {"dng", Format::kDng},
                                   {"fits", Format::kFits}, {"fit", Format::kFits}, {"fts", Format::kFits}};

}  // namespace

Format FormatNamed(const std::string& name) {
    for (const auto& f : kFormats) {
        // The whole name must match, so ".png" with its dot finds no row and gives kNone.
        if (strcasecmp(f.name, name.c_str()) == 0) return f.format;
    }
    return Format::kNone;
}

const char* ExtensionOf(Format format) {
    for (const auto& f : kFormats) {
        if (f.format == format) return f.name;
    }
    return "";
}

}  // namespace rawrgb::exporter
