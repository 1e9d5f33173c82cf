"""Calibration and stacking in NumPy, written from the arithmetic the
converter's calibration follows (docs/calibration-bench.md names it): the
independent reference the C++ is compared with, to the bit.

Every value is at the 16-bit scale (a reading r is 64 r). A site is (row y,
column x) from the top left; its CFA position is one of four, RGGB: 0 R (even
row, even column), 1 G1 (even row, odd column), 2 G2 (odd row, even column),
3 B (odd row, odd column).

  master(frames, method, kappas)        one double a site (a master stores it as float32)
  master_bias / master_dark / master_flat
  defect_map(dark, flat, K, f, user)    a boolean map; defect_list / parse_defect_list for its text
  tables(dark, bias, flat, defects)     the per-site integers (o, g, d)
  calibrate(readings, tables)           uint16 mosaic and the counts
  stack(calibrated, method, kappas)     uint16 mosaic, zeros missing
  repair(mosaic)                        the converter's row rule, and its counts
  balance_gains(repaired)               the balancing gains b and the undoing gains u, R G B (16.16)
  balanced(repaired, gains) / restored(image, gains)   the channels balanced before a finer method, restored after

Frames are given as an array (N, H, W) or a list of 2-D arrays, in frame
order. Any H and W with even sizes are taken, so that tests can use tiny
frames; the converter's are 2484 x 3344. The combining works over all the
sites of a band at once: the set K kept at a site is always every value
between two bounds (each step keeps the values within a range), so a set is
two integer bounds a site, and the medians come from the site's values sorted
once.

The double-precision steps, in the order the C++ does them:
- sigma of a set of integers: num = n S2 - S1^2 (int64), sqrt(double(num) /
  double(n (n - 1))), 0 when n < 2;
- sigma of the winsorized doubles: S1, S2 summed in frame order (a value left
  out of K adds nothing), num = double(n) S2 - S1 S1, taken as 0 where it
  rounds below 0, sqrt(num / double(n (n - 1)));
- a bound m - k s and m + k s as doubles, each value compared with it as a
  double;
- the normalising means of a flat, and the means of the cold test, summed
  in row-major order, one double after the other.
Points the rules leave open, taken here as follows:
- a master subtracted from another (the bias from the darks or the flats) is
  taken at its float32 values, as a file would give it;
- a flat's means count every site of the channel, those whose P <= 0 too;
- a user list's site outside the frame is refused, with its line's number;
- the lights' offset with a dark and a bias both given is o = 16 (D + B),
  D + B as doubles of the float32 values: such a dark was made with the bias
  subtracted (a dark that holds its bias is given alone).
"""
import concurrent.futures
import os
import re

import numpy

MARGIN_COLUMNS = 2  # the repair's margins: columns 0, 1 and the last two are never repaired
METHODS = ("median", "mean", "sigma", "winsorized")
ITERATIONS = 10
WINSOR_CLIP = 1.5
WINSOR_GAIN = 1.134
WINSOR_TOLERANCE = 0.0005
BAND_SITES = 1 << 16  # sites combined at once: memory, not results


def positions(shape):
    """Each site's CFA position, 0 R, 1 G1, 2 G2, 3 B."""
    h, w = shape
    y = numpy.arange(h)[:, None] % 2
    x = numpy.arange(w)[None, :] % 2
    return (2 * y + x).astype(numpy.uint8)


def colours(shape):
    """Each site's colour, 0 R, 1 G, 2 B."""
    return numpy.array([0, 1, 1, 2], numpy.uint8)[positions(shape)]


def _stack_of(frames):
    frames = numpy.asarray(frames) if not isinstance(frames, numpy.ndarray) else frames
    if frames.ndim != 3:
        raise ValueError("frames must be N x H x W")
    return frames


# --- combining ---------------------------------------------------------------

def _sigma_int(n, s1, s2):
    """sqrt((n S2 - S1^2) / (n (n - 1))) from exact int64 sums, 0 when n < 2."""
    out = numpy.zeros(n.shape, numpy.float64)
    ok = n >= 2
    num = n[ok] * s2[ok] - s1[ok] * s1[ok]
    out[ok] = numpy.sqrt(num.astype(numpy.float64) / (n[ok] * (n[ok] - 1)).astype(numpy.float64))
    return out


def _median_sorted(srt, lo, n):
    """The median of srt[i, lo_i : lo_i + n_i] (each row sorted), 0 where n is 0:
    the middle value, or the mean of the two middle ones."""
    rows = numpy.arange(srt.shape[0])
    safe = numpy.maximum(n, 1)
    a = srt[rows, lo + (safe - 1) // 2].astype(numpy.float64)
    b = srt[rows, lo + safe // 2].astype(numpy.float64)
    return numpy.where(n > 0, (a + b) / 2, 0.0)


def _sums(x, inside):
    xi = numpy.where(inside, x, 0)
    return inside.sum(axis=0), xi.sum(axis=0), (xi * xi).sum(axis=0)


def _winsorized_sigma(x, inside, n, m, s0):
    """The robust sigma of each site's set: s0 the set's sigma to start from;
    values clipped to m -+ 1.5 s0, s1 = 1.134 stddev of those, until
    |s1 - s0| <= 0.0005 s0 (at most 10 times). x (N, M) int64, frame i a row."""
    s = numpy.zeros(n.shape, numpy.float64)
    active = numpy.arange(n.shape[0])
    xf = x.astype(numpy.float64)
    nf = n.astype(numpy.float64)
    den = numpy.where(n >= 2, n * (n - 1), 1).astype(numpy.float64)
    s0 = s0.copy()
    for _ in range(ITERATIONS):
        if active.size == 0:
            break
        lo = m[active] - WINSOR_CLIP * s0[active]
        hi = m[active] + WINSOR_CLIP * s0[active]
        w = numpy.minimum(numpy.maximum(xf, lo), hi)
        w = numpy.where(inside, w, 0.0)
        acc1 = numpy.zeros(active.size)
        acc2 = numpy.zeros(active.size)
        for i in range(x.shape[0]):  # frame order, one double after the other
            acc1 = acc1 + w[i]
            acc2 = acc2 + w[i] * w[i]
        num = numpy.maximum(nf[active] * acc2 - acc1 * acc1, 0.0)
        s1 = numpy.where(n[active] >= 2, WINSOR_GAIN * numpy.sqrt(num / den[active]), 0.0)
        s[active] = s1
        done = numpy.abs(s1 - s0[active]) <= WINSOR_TOLERANCE * s0[active]
        s0[active] = s1
        going = ~done  # the sites not settled, within this step's arrays
        xf, inside, active = xf[:, going], inside[:, going], active[going]
    return s


def _combine_band(x, method, kappas, missing):
    """x (N, M) int64, frame i a row, site j a column."""
    k_low, k_high = (float(k) for k in kappas)
    present = x != 0 if missing else numpy.ones(x.shape, bool)
    n, s1, s2 = _sums(x, present)
    if method == "mean":
        return numpy.where(n > 0, s1 / numpy.maximum(n, 1), 0.0)
    # One site a row, sorted; missing values sort after every value.
    srt = numpy.sort(numpy.where(present, x, numpy.iinfo(numpy.int64).max).T, axis=1)
    if method == "median":
        return _median_sorted(srt, numpy.zeros(n.shape, numpy.int64), n)
    if method not in ("sigma", "winsorized"):
        raise ValueError(f"method must be one of {', '.join(METHODS)}, not {method!r}")
    # K: the present values within [a, b] (integer bounds); its first index in
    # srt is the count of values below a (the missing ones sort last).
    a = numpy.full(n.shape, numpy.iinfo(numpy.int64).min)
    b = numpy.full(n.shape, numpy.iinfo(numpy.int64).max - 1)
    active = numpy.nonzero(n >= 1)[0]
    for _ in range(ITERATIONS):
        if active.size == 0:
            break
        xa = x[:, active]
        inside_a = present[:, active] & (xa >= a[active]) & (xa <= b[active])
        na, s1a, s2a = _sums(xa, inside_a)
        lo = (srt[active] < a[active, None]).sum(axis=1)
        m = _median_sorted(srt[active], lo, na)
        s = _sigma_int(na, s1a, s2a)
        if method == "winsorized":
            s = _winsorized_sigma(xa, inside_a, na, m, s)
        low = m - k_low * s
        high = m + k_high * s
        xd = xa.astype(numpy.float64)
        keep = inside_a & (xd >= low) & (xd <= high)
        n_new = keep.sum(axis=0)
        change = (n_new != na) & (n_new >= 3)
        idx = active[change]
        # The new bounds: the smallest and the largest value kept.
        kept = keep[:, change]
        xc = xa[:, change]
        a[idx] = numpy.where(kept, xc, numpy.iinfo(numpy.int64).max).min(axis=0)
        b[idx] = numpy.where(kept, xc, numpy.iinfo(numpy.int64).min).max(axis=0)
        active = idx
    inside = present & (x >= a) & (x <= b)
    n, s1, _ = _sums(x, inside)
    return numpy.where(n > 0, s1 / numpy.maximum(n, 1), 0.0)


def combine(frames, method="winsorized", kappas=(3, 3), missing=False, threads=None):
    """Each site's combined value, a double (H x W float64). frames: N x H x W
    integers at the 16-bit scale, in frame order. missing: a value of 0 is left
    out (a stack of calibrated lights); a site with no value left is 0. The
    bands of sites are combined on threads (the result is the same)."""
    frames = _stack_of(frames)
    n_frames, h, w = frames.shape
    flat = frames.reshape(n_frames, h * w)
    out = numpy.empty(h * w, numpy.float64)

    def band(start):
        x = flat[:, start:start + BAND_SITES].astype(numpy.int64)
        out[start:start + BAND_SITES] = _combine_band(x, method, kappas, missing)

    starts = range(0, h * w, BAND_SITES)
    threads = threads or min(8, os.cpu_count() or 1)
    if threads == 1 or len(starts) == 1:
        for start in starts:
            band(start)
    else:
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            for done in [pool.submit(band, start) for start in starts]:
                done.result()
    return out.reshape(h, w)


def master(frames, method="winsorized", kappas=(3, 3)):
    """A master's values: combine(frames) as float32, every value used."""
    return combine(frames, method, kappas).astype(numpy.float32)


def master_bias(frames, method="winsorized", kappas=(3, 3)):
    return master(frames, method, kappas)


def master_dark(frames, bias=None, method="winsorized", kappas=(3, 3)):
    """combine(darks) - B (B's float32 values as doubles) where a master bias is
    given, else combine(darks); float32."""
    d = combine(frames, method, kappas)
    if bias is not None:
        d = d - numpy.asarray(bias, numpy.float32).astype(numpy.float64)
    return d.astype(numpy.float32)


def _mean_in_order(values):
    """The mean of values (a 1-D array), summed in order one double after the
    other."""
    values = numpy.asarray(values, numpy.float64).ravel()
    return float(numpy.cumsum(values)[-1]) / values.size


def master_flat(frames, subtract=None, normalisation="channel", method="winsorized", kappas=(3, 3)):
    """P = combine(flats) - subtract (the flat-dark master, else the master bias,
    else nothing: float32 values as doubles), normalised to mean 1 per CFA
    position ("channel") or over every site ("whole"), the means summed in
    row-major order; a site whose P <= 0 is 0. float32."""
    p = combine(frames, method, kappas)
    if subtract is not None:
        p = p - numpy.asarray(subtract, numpy.float32).astype(numpy.float64)
    f = numpy.empty_like(p)
    if normalisation == "channel":
        pos = positions(p.shape)
        for c in range(4):
            f[pos == c] = p[pos == c] / _mean_in_order(p[pos == c])
    elif normalisation == "whole":
        f = p / _mean_in_order(p)
    else:
        raise ValueError(f"normalisation must be 'channel' or 'whole', not {normalisation!r}")
    f[p <= 0] = 0.0
    return f.astype(numpy.float32)


# --- the defect map ----------------------------------------------------------

def _median(values):
    return float(numpy.median(numpy.asarray(values, numpy.float64)))


def hot_sites(dark, k=5.0):
    """D > med_c + K sd_c, sd_c = 1.4826 median |D - med_c| per CFA position; where
    sd_c is 0, D > med_c + 64."""
    d = numpy.asarray(dark, numpy.float32).astype(numpy.float64)
    pos = positions(d.shape)
    hot = numpy.zeros(d.shape, bool)
    for c in range(4):
        v = d[pos == c]
        med = _median(v)
        sd = 1.4826 * _median(numpy.abs(v - med))
        limit = med + k * sd if sd != 0 else med + 64
        hot[pos == c] = v > limit
    return hot


def cold_sites(flat, f=0.5):
    """F < f mean_c, mean_c the mean of F over its CFA position's sites."""
    fl = numpy.asarray(flat, numpy.float32).astype(numpy.float64)
    pos = positions(fl.shape)
    cold = numpy.zeros(fl.shape, bool)
    for c in range(4):
        v = fl[pos == c]
        cold[pos == c] = v < f * _mean_in_order(v)
    return cold


_LINE = re.compile(r"^\s*([0-9]+)\s+([0-9]+)(?:\s+([0-9]+))?\s*$")


def parse_defect_list(text, shape=None):
    """The sites of a user list: lines `x y` (decimal, column then row), a third
    column read and ignored, `#` to the end of the line a comment, blank lines
    skipped. Anything else is refused (ValueError naming the line's number), as
    is a site outside shape (H, W) where it is given. Returns a set of (x, y)."""
    sites = set()
    for number, line in enumerate(text.splitlines(), start=1):
        body = line.split("#", 1)[0]
        if not body.strip():
            continue
        match = _LINE.match(body)
        if match is None:
            raise ValueError(f"line {number}: not `x y` or `x y t`: {line!r}")
        x, y = int(match.group(1)), int(match.group(2))
        if shape is not None and not (x < shape[1] and y < shape[0]):
            raise ValueError(f"line {number}: site {x} {y} is outside the frame")
        sites.add((x, y))
    return sites


def defect_map(dark=None, flat=None, k=5.0, f=0.5, user=None, shape=None):
    """The union of the hot sites of the dark, the cold sites of the flat and a
    user list (text, or a set of (x, y)); boolean H x W."""
    if shape is None:
        shape = numpy.shape(dark) if dark is not None else numpy.shape(flat)
    m = numpy.zeros(shape, bool)
    if dark is not None:
        m |= hot_sites(dark, k)
    if flat is not None:
        m |= cold_sites(flat, f)
    if user is not None:
        sites = parse_defect_list(user, shape) if isinstance(user, str) else user
        for x, y in sites:
            m[y, x] = True
    return m


def defect_list(defects):
    """The map as text: `x y` a line, sorted by y then x."""
    ys, xs = numpy.nonzero(defects)  # row-major: by y, then x
    return "".join(f"{x} {y}\n" for y, x in zip(ys, xs))


# --- calibration -------------------------------------------------------------

def _round_half_away(v):
    return numpy.sign(v) * numpy.floor(numpy.abs(v) + 0.5)


def tables(dark=None, bias=None, flat=None, defects=None, shape=None):
    """(o, g, d): o = round(16 (D + B)) with a dark made with the bias
    subtracted and that bias, round(16 D) with a dark alone, round(16 B) with a
    bias alone, else 0, as int32, half away from zero; g = round(65536 /
    max(F, 1/8)) as uint32 (else 65536); d = 1 at a defect site outside the
    repair's margin columns."""
    for a in (dark, bias, flat, defects):
        if a is not None and shape is None:
            shape = numpy.shape(a)
    as_double = lambda a: numpy.asarray(a, numpy.float32).astype(numpy.float64)
    offset = None
    if dark is not None and bias is not None:
        offset = as_double(dark) + as_double(bias)
    elif dark is not None or bias is not None:
        offset = as_double(dark if dark is not None else bias)
    if offset is not None:
        o = _round_half_away(16.0 * offset).astype(numpy.int32)
    else:
        o = numpy.zeros(shape, numpy.int32)
    if flat is not None:
        fl = numpy.maximum(numpy.asarray(flat, numpy.float32).astype(numpy.float64), 1 / 8)
        g = numpy.floor(65536.0 / fl + 0.5).astype(numpy.uint32)
    else:
        g = numpy.full(shape, 65536, numpy.uint32)
    d = numpy.zeros(shape, numpy.uint8)
    if defects is not None:
        d[:, MARGIN_COLUMNS:shape[1] - MARGIN_COLUMNS] = numpy.asarray(defects)[
            :, MARGIN_COLUMNS:shape[1] - MARGIN_COLUMNS]
    return o, g, d


def _counts(zero_mask, shape):
    """Dead samples by colour, as the converter's report counts them: outside
    the margin columns."""
    inner = numpy.zeros(shape, bool)
    inner[:, MARGIN_COLUMNS:shape[1] - MARGIN_COLUMNS] = True
    c = colours(shape)
    counted = zero_mask & inner
    red, green, blue = (int((counted & (c == k)).sum()) for k in range(3))
    return {"red": red, "green": green, "blue": blue, "total": red + green + blue}


def calibrate(readings, tabs):
    """The calibrated mosaic (uint16) of one frame of 10-bit readings, and its
    counts: the dead samples by colour (as without calibration) and the defect
    sites set to 0 ("defects"). Dead readings stay 0; others
    t = ((16 v - o) g + 2^19) >> 20 clamped to 1..65535, then 0 at a defect site."""
    o, g, d = tabs
    r = numpy.asarray(readings).astype(numpy.int64)
    v = r << 6
    t = ((16 * v - o.astype(numpy.int64)) * g.astype(numpy.int64) + (1 << 19)) >> 20
    t = numpy.clip(t, 1, 65535)
    dead = r == 0
    t[dead] = 0
    defect = (d == 1) & ~dead
    t[defect] = 0
    counts = _counts(dead, r.shape)
    counts["defects"] = int(defect.sum())
    return t.astype(numpy.uint16), counts


def stack(calibrated, method="winsorized", kappas=(3, 3)):
    """The stacked mosaic: per site the combined non-zero values (0 where none),
    floor(x + 0.5) clamped to 0..65535, uint16."""
    x = combine(calibrated, method, kappas, missing=True)
    return numpy.clip(numpy.floor(x + 0.5), 0, 65535).astype(numpy.uint16)


def repair(mosaic):
    """The converter's row rule on a 16-bit mosaic: each 0 in columns 2 to W - 3,
    left to right, becomes the mean, rounded down, of the samples two columns to
    its left (already repaired) and two to its right. Returns the repaired
    mosaic (uint16) and the counts of the zeros replaced, by colour."""
    s = numpy.asarray(mosaic).astype(numpy.int64).copy()
    zero = s == 0
    h, w = s.shape
    cols = numpy.nonzero(zero[:, MARGIN_COLUMNS:w - MARGIN_COLUMNS].any(axis=0))[0] + MARGIN_COLUMNS
    for x in cols:  # left to right: a run takes the value just repaired on its left
        rows = zero[:, x]
        s[rows, x] = (s[rows, x - 2] + s[rows, x + 2]) >> 1
    return s.astype(numpy.uint16), _counts(zero, (h, w))


def balance_gains(repaired):
    """The gains that balance a repaired mosaic's channels for a finer method
    (docs/calibration.md, "Balanced channels"): over the rows from 1 to H - 2
    whose number modulo 16 is 0 or 1, and columns 1 to W - 2, each colour's mean in 16.16, M = floor(2^16 sum /
    count); b = M0 / M rounded half up (M0 the least M above 0), at least
    1024, 65536 where M is 0; u = 2^32 / b rounded half up. Two lists of
    Python integers, R G B."""
    rows = numpy.arange(1, repaired.shape[0] - 1)
    rows = rows[rows % 16 < 2]  # the balance's rows: r mod 16 is 0 or 1
    inner = numpy.asarray(repaired)[rows, 1:-1].astype(numpy.int64)
    colour = colours(repaired.shape)[rows, 1:-1]
    means = [(int(inner[colour == c].sum()) << 16) // int((colour == c).sum()) for c in range(3)]
    least = min(m for m in means if m > 0) if any(means) else 0
    b = [max(1024, (2 * least * 65536 + m) // (2 * m)) if m > 0 else 65536 for m in means]
    u = [(2 ** 33 + g) // (2 * g) for g in b]
    return b, u


def balanced(repaired, gains):
    """The repaired mosaic with each site times its colour's b, / 2^16 rounded
    half up (uint16: b is at most 1)."""
    b = numpy.array(gains[0], numpy.int64)[colours(repaired.shape)]
    return ((numpy.asarray(repaired).astype(numpy.int64) * b + 32768) >> 16).astype(numpy.uint16)


def restored(image, gains):
    """A finished image (H, W, 3) with each value times its channel's u,
    / 2^16 rounded half up, at most 65535."""
    u = numpy.array(gains[1], numpy.int64)
    return numpy.minimum((numpy.asarray(image).astype(numpy.int64) * u + 32768) >> 16, 65535).astype(numpy.uint16)


def pipeline(bias, darks, flats, lights, method="winsorized", kappas=(3, 3), hot=5.0, cold=0.5, user=None,
             normalisation="channel"):
    """Masters, defect map, the calibrated lights, their stack and its repair:
    a dict of each. The dark master is made with the bias subtracted, so the
    lights' offset is the dark and the bias (o = 16 (D + B)); the flat's is the
    master bias; the hot test reads the dark."""
    b = master_bias(bias, method, kappas)
    d = master_dark(darks, b, method, kappas)
    f = master_flat(flats, b, normalisation, method, kappas)
    defects = defect_map(d, f, hot, cold, user)
    tabs = tables(d, b, f, defects)
    cal, counts = zip(*(calibrate(r, tabs) for r in lights))
    stacked = stack(numpy.stack(cal), method, kappas)
    repaired, repair_counts = repair(stacked)
    return {"bias": b, "dark": d, "flat": f, "defects": defects, "tables": tabs, "counts": counts,
            "stacked": stacked, "repaired": repaired, "repair_counts": repair_counts}


__all__ = ["positions", "colours", "combine", "master", "master_bias", "master_dark", "master_flat", "hot_sites",
           "cold_sites", "parse_defect_list", "defect_map", "defect_list", "tables", "calibrate", "stack", "repair",
           "balance_gains", "balanced", "restored", "pipeline", "METHODS"]
