// The batch form's progress line: files done of the total, files and MB a
// second, the time left and the failures so far, redrawn in place (a
// carriage return and an erase to the line's end) on standard error. Drawn
// only where it is asked for; otherwise nothing but the summary. Counts are
// taken from any thread; Draw is called from one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace rawrgb::exporter {

class Progress {
public:
    Progress(std::size_t total, bool draw) : total_(total), draw_(draw), start_(Clock::now()) {}

    void Converted(std::uint64_t bytes) {
        bytes_ += bytes;
        ++converted_;
    }
    void AlreadyDone() { ++already_done_; }
    void Failed() { ++failed_; }

    std::size_t converted() const { return converted_; }
    std::size_t already_done() const { return already_done_; }
    std::size_t failed() const { return failed_; }
    std::size_t finished() const { return converted_ + already_done_ + failed_; }
    bool drawn() const { return draw_; }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // Redraws the line, if drawn.
    void Draw() const;
    // Clears the line, if drawn, for a line of text or the summary.
    void Clear() const;
    // The closing summary: what was converted, found done and failed, and,
    // where the list of failures could not be written, that it was not.
    std::string Summary(const std::string& failed_list, bool listed) const;

private:
    using Clock = std::chrono::steady_clock;
    std::size_t total_;
    bool draw_;
    Clock::time_point start_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::size_t> converted_{0}, already_done_{0}, failed_{0};
};

}  // namespace rawrgb::exporter
