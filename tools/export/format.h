// The formats rawrgb-export writes, by name and by file extension.
#pragma once

#include <string>

namespace rawrgb::exporter {

enum class Format { kNone, kRgb, kTiff, kPng, kPpm, kPam, kNpy, kDng, kFits };

// The format a name or an extension gives ("tiff", "tif", "PNG", ...),
// case aside; kNone for any other.
Format FormatNamed(const std::string& name);
// The extension an output of the format gets, without the dot ("tiff").
const char* ExtensionOf(Format format);

}  // namespace rawrgb::exporter
