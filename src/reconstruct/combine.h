// Combining the values of one site over the frames, for masters and stacks
// (docs/calibration.md "Combining frames"): the one combine of the library's
// stack call and of rawrgb-stack.
//
// Reads:  the N values x_1..x_N of a site (16-bit scale integers, frame
//         order). For a stack of calibrated lights (`zeros_missing`) a 0 is a
//         dead reading and is left out; a site with no value left is 0.
// Gives:  one double, by the method:
//   median      the middle value, or the mean of the two middle ones;
//   mean        S1 / n (S1 the exact int64 sum);
//   sigma       kappa-sigma clipping: at most 10 rounds of keeping the values
//               within [m - k_low s, m + k_high s] (m the median, s the
//               standard deviation sqrt((n S2 - S1^2) / (n (n - 1))) of the
//               set kept), stopping when nothing changes or fewer than 3
//               would be left (then the set is kept); the mean of the set;
//   winsorized  the same, s the robust sigma: starting from the set's s,
//               at most 10 times the values clamped to m -+ 1.5 s and
//               s = 1.134 x their standard deviation (sums of doubles in frame
//               order), until it changes by at most 0.0005 s.
// Floating point is done in the order written above, with no contraction
// into fused operations, so every site gives the same bits on every
// processor and at any number of threads: one site's work depends on that
// site's values alone.
//
// The set kept is always every value between two bounds (each round keeps a
// range of values), so it is a range of the site's values sorted once.
// Owns: its scratch, sized once for the number of frames; one Combiner a
//         thread. Checks: nothing (the kappas are the caller's to check);
//         prints nothing. The methods' words are the library's table
//         (library/table.h).
#pragma once

#include <cstdint>
#include <vector>

namespace rawrgb {

// Numbered as rawrgb.h's RAWRGB_STACK_MEDIAN ... RAWRGB_STACK_WINSORIZED.
enum class StackMethod { kMedian, kMean, kSigma, kWinsorized };

// Whether the method takes the kappas.
inline bool Clips(StackMethod method) { return method == StackMethod::kSigma || method == StackMethod::kWinsorized; }

struct StackRule {
    StackMethod method = StackMethod::kWinsorized;
    double k_low = 3, k_high = 3;
};

// One thread's combiner: its scratch is sized for `frames` values. Sites are
// taken kLanes at a time, their clipping loops run side by side (each site's
// arithmetic exactly as it would be alone), so that the processor overlaps
// them.
class Combiner {
public:
    static constexpr int kLanes = 2;
    Combiner(const StackRule& rule, int frames, bool zeros_missing);
    // x: `sites` sites' values, each site's `frames` values side by side in
    // frame order; out: one result a site.
    void operator()(const std::uint16_t* x, int sites, double* out);

private:
    void Block(const std::uint16_t* x, int lanes, double* out);
    double Median(int lane, int lo, int count) const;
    void RobustSigmas(const bool* active, const int* count, const double* m, double* s);

    StackRule rule_;
    int frames_;
    bool missing_;
    int n_[kLanes] = {};
    std::vector<std::int32_t> values_;  // a lane's values used, in frame order (kLanes x frames)
    std::vector<std::int32_t> sorted_;  // the same, ascending
    std::vector<double> xs_;            // frames x kLanes: the values as doubles, lanes side by side
    std::vector<double> in_;            // frames x kLanes: 1 where the value is in the set kept, else 0
};

}  // namespace rawrgb
