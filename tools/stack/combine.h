// Combining the values of one site over the frames, for masters and stacks.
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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rawrgb::stack {

enum class Method { kMedian, kMean, kSigma, kWinsorized };

// The method's word ("median", "mean", "sigma", "winsorized"), and back
// (false for a word that names none).
const char* MethodWord(Method method);
bool MethodNamed(const std::string& word, Method* method);
// Whether the method takes the kappas.
inline bool Clips(Method method) { return method == Method::kSigma || method == Method::kWinsorized; }

struct Rule {
    Method method = Method::kWinsorized;
    double k_low = 3, k_high = 3;
};

// One thread's combiner: its scratch is sized for `frames` values.
class Combiner {
public:
    Combiner(const Rule& rule, int frames, bool zeros_missing);
    // x: the site's `frames` values in frame order.
    double operator()(const std::uint16_t* x);

private:
    double Median(int lo, int count) const;

    Rule rule_;
    int frames_;
    bool missing_;
    std::vector<std::int32_t> values_;  // the values used, in frame order
    std::vector<std::int32_t> sorted_;  // the same, ascending
};

}  // namespace rawrgb::stack
