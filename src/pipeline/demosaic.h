// The methods of the demosaic step: how each fills the two channels a site
// did not measure, as a small strategy that the band loop
// (pipeline/bands.h) is instantiated with.
//
// A method M is its kernel table (a member of Kernels, pipeline/kernels.h)
// and:
//   kContext  the rows of the mosaic it reads above and below the rows that
//             an output row covers (bilinear 1, gradient 2, directional 8,
//             ri 30);
//   kScale    the rows of the mosaic an output row covers (1; half size 2);
//   Row       its output row, of kWidth pixels;
//   M(kernels, planes)   with the caller's rows of its own that it keeps
//             from row to row: MethodPlanes (the directional stages'), or,
//             for ri, whose rows are large, its own RiPlanes;
//   Make(rows, i, out)   output row i, every channel of every pixel, from
//             the rows in flight (pipeline/rows_in_flight.h): the mosaic
//             rows kScale i - kContext to kScale i + kScale - 1 + kContext,
//             taken as mirrored about the image's first and last rows and
//             columns where they lie beyond them.
// The bytes of a row depend on those mosaic rows alone: a method may start
// at any row (one with planes starts them again where a row does not follow
// the one before), so that the rows of a band could be made by several
// workers, each with its own planes, and give the same image.
//
// A new method is its kernels (reconstruct/) and their table (a member of
// Kernels and a row of each table in kernels.cpp), a strategy here, its
// value in Method and its case in WithMethod (pipeline.cpp), and its row
// in the library's table. A method at full size other than bilinear is
// made in parallel bands (pipeline/parallel.h) with nothing more. A method
// whose rows are large keeps them apart, as ri does (RiRows), so that its
// callers obtain them for it alone and every other conversion is spared
// their memory.
//
// Checks: nothing; allocates nothing.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "pipeline/kernels.h"
#include "pipeline/rows_in_flight.h"
#include "sensor.h"

namespace rawrgb {

// The methods that a conversion at full size can take.
enum class Method { kBilinear, kGradient, kDirectional, kRi };

// The directional stages' rows, each plane a ring indexed by row & (size - 1).
struct DirectionalPlanes {
    WideRow dv[4], hh[8], hv[8];
    ChoiceRow choice[4];
    MosaicRow green[8], refined[4];
};

// The ri stages' rows (reconstruct/ri.h), each plane a ring indexed by
// row & (size - 1), each as long as its readers need.
struct RiPlanes {
    RiFitSums fits[16];
    WideRow dh[8], tv[4], dv[8], gh_sums[8], gv_sums[16];
    MosaicRow green[16];
    RiColourFits colour_fits[16];
    RiTentative tentative[4];
    // The windows' sums down the columns, kept from row to row: stage 1's
    // over the lines (one a parity of row) and over the rows, of stage 2's
    // rows the same, stage 7's over the red rows and over the blue ones, of
    // stage 8's rows.
    WideRow line_h[2][kRiLineQuantities], line_v[kRiLineQuantities];
    WideRow fit_ah[2], fit_bh[2], fit_av, fit_bv;
    WideRow colour_window[2][4];
    RiColourFits colour_fit_window;
};

// ri's rows of its own, 3.3 MiB, which no other method takes, so that only
// a conversion by ri obtains them: its ring of the mosaic (64 slots, for
// 2 x 30 + 1 rows) and its stages' planes. What they hold on entry does not
// matter.
struct RiRows {
    MosaicRing<64> mosaic;
    RiPlanes planes;
};

// Every other method's rows of its own (0.35 MiB); what they hold on entry
// does not matter.
struct MethodPlanes {
    DirectionalPlanes directional;
};

// The converter's: the mean of the nearest samples of each missing colour,
// from the rows above and below; the first and last rows keep only their own
// channel.
class Bilinear {
public:
    static constexpr int kContext = 1, kScale = 1, kWidth = kSensorWidth;
    using Row = PixelRow;

    Bilinear(const Kernels& kernels, MethodPlanes&) : k_(kernels.bilinear) {}

    template <class Rows>
    void Make(const Rows& rows, int r, PixelRow& out) const {
        if (r == 0 || r == kSensorHeight - 1) {
            k_.edge[r & 1](rows[r], out);
            return;
        }
        k_.row[r & 1](rows[r - 1], rows[r], rows[r + 1], out);
    }

private:
    BilinearKernels k_;
};

// Gradient-corrected linear interpolation, over the 5 x 5 window of a site.
class Gradient {
public:
    static constexpr int kContext = 2, kScale = 1, kWidth = kSensorWidth;
    using Row = PixelRow;

    Gradient(const Kernels& kernels, MethodPlanes&) : k_(kernels.gradient) {}

    template <class Rows>
    void Make(const Rows& rows, int r, PixelRow& out) const {
        const MosaicRow* window[5] = {&rows[r - 2], &rows[r - 1], &rows[r], &rows[r + 1], &rows[r + 2]};
        k_.row[r & 1](window, out);
    }

private:
    GradientKernels k_;
};

// The directional demosaic's five stages (reconstruct/directional.h), each
// a fixed number of rows ahead of the row being finished, so that each row
// of each stage is made once while rows follow each other: with row f, the
// stages make Hh and Dv of row f + 6, Hv of f + 4, the decision and G of
// f + 3, G' of f + 1, and then finish row f. Started at a row f0, they
// first make the rows of each stage that row f0 reads and no row before it
// made: Hh and Dv from f0 - 6, Hv from f0 - 6, G from f0 - 3, G' from f0 - 1.
class Directional {
public:
    static constexpr int kContext = 8, kScale = 1, kWidth = kSensorWidth;
    using Row = PixelRow;

    Directional(const Kernels& kernels, MethodPlanes& planes) : k_(kernels.directional), g_(planes.directional) {}

    template <class Rows>
    void Make(const Rows& rows, int f, PixelRow& out) {
        if (f != next_) {
            for (int before = f - kStart; before < f; ++before) Stages(rows, before, f);
        }
        Stages(rows, f, f);
        const MosaicRow* refined[3] = {&At(g_.refined, f - 1), &At(g_.refined, f), &At(g_.refined, f + 1)};
        const MosaicRow* m[3] = {&rows[f - 1], &rows[f], &rows[f + 1]};
        k_.finish[f & 1](refined, m, out);
        next_ = f + 1;
    }

private:
    // The rows before f0 whose stages f0 needs: Hh and Dv of f0 - 6 are made
    // with row f0 - 12.
    static constexpr int kStart = 12;

    template <class T, std::size_t kSize>
    static T& At(T (&ring)[kSize], int row) {
        return ring[row & (static_cast<int>(kSize) - 1)];
    }

    // The stages made with row f, those that rows from f0 on read.
    template <class Rows>
    void Stages(const Rows& rows, int f, int f0) {
        const int a = f + 6, b = f + 4, d = f + 3, e = f + 1;
        if (a >= f0 - 6) {
            const MosaicRow* m[5] = {&rows[a - 2], &rows[a - 1], &rows[a], &rows[a + 1], &rows[a + 2]};
            k_.estimate[a & 1](m, At(g_.hh, a), At(g_.dv, a));
        }
        if (b >= f0 - 6) k_.vertical(At(g_.dv, b), At(g_.dv, b + 2), At(g_.hv, b));
        if (d >= f0 - 3) {
            const WideRow* hh[5] = {&At(g_.hh, d - 2), &At(g_.hh, d - 1), &At(g_.hh, d), &At(g_.hh, d + 1),
                                    &At(g_.hh, d + 2)};
            const WideRow* hv[5] = {&At(g_.hv, d - 3), &At(g_.hv, d - 2), &At(g_.hv, d - 1), &At(g_.hv, d),
                                    &At(g_.hv, d + 1)};
            const MosaicRow* m[5] = {&rows[d - 2], &rows[d - 1], &rows[d], &rows[d + 1], &rows[d + 2]};
            k_.green[d & 1](hh, hv, m, At(g_.choice, d), At(g_.green, d));
        }
        if (e >= f0 - 1) {
            const MosaicRow* green[5] = {&At(g_.green, e - 2), &At(g_.green, e - 1), &At(g_.green, e),
                                         &At(g_.green, e + 1), &At(g_.green, e + 2)};
            const MosaicRow* m[5] = {&rows[e - 2], &rows[e - 1], &rows[e], &rows[e + 1], &rows[e + 2]};
            k_.refine[e & 1](green, At(g_.choice, e), m, At(g_.refined, e));
        }
    }

    DirectionalKernels k_;
    DirectionalPlanes& g_;
    int next_ = -1;  // the row that follows the last one made, or -1
};

// Residual interpolation's ten stages (reconstruct/ri.h), each a fixed
// number of rows ahead of the row being finished: with row f, stage s makes
// its row f + kLag[s], so that each reads rows its stage before has made
// (stages 1 and 2, one step, are 24 rows ahead and read the mosaic to
// f + 30; stages 7 and 8 are one too). Started at a row f0, the stages first
// make the rows that rows from f0 on read: stage s from f0 - kLag[s] on,
// with the rows from f0 - 48, and the windows kept from row to row are
// summed afresh at their first row. Rows beyond the frame are never made: a
// clipped window takes a zero row for them, a mirrored read the row they
// mirror.
class Ri {
public:
    static constexpr int kContext = 30, kScale = 1, kWidth = kSensorWidth;
    using Row = PixelRow;

    Ri(const Kernels& kernels, RiPlanes& planes) : k_(*kernels.ri), g_(planes) {}

    template <class Rows>
    void Make(const Rows& rows, int f, PixelRow& out) {
        if (f != next_) {
            for (int before = f - 2 * kFit; before < f; ++before) Stages(rows, before, f);
        }
        Stages(rows, f, f);
        const RiTentative* t[3] = {&At(g_.tentative, f - 1), &At(g_.tentative, f), &At(g_.tentative, f + 1)};
        k_.finish[f & 1](t, At(g_.green, f), rows[f], out);
        next_ = f + 1;
    }

private:
    static constexpr int kLast = kSensorHeight - 1;
    // How far ahead of the finished row each stage is.
    static constexpr int kFit = 24, kTentative = 19, kVertical = 18, kGradient = 17, kGreen = 13,
                         kColourFit = 6, kTentativeColour = 1;

    static constexpr int Mirrored(int row) { return row < 0 ? -row : (row > kLast ? 2 * kLast - row : row); }
    static constexpr bool Inside(int row) { return row >= 0 && row <= kLast; }

    // Row `row` of a ring, mirrored about the frame's first and last rows.
    template <class T, std::size_t kSize>
    static T& At(T (&ring)[kSize], int row) {
        return ring[Mirrored(row) & (static_cast<int>(kSize) - 1)];
    }
    // How many of the rows lo, lo + step, ..., hi are in the frame.
    static constexpr int Count(int lo, int hi, int step) {
        int count = 0;
        for (int r = lo; r <= hi; r += step) count += Inside(r) ? 1 : 0;
        return count;
    }
    // The plane `plane` picks of row `row` of a ring, for a clipped window:
    // zero beyond the frame.
    template <class T, std::size_t kSize, class Plane>
    static const WideRow& Clipped(T (&ring)[kSize], Plane plane, int row) {
        return Inside(row) ? plane(ring[row & (static_cast<int>(kSize) - 1)]) : RiZeroRow();
    }
    // sum += the plane of row `enters` - that of row `leaves` (either may be
    // beyond the frame, -1 for none).
    template <class T, std::size_t kSize, class Plane>
    void Slide(T (&ring)[kSize], Plane plane, int enters, int leaves, WideRow& sum) {
        if (!Inside(enters) && !Inside(leaves)) return;
        k_.run(Clipped(ring, plane, enters), Clipped(ring, plane, leaves), sum);
    }
    // sum = the window's sum of the plane over the rows lo, lo + step, ...,
    // hi in the frame: kept (`keep`: sum holds the window one step up) or
    // afresh.
    template <class T, std::size_t kSize, class Plane>
    void Window(T (&ring)[kSize], Plane plane, int lo, int hi, int step, bool keep, WideRow& sum) {
        if (keep) {
            Slide(ring, plane, hi, lo - step, sum);
            return;
        }
        const WideRow* in[11];
        int count = 0;
        for (int r = lo; r <= hi; r += step) {
            if (Inside(r)) in[count++] = &plane(ring[r & (static_cast<int>(kSize) - 1)]);
        }
        k_.sum(in, count, sum);
    }

    // Whether stage `lag` makes a row with row f, started at f0.
    static constexpr bool Makes(int f, int lag, int f0) { return f + lag >= f0 - lag && Inside(f + lag); }

    template <class Rows>
    void Stages(const Rows& rows, int f, int f0) {
        if (int y = f + kFit; Makes(f, kFit, f0)) {
            // Stage 1 with it: the row y + 4 enters the lines' window and
            // y - 6 leaves it; y + 5 enters the rows' window, y - 6 leaves.
            const auto slide = [&](int direction, int enters, int leaves, bool afresh, WideRow* window) {
                const bool in_frame = Inside(enters), out_frame = Inside(leaves);
                if (!in_frame && !out_frame) return;
                const MosaicRow* in[3] = {&rows[enters - 1], &rows[enters], &rows[enters + 1]};
                const int o = out_frame ? leaves : enters;  // a row beyond the frame counts for nothing
                const MosaicRow* out[3] = {&rows[o - 1], &rows[o], &rows[o + 1]};
                k_.lines[direction][enters & 1](in, out, in_frame, out_frame, afresh, window);
            };
            // Afresh: the window's first row in the frame zeroes it, the rest
            // enter one by one (none leaves: kNone is beyond the frame).
            const auto afresh = [&](int direction, int lo, int hi, int step, WideRow* window) {
                bool first = true;
                for (int r = lo; r <= hi; r += step) {
                    if (Inside(r)) slide(direction, r, kNone, first, window), first = false;
                }
            };
            WideRow *h = g_.line_h[y & 1], *v = g_.line_v;
            if (line_h_row_[y & 1] == y - 2) {
                slide(0, y + 4, y - 6, false, h);
            } else {
                afresh(0, y - 4, y + 4, 2, h);
            }
            if (line_v_row_ == y - 1) {
                slide(1, y + 5, y - 6, false, v);
            } else {
                afresh(1, y - 5, y + 5, 1, v);
            }
            line_h_row_[y & 1] = y, line_v_row_ = y;
            k_.fit(g_.line_h[y & 1], Count(y - 4, y + 4, 2), g_.line_v, Count(y - 5, y + 5, 1), At(g_.fits, y));
        }
        if (int y = f + kTentative; Makes(f, kTentative, f0)) {
            const bool keep_h = fit_h_row_[y & 1] == y - 2, keep_v = fit_v_row_ == y - 1;
            const auto ah = [](const RiFitSums& s) -> const WideRow& { return s.ah; };
            const auto bh = [](const RiFitSums& s) -> const WideRow& { return s.bh; };
            const auto av = [](const RiFitSums& s) -> const WideRow& { return s.av; };
            const auto bv = [](const RiFitSums& s) -> const WideRow& { return s.bv; };
            Window(g_.fits, ah, y - 4, y + 4, 2, keep_h, g_.fit_ah[y & 1]);
            Window(g_.fits, bh, y - 4, y + 4, 2, keep_h, g_.fit_bh[y & 1]);
            Window(g_.fits, av, y - 5, y + 5, 1, keep_v, g_.fit_av);
            Window(g_.fits, bv, y - 5, y + 5, 1, keep_v, g_.fit_bv);
            fit_h_row_[y & 1] = y, fit_v_row_ = y;
            const MosaicRow* m[3] = {&rows[y - 1], &rows[y], &rows[y + 1]};
            k_.tentative[y & 1](g_.fit_ah[y & 1], g_.fit_bh[y & 1], Count(y - 4, y + 4, 2), g_.fit_av, g_.fit_bv,
                                Count(y - 5, y + 5, 1), m, At(g_.dh, y), At(g_.tv, y));
        }
        if (int y = f + kVertical; Makes(f, kVertical, f0)) {
            const WideRow* tv[3] = {&At(g_.tv, y - 1), &At(g_.tv, y), &At(g_.tv, y + 1)};
            const MosaicRow* m[5] = {&rows[y - 2], &rows[y - 1], &rows[y], &rows[y + 1], &rows[y + 2]};
            k_.vertical[y & 1](tv, m, At(g_.dh, y), At(g_.dv, y), At(g_.gh_sums, y));
        }
        if (int y = f + kGradient; Makes(f, kGradient, f0)) {
            k_.gradient(At(g_.dv, y - 1), At(g_.dv, y + 1), At(g_.gv_sums, y));
        }
        if (int y = f + kGreen; Makes(f, kGreen, f0)) {
            const WideRow *gh[5], *gv[9], *dv[5];
            for (int j = 0; j < 5; ++j) gh[j] = &At(g_.gh_sums, y - 2 + j), dv[j] = &At(g_.dv, y - 2 + j);
            for (int j = 0; j < 9; ++j) gv[j] = &At(g_.gv_sums, y - 4 + j);
            k_.green[y & 1](gh, gv, dv, At(g_.dh, y), rows[y], At(g_.green, y));
        }
        if (int y = f + kColourFit; Makes(f, kColourFit, f0)) {
            // Stage 7 with it. The red rows (even) and the blue rows (odd)
            // of y - 5 ... y + 5: five of the row's own kind, six of the
            // other. Kept, the row y + 5 enters the window of its colour and
            // y - 6 leaves that of the other.
            const auto slide = [&](int r, bool leaves, bool afresh) {
                const MosaicRow* g[3] = {&At(g_.green, r - 2), &At(g_.green, r), &At(g_.green, r + 2)};
                const MosaicRow* m[3] = {&rows[r - 2], &rows[r], &rows[r + 2]};
                k_.colour_rows[r & 1](g, m, leaves, afresh, g_.colour_window[r & 1]);
            };
            const int even = y - 5 + ((y - 5) & 1), odd = y - 5 + 1 - ((y - 5) & 1);
            if (colour_row_ == y - 1) {
                if (Inside(y + 5)) slide(y + 5, false, false);
                if (Inside(y - 6)) slide(y - 6, true, false);
            } else {
                for (const int lo : {even, odd}) {
                    bool first = true;
                    for (int r = lo; r <= y + 5; r += 2) {
                        if (Inside(r)) slide(r, false, first), first = false;
                    }
                }
            }
            colour_row_ = y;
            k_.colour_fit(g_.colour_window[0], Count(even, y + 5, 2), g_.colour_window[1], Count(odd, y + 5, 2),
                          At(g_.colour_fits, y));
        }
        if (int y = f + kTentativeColour; Makes(f, kTentativeColour, f0)) {
            const bool keep = colour_fit_row_ == y - 1;
            const auto ar = [](const RiColourFits& c) -> const WideRow& { return c.ar; };
            const auto br = [](const RiColourFits& c) -> const WideRow& { return c.br; };
            const auto ab = [](const RiColourFits& c) -> const WideRow& { return c.ab; };
            const auto bb = [](const RiColourFits& c) -> const WideRow& { return c.bb; };
            RiColourFits& w = g_.colour_fit_window;
            Window(g_.colour_fits, ar, y - 5, y + 5, 1, keep, w.ar);
            Window(g_.colour_fits, br, y - 5, y + 5, 1, keep, w.br);
            Window(g_.colour_fits, ab, y - 5, y + 5, 1, keep, w.ab);
            Window(g_.colour_fits, bb, y - 5, y + 5, 1, keep, w.bb);
            colour_fit_row_ = y;
            k_.tentative_colour[y & 1](w, Count(y - 5, y + 5, 1), At(g_.green, y), rows[y], At(g_.tentative, y));
        }
    }

    RiKernels k_;
    RiPlanes& g_;
    int next_ = -1;  // the row that follows the last one made, or -1
    // The row each kept window was last made for (kNone: none yet).
    static constexpr int kNone = -1000;
    int line_h_row_[2] = {kNone, kNone}, line_v_row_ = kNone, fit_h_row_[2] = {kNone, kNone}, fit_v_row_ = kNone;
    int colour_row_ = kNone, colour_fit_row_ = kNone;
};

// Half size: each 2 x 2 cell of the mosaic one pixel; nothing to
// interpolate.
class Half {
public:
    static constexpr int kContext = 0, kScale = 2, kWidth = kHalfWidth;
    using Row = HalfPixelRow;

    Half(const Kernels& kernels, MethodPlanes&) : k_(kernels.half) {}

    template <class Rows>
    void Make(const Rows& rows, int i, HalfPixelRow& out) const {
        k_.row(rows[2 * i], rows[2 * i + 1], out);
    }

private:
    HalfKernels k_;
};

}  // namespace rawrgb
