/*
 * Shows a run's counters as one line redrawn in place on standard error, which Draw and Clear
 * leave alone when draw_ is false, and as a closing summary returned as text.
 */
#include "progress.h"

#include <cstdio>

namespace rawrgb::exporter {
namespace {

// Rounds to the nearest second and shows hours only from 3600 up: 75.6 gives 1:16, 3725 gives
// 1:02:05.
std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

void Progress::Draw() const {
    if (!draw_) return;
    const double elapsed = seconds();
    const std::size_t done = finished();
    // Rates from the files converted: those found done cost next to nothing.
    const double files_per_second = elapsed > 0 ? static_cast<double>(converted_) / elapsed : 0;
    const double mb_per_second = elapsed > 0 ? static_cast<double>(bytes_) / 1e6 / elapsed : 0;
    // With no file converted yet there is no rate to divide by, and the line shows -:-- instead of
    // a time.
    const double left = files_per_second > 0 ? static_cast<double>(total_ - done) / files_per_second : 0;
    // The carriage return goes back to the line's start, and the closing escape erases what a
    // longer earlier line left behind.
    std::fprintf(stderr, "\r%zu/%zu files  %.1f files/s  %.0f MB/s  %s left  %zu failed\x1b[K", done, total_,
                 files_per_second, mb_per_second, files_per_second > 0 ? Duration(left).c_str() : "-:--", failed_.load());
    std::fflush(stderr);
}

void Progress::Clear() const {
    if (!draw_) return;
    std::fputs("\r\x1b[K", stderr);
}

std::string Progress::Summary(const std::string& failed_list, bool listed) const {
    std::string text = std::to_string(converted_.load()) + " converted, " + std::to_string(already_done_.load()) +
                       " already done, " + std::to_string(failed_.load()) + " failed";
    if (failed_ > 0 && listed) text += " (see " + failed_list + ")";
    text += " in " + Duration(seconds());
    if (!listed) text += "; " + failed_list + " not written: the run did not succeed";
    return text;
}

}  // namespace rawrgb::exporter
