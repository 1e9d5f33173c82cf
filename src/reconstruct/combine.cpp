#include "reconstruct/combine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rawrgb {
namespace {

constexpr int kRounds = 10;
constexpr double kWinsorClip = 1.5;
constexpr double kWinsorGain = 1.134;
constexpr double kWinsorTolerance = 0.0005;

// sqrt((n S2 - S1^2) / (n (n - 1))) from exact sums; 0 when n < 2.
double SigmaOf(std::int64_t n, std::int64_t s1, std::int64_t s2) {
    if (n < 2) return 0;
    const std::int64_t num = n * s2 - s1 * s1;
    return std::sqrt(static_cast<double>(num) / static_cast<double>(n * (n - 1)));
}

// Ascending, from `v` into `sorted`: for the few values of a usual night by
// ranks (each value goes where the values below it, and the equal ones
// before it, put it: no branch to mispredict), the library's sort beyond.
void SortValues(const std::int32_t* v, int n, std::int32_t* sorted) {
    if (n > 64) {
        std::copy(v, v + n, sorted);
        std::sort(sorted, sorted + n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const std::int32_t x = v[i];
        int rank = 0;
        for (int j = 0; j < n; ++j) rank += (v[j] < x) | ((v[j] == x) & (j < i));
        sorted[rank] = x;
    }
}

// Two doubles side by side, one a lane: GCC's and Clang's vectors, an SSE2
// pair on x86 (or whatever the target has). Each lane's operations are
// IEEE's, exactly as if done one at a time. Two sites side by side measured
// fastest: more lanes wait longer for their slowest one.
typedef double Lanes __attribute__((vector_size(16)));

}  // namespace

Combiner::Combiner(const StackRule& rule, int frames, bool zeros_missing)
    : rule_(rule),
      frames_(frames),
      missing_(zeros_missing),
      values_(static_cast<std::size_t>(kLanes) * frames),
      sorted_(static_cast<std::size_t>(kLanes) * frames),
      xs_(static_cast<std::size_t>(kLanes) * frames),
      in_(static_cast<std::size_t>(kLanes) * frames) {}

double Combiner::Median(int lane, int lo, int count) const {
    const std::int32_t* s = sorted_.data() + static_cast<std::size_t>(lane) * frames_;
    const double a = s[lo + (count - 1) / 2];
    const double b = s[lo + count / 2];
    return (a + b) / 2;
}

void Combiner::operator()(const std::uint16_t* x, int sites, double* out) {
    for (int at = 0; at < sites; at += kLanes) {
        Block(x + static_cast<std::size_t>(at) * frames_, std::min(kLanes, sites - at), out + at);
    }
}

// The robust sigma of each active lane's set, its values those of xs_
// where in_ is 1: starting from s, at most 10 times the values clamped to
// m -+ 1.5 s0 and s1 = 1.134 sqrt((n S2 - S1^2) / (n (n - 1))) of them (the
// sums of doubles in frame order; a value out of the set adds an exact 0),
// until |s1 - s0| <= 0.0005 s0. Each lane's numbers are the same as if it
// were alone: a lane that has converged keeps its result.
void Combiner::RobustSigmas(const bool* active, const int* count, const double* m, double* s) {
    double s0[kLanes], s1[kLanes], nf[kLanes], den[kLanes];
    bool live[kLanes];
    bool any = false;
    for (int l = 0; l < kLanes; ++l) {
        live[l] = active[l];
        any = any || live[l];
        s0[l] = active[l] ? s[l] : 0.0;
        s1[l] = 0.0;
        nf[l] = static_cast<double>(count[l]);
        den[l] = count[l] >= 2 ? static_cast<double>(static_cast<std::int64_t>(count[l]) * (count[l] - 1)) : 1.0;
    }
    for (int k = 0; k < kRounds && any; ++k) {
        Lanes low, high, a1 = {}, a2 = {};
        for (int l = 0; l < kLanes; ++l) {
            low[l] = m[l] - kWinsorClip * s0[l];
            high[l] = m[l] + kWinsorClip * s0[l];
        }
        for (int i = 0; i < frames_; ++i) {
            Lanes x, in;
            std::memcpy(&x, xs_.data() + static_cast<std::size_t>(i) * kLanes, sizeof x);
            std::memcpy(&in, in_.data() + static_cast<std::size_t>(i) * kLanes, sizeof in);
            // std::min(std::max(x, low), high), lane by lane.
            Lanes w = x < low ? low : x;
            w = high < w ? high : w;
            w = w * in;
            a1 = a1 + w;
            a2 = a2 + w * w;
        }
        any = false;
        for (int l = 0; l < kLanes; ++l) {
            const double num = std::max(nf[l] * a2[l] - a1[l] * a1[l], 0.0);
            const double t = count[l] >= 2 ? kWinsorGain * std::sqrt(num / den[l]) : 0.0;
            if (!live[l]) continue;
            s1[l] = t;
            if (std::fabs(t - s0[l]) <= kWinsorTolerance * s0[l]) {
                live[l] = false;
            } else {
                s0[l] = t;
                any = true;
            }
        }
    }
    for (int l = 0; l < kLanes; ++l) {
        if (active[l]) s[l] = s1[l];
    }
}

void Combiner::Block(const std::uint16_t* x, int lanes, double* out) {
    for (int l = 0; l < kLanes; ++l) {
        int n = 0;
        std::int32_t* v = values_.data() + static_cast<std::size_t>(l) * frames_;
        if (l < lanes) {
            const std::uint16_t* site = x + static_cast<std::size_t>(l) * frames_;
            if (missing_) {
                for (int i = 0; i < frames_; ++i) {
                    if (site[i] != 0) v[n++] = site[i];
                }
            } else {
                for (int i = 0; i < frames_; ++i) v[i] = site[i];
                n = frames_;
            }
        }
        n_[l] = n;
    }
    if (rule_.method == StackMethod::kMean) {
        for (int l = 0; l < lanes; ++l) {
            const std::int32_t* v = values_.data() + static_cast<std::size_t>(l) * frames_;
            std::int64_t s1 = 0;
            for (int i = 0; i < n_[l]; ++i) s1 += v[i];
            out[l] = n_[l] == 0 ? 0.0 : static_cast<double>(s1) / static_cast<double>(n_[l]);
        }
        return;
    }
    for (int l = 0; l < lanes; ++l) {
        const std::size_t at = static_cast<std::size_t>(l) * frames_;
        SortValues(values_.data() + at, n_[l], sorted_.data() + at);
    }
    if (rule_.method == StackMethod::kMedian) {
        for (int l = 0; l < lanes; ++l) out[l] = n_[l] == 0 ? 0.0 : Median(l, 0, n_[l]);
        return;
    }

    // The set kept by each lane: sorted_[lo .. hi) of its values.
    int lo[kLanes], hi[kLanes], count[kLanes];
    bool active[kLanes];
    bool any = false;
    for (int l = 0; l < kLanes; ++l) {
        lo[l] = 0;
        hi[l] = n_[l];
        count[l] = n_[l];
        active[l] = n_[l] >= 1;
        any = any || active[l];
    }
    const bool winsorized = rule_.method == StackMethod::kWinsorized;
    if (winsorized) {
        for (int l = 0; l < kLanes; ++l) {
            const std::int32_t* v = values_.data() + static_cast<std::size_t>(l) * frames_;
            for (int i = 0; i < frames_; ++i) {
                xs_[static_cast<std::size_t>(i) * kLanes + l] = i < n_[l] ? static_cast<double>(v[i]) : 0.0;
            }
        }
    }
    for (int round = 0; round < kRounds && any; ++round) {
        double m[kLanes] = {}, s[kLanes] = {};
        for (int l = 0; l < kLanes; ++l) {
            count[l] = hi[l] - lo[l];
            if (!active[l]) continue;
            m[l] = Median(l, lo[l], count[l]);
            const std::int32_t* so = sorted_.data() + static_cast<std::size_t>(l) * frames_;
            std::int64_t s1 = 0, s2 = 0;
            for (int i = lo[l]; i < hi[l]; ++i) {
                s1 += so[i];
                s2 += static_cast<std::int64_t>(so[i]) * so[i];
            }
            s[l] = SigmaOf(count[l], s1, s2);
        }
        if (winsorized) {
            // The sets in frame order: each lane's values between its bounds.
            for (int l = 0; l < kLanes; ++l) {
                const std::size_t at = static_cast<std::size_t>(l) * frames_;
                const std::int32_t a = active[l] ? sorted_[at + lo[l]] : 0;
                const std::int32_t b = active[l] ? sorted_[at + hi[l] - 1] : -1;
                const std::int32_t* v = values_.data() + at;
                double* in = in_.data() + l;
                for (int i = 0; i < n_[l]; ++i) in[static_cast<std::size_t>(i) * kLanes] = v[i] >= a && v[i] <= b ? 1.0 : 0.0;
                for (int i = n_[l]; i < frames_; ++i) in[static_cast<std::size_t>(i) * kLanes] = 0.0;
            }
            RobustSigmas(active, count, m, s);
        }
        any = false;
        for (int l = 0; l < kLanes; ++l) {
            if (!active[l]) continue;
            const std::int32_t* so = sorted_.data() + static_cast<std::size_t>(l) * frames_;
            const double low = m[l] - rule_.k_low * s[l];
            const double high = m[l] + rule_.k_high * s[l];
            int a = lo[l], b = hi[l];
            while (a < hi[l] && !(static_cast<double>(so[a]) >= low)) ++a;
            while (b > a && !(static_cast<double>(so[b - 1]) <= high)) --b;
            // A NaN bound keeps nothing: fewer than 3, so the set stays.
            const int kept = b - a;
            if (kept == count[l] || kept < 3) {
                active[l] = false;
                continue;
            }
            lo[l] = a;
            hi[l] = b;
            any = true;
        }
    }
    for (int l = 0; l < lanes; ++l) {
        if (n_[l] == 0) {
            out[l] = 0.0;
            continue;
        }
        const std::int32_t* so = sorted_.data() + static_cast<std::size_t>(l) * frames_;
        std::int64_t s1 = 0;
        for (int i = lo[l]; i < hi[l]; ++i) s1 += so[i];
        out[l] = static_cast<double>(s1) / static_cast<double>(hi[l] - lo[l]);
    }
}

}  // namespace rawrgb
