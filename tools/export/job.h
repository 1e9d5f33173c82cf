// One file's export, the same in both forms of rawrgb-export: the writers
// that the options ask for, in front of a stream, fed from one input.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "options.h"
#include "source.h"
#include "writer.h"

namespace rawrgb::exporter {

// The format's writer on `out`, behind the picture's steps (crop, shrink,
// preview).
std::unique_ptr<RowWriter> MakeWriters(const Options& o, std::FILE* out);

// The picture that an output of these options holds, for an input of this
// kind: what the writers are handed, after the picture's steps.
Shape OutputShape(const Options& o, Input::Kind kind);

// Refuses, with a Failure of its own status, what the options can't make of
// this input (a DNG from an image, say); then writes the picture into `out`,
// whose name is `out_name` for messages. The repair's counts go to
// `report` (left as it is for an image), and with a calibration its defect
// repairs to `defects` (when not null). Throws Failure when a write fails;
// flushing and closing `out` stay the caller's.
void Export(const Options& o, Input& input, std::FILE* out, const std::string& out_name,
            rawrgb_report* report, rawrgb_report* defects = nullptr);

// "N defect sites repaired (R r, G g, B b)".
std::string DefectsText(const rawrgb_report& defects);

// The converter's four-line report of the counts, as rawrgb prints it.
std::string ReportText(const rawrgb_report& report);

}  // namespace rawrgb::exporter
