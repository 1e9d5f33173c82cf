/*
 * Reduces the values one site has over the frames to a single double. The call operator gathers
 * the values in use, sorts a copy, and for the clipping methods narrows a range of that copy round
 * by round before averaging what is left. Both lists live in the object and are overwritten by
 * each call, so one Combiner must not run on two threads at once.
 */
#include "combine.h"

#include <algorithm>
#include <cmath>

namespace rawrgb::stack {
namespace {

constexpr int kRounds = 10;
constexpr double kWinsorClip = 1.5;
constexpr double kWinsorGain = 1.134;
constexpr double kWinsorTolerance = 0.0005;

struct Named {
    Method method;
    const char* word;
};
constexpr Named kMethods[] = {
    {Method::kMedian, "median"}, {Method::kMean, "mean"}, {Method::kSigma, "sigma"}, {Method::kWinsorized, "winsorized"}};

// sqrt((n S2 - S1^2) / (n (n - 1))) from exact sums; 0 when n < 2.
double SigmaOf(std::int64_t n, std::int64_t s1, std::int64_t s2) {
    if (n < 2) return 0;
    // Exact while n * s2 fits 64 bits, which 16-bit values do up to some 46000 frames. It is never
    // negative, so the root is real. For 1, 2, 3: 3 * 14 - 6 * 6 = 6, over 3 * 2, gives 1.
    const std::int64_t num = n * s2 - s1 * s1;
    return std::sqrt(static_cast<double>(num) / static_cast<double>(n * (n - 1)));
}

// Ascending, in place: insertion for the few values of a usual night, the
// library's sort beyond.
void SortValues(std::int32_t* v, int n) {
    if (n > 32) {
        std::sort(v, v + n);
        return;
    }
    for (int i = 1; i < n; ++i) {
        const std::int32_t x = v[i];
        int j = i;
        for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

}  // namespace

const char* MethodWord(Method method) {
    for (const Named& m : kMethods) {
        if (m.method == method) return m.word;
    }
    return "";
}

bool MethodNamed(const std::string& word, Method* method) {
    for (const Named& m : kMethods) {
        if (word == m.word) {
            *method = m.method;
            return true;
        }
    }
    return false;
}

Combiner::Combiner(const Rule& rule, int frames, bool zeros_missing)
    : rule_(rule), frames_(frames), missing_(zeros_missing), values_(frames), sorted_(frames) {}

// Both indexes meet for an odd count: 5 values give lo + 2 twice, 4 give lo + 1 and lo + 2. The
// count must be at least 1.
double Combiner::Median(int lo, int count) const {
    const double a = sorted_[lo + (count - 1) / 2];
    const double b = sorted_[lo + count / 2];
    return (a + b) / 2;
}

double Combiner::operator()(const std::uint16_t* x) {
    int n = 0;
    if (missing_) {
        for (int i = 0; i < frames_; ++i) {
            if (x[i] != 0) values_[n++] = x[i];
        }
    } else {
        for (int i = 0; i < frames_; ++i) values_[i] = x[i];
        n = frames_;
    }
    if (n == 0) return 0;
    if (rule_.method == Method::kMean) {
        std::int64_t s1 = 0;
        for (int i = 0; i < n; ++i) s1 += values_[i];
        return static_cast<double>(s1) / static_cast<double>(n);
    }
    // values_ itself stays in frame order, which the winsorized sums need.
    for (int i = 0; i < n; ++i) sorted_[i] = values_[i];
    SortValues(sorted_.data(), n);
    if (rule_.method == Method::kMedian) return Median(0, n);

    int lo = 0, hi = n;  // the set kept: sorted_[lo .. hi)
    for (int round = 0; round < kRounds; ++round) {
        const int count = hi - lo;
        const double m = Median(lo, count);
        std::int64_t s1 = 0, s2 = 0;
        for (int i = lo; i < hi; ++i) {
            s1 += sorted_[i];
            s2 += static_cast<std::int64_t>(sorted_[i]) * sorted_[i];
        }
        double s = SigmaOf(count, s1, s2);
        if (rule_.method == Method::kWinsorized) {
            // The set in frame order: the values between its bounds.
            const std::int32_t a = sorted_[lo], b = sorted_[hi - 1];
            const double den = static_cast<double>(static_cast<std::int64_t>(count) * (count - 1));
            const double nf = static_cast<double>(count);
            double s0 = s, w1 = 0;
            for (int k = 0; k < kRounds; ++k) {
                const double low = m - kWinsorClip * s0;
                const double high = m + kWinsorClip * s0;
                double acc1 = 0, acc2 = 0;
                for (int i = 0; i < n; ++i) {
                    const std::int32_t v = values_[i];
                    // Clipping cuts by value, so equal readings stay or go together and this test
                    // picks exactly the `count` values of the kept set.
                    if (v < a || v > b) continue;
                    const double w = std::min(std::max(static_cast<double>(v), low), high);
                    acc1 = acc1 + w;
                    acc2 = acc2 + w * w;
                }
                // Rounding could push this difference of doubles just below zero, and the root
                // would be NaN.
                const double num = std::max(nf * acc2 - acc1 * acc1, 0.0);
                w1 = count >= 2 ? kWinsorGain * std::sqrt(num / den) : 0.0;
                if (std::fabs(w1 - s0) <= kWinsorTolerance * s0) break;
                s0 = w1;
            }
            s = w1;
        }
        // With both kappas 1.5, sigma clipping of 100, 101, 102, 103, 200 has m = 102, s = 44.06
        // and bounds 35.9 and 168.1, so 200 goes. The next round has m = 101.5, s = 1.29, keeps
        // all four and ends with their mean, 101.5.
        const double low = m - rule_.k_low * s;
        const double high = m + rule_.k_high * s;
        int a = lo, b = hi;
        while (a < hi && !(static_cast<double>(sorted_[a]) >= low)) ++a;
        while (b > a && !(static_cast<double>(sorted_[b - 1]) <= high)) --b;
        // A NaN bound keeps nothing: fewer than 3, so the set stays.
        const int kept = b - a;
        // A site with one or two values stops here in its first round, so its result is their
        // plain mean.
        if (kept == count || kept < 3) break;
        lo = a;
        hi = b;
    }
    std::int64_t s1 = 0;
    for (int i = lo; i < hi; ++i) s1 += sorted_[i];
    return static_cast<double>(s1) / static_cast<double>(hi - lo);
}

}  // namespace rawrgb::stack
