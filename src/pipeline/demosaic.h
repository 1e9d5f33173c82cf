// The demosaic step of the band loop: which method fills the two channels a
// site did not measure, and the rows of context it keeps for that.
//
// Bilinear interpolation reads the rows above and below a row in the rows
// in flight (halo 1). The finer methods read the repaired mosaic: each row,
// once repaired, is gathered into a ring of mosaic rows, and every stage of
// the method runs a fixed number of rows behind the newest one (its lag),
// so that each row of each stage is made once and the stages' rows stay
// small enough for the cache. The finished row lags the newest by the
// method's halo; the band loop makes rows that far below a band before
// handing it on. Above row 0 and below row 2483 the mosaic is taken as
// mirrored about those rows, as each row's margins mirror it about its
// first and last column.
//
// Reads:  each arriving row's own channels, placed and repaired.
// Writes: every channel of every row it finishes (the finer methods), or
//         the two missing channels of interior rows (bilinear).
// Checks: nothing; allocates nothing: the rings are the caller's.
#pragma once

#include <cstring>
#include <iterator>

#include "pipeline/kernels.h"
#include "pipeline/rows_in_flight.h"
#include "sensor.h"

namespace rawrgb {

// kNone leaves the repaired mosaic as it is, for half size, which takes its
// cells whole.
enum class Method { kNone, kBilinear, kGradient, kDirectional };

// Rows of context each method reads beyond the row it finishes.
inline constexpr int kGradientHalo = 2;
inline constexpr int kDirectionalHalo = 8;
inline constexpr int HaloOf(Method m) {
    return m == Method::kGradient ? kGradientHalo : (m == Method::kDirectional ? kDirectionalHalo : 1);
}

// The finer methods' rows, each plane a ring indexed by row & (size - 1).
struct MethodRings {
    static constexpr int kMosaic = 32, kDv = 4, kHh = 8, kHv = 8, kChoice = 4, kGreen = 8, kRefined = 4;
    MosaicRow mosaic[kMosaic];
    WideRow dv[kDv], hh[kHh], hv[kHv];
    ChoiceRow choice[kChoice];
    MosaicRow green[kGreen], refined[kRefined];
};

class Demosaic {
public:
    // `rings` may be null but for gradient and directional.
    Demosaic(const Kernels& kernels, Method method, MethodRings* rings)
        : k_(kernels), method_(method), halo_(HaloOf(method)), rings_(rings) {
        if (rings_ != nullptr) std::memset(rings_, 0, sizeof *rings_);
    }

    int halo() const { return halo_; }

    // Row r has arrived in `rows`, placed and repaired: the finer methods
    // take it in and finish every row whose context it completes.
    template <class Rows>
    void Arrived(int r, Rows& rows) {
        if (method_ != Method::kGradient && method_ != Method::kDirectional) return;
        k_.gather[r & 1](rows[r], Mosaic(r));
        if (r < halo_) return;
        if (r == halo_) {
            for (int k = 1; k <= halo_; ++k) Mosaic(-k) = Mosaic(k);
            for (int v = -halo_; v <= halo_; ++v) Advance(v, rows);
            return;
        }
        Advance(r, rows);
        if (r == kSensorHeight - 1) {
            for (int k = 1; k <= halo_; ++k) {
                Mosaic(r + k) = Mosaic(r - k);
                Advance(r + k, rows);
            }
        }
    }

    // The band's rows have all arrived: bilinear fills the interior ones.
    template <class Rows>
    void Finish(Rows& rows) {
        if (method_ != Method::kBilinear) return;
        for (const int r : rows.Interior()) k_.interpolate[r & 1](rows[r - 1], rows[r], rows[r + 1]);
    }

private:
    MosaicRow& Mosaic(int v) { return rings_->mosaic[v & (MethodRings::kMosaic - 1)]; }

    // The stages for the newest mosaic row v, each at its lag.
    template <class Rows>
    void Advance(int v, Rows& rows) {
        if (method_ == Method::kGradient) {
            const int f = v - kGradientHalo;
            if (f >= 0 && f < kSensorHeight) {
                const MosaicRow* window[5] = {&Mosaic(f - 2), &Mosaic(f - 1), &Mosaic(f), &Mosaic(f + 1), &Mosaic(f + 2)};
                k_.gradient[f & 1](window, rows[f]);
            }
            return;
        }
        MethodRings& g = *rings_;
        const auto at = [](auto& ring, int row) -> auto& { return ring[row & (static_cast<int>(std::size(ring)) - 1)]; };
        // Hh and Dv two rows behind, Hv four, G five, G' seven, the finished row eight.
        const int a = v - 2, b = v - 4, d = v - 5, e = v - 7, f = v - 8;
        {
            const MosaicRow* m[5] = {&Mosaic(a - 2), &Mosaic(a - 1), &Mosaic(a), &Mosaic(a + 1), &Mosaic(a + 2)};
            k_.estimate[a & 1](m, at(g.hh, a), at(g.dv, a));
        }
        k_.vertical(at(g.dv, b), at(g.dv, b + 2), at(g.hv, b));
        {
            const WideRow* hh[5] = {&at(g.hh, d - 2), &at(g.hh, d - 1), &at(g.hh, d), &at(g.hh, d + 1), &at(g.hh, d + 2)};
            const WideRow* hv[5] = {&at(g.hv, d - 3), &at(g.hv, d - 2), &at(g.hv, d - 1), &at(g.hv, d), &at(g.hv, d + 1)};
            const MosaicRow* m[5] = {&Mosaic(d - 2), &Mosaic(d - 1), &Mosaic(d), &Mosaic(d + 1), &Mosaic(d + 2)};
            k_.green[d & 1](hh, hv, m, at(g.choice, d), at(g.green, d));
        }
        {
            const MosaicRow* gr[5] = {&at(g.green, e - 2), &at(g.green, e - 1), &at(g.green, e), &at(g.green, e + 1),
                                      &at(g.green, e + 2)};
            const MosaicRow* m[5] = {&Mosaic(e - 2), &Mosaic(e - 1), &Mosaic(e), &Mosaic(e + 1), &Mosaic(e + 2)};
            k_.refine[e & 1](gr, at(g.choice, e), m, at(g.refined, e));
        }
        if (f >= 0 && f < kSensorHeight) {
            const MosaicRow* rf[3] = {&at(g.refined, f - 1), &at(g.refined, f), &at(g.refined, f + 1)};
            const MosaicRow* m[3] = {&Mosaic(f - 1), &Mosaic(f), &Mosaic(f + 1)};
            k_.finish[f & 1](rf, m, rows[f]);
        }
    }

    const Kernels& k_;
    Method method_;
    int halo_;
    MethodRings* rings_;
};

}  // namespace rawrgb
