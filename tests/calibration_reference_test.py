"""The calibration reference (calibration_reference.py) on tiny sets whose
answers are worked out by hand here, against a literal one-site-at-a-time
transcription of the combining rules on random sets, and the synthetic
night's generator (bench/night.py) against what it plants (those are marked
`night`, and run as the CTest label slow: they write a night of four frames
of each kind).

RAWRGB_BUILD names the build folder; the module comes from PYTHONPATH (the
generator's checks read the frames with rawrgb.read_mosaic)."""
import json
import math
import pathlib
import sys

import numpy
import pytest

import calibration_reference as ref

BENCH = pathlib.Path(__file__).resolve().parents[1] / "bench"


def site(values):
    """One site's values as frames of 1 x 1."""
    return numpy.array(values, numpy.int64).reshape(-1, 1, 1)


# --- a literal transcription, one site at a time ------------------------------

def literal_sigma(values):
    n = len(values)
    if n < 2:
        return 0.0
    s1, s2 = sum(values), sum(v * v for v in values)
    return math.sqrt(float(n * s2 - s1 * s1) / float(n * (n - 1)))


def literal_median(values):
    v = sorted(values)
    n = len(v)
    return float(v[n // 2]) if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def literal_winsorized_sigma(k, m):
    s0 = literal_sigma(k)
    s1 = s0
    for _ in range(10):
        lo, hi = m - 1.5 * s0, m + 1.5 * s0
        w = [min(max(float(x), lo), hi) for x in k]
        n = len(w)
        a1 = a2 = 0.0
        for x in w:
            a1 += x
            a2 += x * x
        s1 = 1.134 * math.sqrt(max(n * a2 - a1 * a1, 0.0) / (n * (n - 1))) if n >= 2 else 0.0
        if abs(s1 - s0) <= 0.0005 * s0:
            break
        s0 = s1
    return s1


def literal_combine(values, method, kappas=(3, 3), missing=False):
    k = [v for v in values if v != 0] if missing else list(values)
    if not k:
        return 0.0
    if method == "median":
        return literal_median(k)
    if method == "mean":
        return sum(k) / len(k)
    for _ in range(10):
        m = literal_median(k)
        s = literal_sigma(k) if method == "sigma" else literal_winsorized_sigma(k, m)
        kept = [x for x in k if m - kappas[0] * s <= x <= m + kappas[1] * s]
        if len(kept) == len(k) or len(kept) < 3:
            break
        k = kept
    return sum(k) / len(k)


# --- combining, by hand -------------------------------------------------------

COMBINED = {
    # name: values, method, kappas, expected (worked out below each)
    "sigma rejects the outlier": ([4, 6, 4, 6, 4, 6, 100], "sigma", (2, 2), 5.0),
    # m 6, s = sqrt((7*10156 - 130^2) / 42) = 35.92: 100 > 6 + 2s; then {4, 6} x 3:
    # m 5, s = sqrt((6*156 - 900) / 30) = 1.095, all within 5 -+ 2.19: the mean, 5.
    "sigma keeps the outlier at kappa 3": ([4, 6, 4, 6, 4, 6, 100], "sigma", (3, 3), 130 / 7),
    # 100 < 6 + 3 x 35.92 = 113.8: nothing rejected.
    "sigma keeps K when fewer than 3 are left": ([0, 0, 1000, 1000], "sigma", (0.5, 0.5), 500.0),
    # m 500, s 577.35: 500 -+ 288.7 holds none of them.
    "winsorized rejects the outlier": ([10] * 9 + [1000], "winsorized", (3, 3), 10.0),
    # the winsorized sigma shrinks by 0.54 a step from 313 (1000 clipped to
    # m + 1.5 s0 each time) to under 1 in ten steps: 1000 is out, then s = 0.
    "winsorized, the low kappa alone": ([100] * 9 + [1], "winsorized", (3, 3), 100.0),
    "median of even n": ([1, 2, 3, 10], "median", (3, 3), 2.5),
    "median of odd n": ([7, 1, 3], "median", (3, 3), 3.0),
    "mean": ([1, 2, 3, 10], "mean", (3, 3), 4.0),
    "one value": ([9], "winsorized", (3, 3), 9.0),
    "two values": ([9, 12], "sigma", (3, 3), 10.5),
}


@pytest.mark.parametrize("values, method, kappas, expected", COMBINED.values(), ids=COMBINED.keys())
def test_combining_by_hand(values, method, kappas, expected):
    got = ref.combine(site(values), method, kappas)[0, 0]
    assert got == pytest.approx(expected, rel=1e-15)
    assert got == literal_combine(values, method, kappas)


STACKED = {
    # values, method, expected uint16: zeros are missing, the result floor(x + 0.5)
    "median of even n rounds half up": ([1, 2, 3, 10], "median", 3),
    "zeros are left out": ([0, 5, 7, 0], "median", 6),
    "zeros left out of the mean": ([0, 4, 5, 0], "mean", 5),
    "no value left": ([0, 0, 0], "winsorized", 0),
    "one value left": ([0, 0, 41], "winsorized", 41),
    "the sigma clip without the zeros": ([0, 4, 6, 4, 6, 4, 6, 100, 0], "sigma", 5),
}


@pytest.mark.parametrize("values, method, expected", STACKED.values(), ids=STACKED.keys())
def test_stacking_by_hand(values, method, expected):
    kappas = (2, 2) if method == "sigma" else (3, 3)
    got = ref.stack(site(values).astype(numpy.uint16), method, kappas)
    assert got.dtype == numpy.uint16 and got[0, 0] == expected


def test_a_master_keeps_every_value_and_is_float32():
    frames = site([0, 0, 0, 0, 64])
    assert ref.master(frames, "median")[0, 0] == 0.0  # a dead site's 0s are values for a master
    assert ref.master(frames, "mean").dtype == numpy.float32
    assert ref.master(site([1, 2]), "mean")[0, 0] == numpy.float32(1.5)


@pytest.mark.parametrize("method", ref.METHODS)
@pytest.mark.parametrize("missing", [False, True], ids=["master", "stack"])
def test_combining_against_the_literal_rules(method, missing):
    """Every site of random sets with outliers and zeros: the vectorised bounds
    and frame-order sums give the literal rules' doubles exactly."""
    rng = numpy.random.default_rng(5)
    n, h, w = 15, 6, 40
    x = rng.normal(3000, 40, (n, h, w)).round().astype(numpy.int64)
    outliers = rng.random(x.shape) < 0.08
    x[outliers] = rng.integers(5000, 60000, outliers.sum())
    x[rng.random(x.shape) < 0.1] = 0
    x[:, 0, :4] = 0  # sites with no value, one value, two values
    x[0, 0, 1] = 77
    x[:2, 0, 2] = [10, 20]
    x[:, 1, :5] = 1234  # sites with every value equal
    got = ref.combine(x, method, (2.5, 3), missing=missing)
    want = numpy.array([[literal_combine(list(x[:, i, j]), method, (2.5, 3), missing) for j in range(w)]
                        for i in range(h)])
    assert numpy.array_equal(got, want)
    # and rejection is at work, on a good share of the sites
    if method in ("sigma", "winsorized"):
        assert (got != ref.combine(x, "mean", missing=missing)).mean() > 0.1


# --- masters ------------------------------------------------------------------

def test_the_master_dark_subtracts_the_bias_and_the_flat_is_normalised():
    bias = numpy.full((2, 4), 640.0, numpy.float32)
    darks = numpy.full((3, 2, 4), 800, numpy.int64)
    assert numpy.all(ref.master_dark(darks, bias, "mean") == 160.0)
    assert numpy.all(ref.master_dark(darks, None, "mean") == 800.0)
    # Flats: R 1000, G1 2000, G2 2000/3000, B 500 a site after the bias.
    p = numpy.array([[1000, 2000, 1000, 2000], [2000, 500, 3000, 500]])
    flats = (p + 640)[None].repeat(3, axis=0)
    channel = ref.master_flat(flats, bias, "channel", "mean")
    assert channel.dtype == numpy.float32
    assert numpy.array_equal(channel, numpy.array([[1, 1, 1, 1], [0.8, 1, 1.2, 1]], numpy.float32))
    whole = ref.master_flat(flats, bias, "whole", "mean")  # mean of P: 12000 / 8 = 1500
    assert numpy.array_equal(whole, (p / 1500).astype(numpy.float32))


def test_a_flat_site_at_or_below_zero_is_zero():
    bias = numpy.full((2, 4), 640.0, numpy.float32)
    p = numpy.array([[1000, 2000, 1000, 2000], [2000, 500, 3000, 500]])
    p[0, 0] = 0
    p[1, 1] = -100
    f = ref.master_flat((p + 640)[None], bias, "channel", "median")
    assert f[0, 0] == 0 and f[1, 1] == 0
    assert f[0, 2] == numpy.float32(2.0)  # R's mean is (0 + 1000) / 2: the zero counts in it
    assert ref.cold_sites(f)[0, 0] and ref.cold_sites(f)[1, 1]


# --- the defect map -----------------------------------------------------------

def test_hot_sites_by_the_robust_sigma():
    d = numpy.zeros((8, 8), numpy.float32)
    r = numpy.array([8, 9, 10, 11, 12] * 3 + [30], numpy.float32)  # med 10, MAD 1: limit 10 + 5 x 1.4826
    d[0::2, 0::2] = r.reshape(4, 4)
    d[0::2, 1::2] = 50  # G1: every site alike, sd 0: hot above 50 + 64
    d[0, 1] = 114
    d[2, 1] = 115
    hot = ref.hot_sites(d)
    assert list(zip(*numpy.nonzero(hot))) == [(2, 1), (6, 6)]
    assert ref.hot_sites(d, k=1.2)[2, 0]  # r[4], 12 > 10 + 1.2 x 1.4826 = 11.78
    assert not ref.hot_sites(d, k=1.4)[2, 0]  # 12 < 10 + 1.4 x 1.4826 = 12.08


def test_cold_sites_by_the_channels_mean():
    f = numpy.ones((8, 8), numpy.float32)
    f[1, 0] = 0.4  # G2: mean 14.89 / 16 = 0.9306, limit 0.4653
    f[3, 2] = 0.49  # above it; below 0.6 x 0.9306
    f[0, 0] = 0.45  # R: mean 15.45 / 16, limit 0.483
    cold = ref.cold_sites(f)
    assert list(zip(*numpy.nonzero(cold))) == [(0, 0), (1, 0)]
    assert ref.cold_sites(f, f=0.6)[3, 2]


USER_LISTS = {
    "pairs, a comment, a blank line": ("3 5\n# dead\n\n7 9\n", {(3, 5), (7, 9)}),
    "a third column, a comment after": ("7 9 1234567890  # since then\n", {(7, 9)}),
    "tabs and spaces, twice the same site": ("\t1\t0 \n1 0\n", {(1, 0)}),
}
REFUSED = {
    "words": ("3 5\nx y\n", 2),
    "one number": ("3\n", 1),
    "four columns": ("# four\n1 2 3 4\n", 2),
    "a negative number": ("1 2\n3 -5\n", 2),
    "a decimal point": ("3.0 5\n", 1),
    "outside the frame": ("0 0\n\n16 0\n", 3),  # the frame is 16 columns wide
    "below the frame": ("0 10\n", 1),  # and 10 rows high
}


@pytest.mark.parametrize("text, sites", USER_LISTS.values(), ids=USER_LISTS.keys())
def test_a_user_list(text, sites):
    assert ref.parse_defect_list(text, (10, 16)) == sites
    m = ref.defect_map(user=text, shape=(10, 16))
    assert {(int(x), int(y)) for y, x in zip(*numpy.nonzero(m))} == sites


@pytest.mark.parametrize("text, line", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_line_names_its_number(text, line):
    with pytest.raises(ValueError, match=f"^line {line}:"):
        ref.parse_defect_list(text, (10, 16))


def test_the_map_as_text_by_row_then_column():
    m = numpy.zeros((4, 8), bool)
    m[1, 5] = m[3, 2] = m[3, 1] = True
    assert ref.defect_list(m) == "5 1\n1 3\n2 3\n"
    assert ref.parse_defect_list(ref.defect_list(m)) == {(5, 1), (1, 3), (2, 3)}


# --- the tables and the calibration ---------------------------------------------

def test_the_offsets_round_half_away_from_zero_and_the_gains_to_nearest():
    dark = numpy.array([[-0.03125, 0.03125, 2.53125, -2.53125]], numpy.float32)  # 16 D: -+0.5, -+40.5
    o, g, d = ref.tables(dark=dark)
    assert o.dtype == numpy.int32 and o.tolist() == [[-1, 1, 41, -41]]
    assert g.tolist() == [[65536] * 4] and d.tolist() == [[0] * 4]
    bias = numpy.array([[10.0, 0.5, 0, 0]], numpy.float32)
    assert ref.tables(bias=bias)[0].tolist() == [[160, 8, 0, 0]]
    # Both: the dark was made with the bias out, so the offset is D + B: 16 x (9.96875, 0.53125, 2.53125, -2.53125).
    assert ref.tables(dark=dark, bias=bias)[0].tolist() == [[160, 9, 41, -41]]
    flat = numpy.array([[0.1, 3.0, 0.0, 0.125]], numpy.float32)
    assert ref.tables(flat=flat)[1].tolist() == [[524288, 21845, 524288, 524288]]


CALIBRATED = {
    # reading r (v = 64 r, 16 v = 1024 r), offset o, gain g: expected t
    "no dark, no flat: 64 r": (3, 0, 65536, 192),
    "a positive half rounds up": (3, 8, 65536, 192),  # (3072 - 8) / 16 = 191.5
    "a positive half rounds up, above": (3, -8, 65536, 193),  # 192.5
    "a negative half is 0, clamped to 1": (3, 3080, 65536, 1),  # -0.5 -> floor(0) -> 1
    "a negative numerator clamps to 1": (1, 1600, 65536, 1),  # (1024 - 1600) / 16 = -36
    "the flat's gain": (500, 0, 21845, 10667),  # floor((512000 x 21845 + 2^19) / 2^20) = 10667
    "the top clamps to 65535": (1023, 0, 524288, 65535),
}


@pytest.mark.parametrize("r, o, g, expected", CALIBRATED.values(), ids=CALIBRATED.keys())
def test_calibrating_one_site(r, o, g, expected):
    tabs = (numpy.full((2, 8), o, numpy.int32), numpy.full((2, 8), g, numpy.uint32), numpy.zeros((2, 8), numpy.uint8))
    got, counts = ref.calibrate(numpy.full((2, 8), r, numpy.uint16), tabs)
    assert got.dtype == numpy.uint16 and numpy.all(got == expected)
    assert counts == {"red": 0, "green": 0, "blue": 0, "total": 0, "defects": 0}


def test_dead_readings_stay_0_and_defects_are_set_to_0():
    readings = numpy.full((2, 8), 10, numpy.uint16)
    readings[0, 2] = readings[1, 3] = readings[0, 0] = 0  # dead: R, B, and R in a margin column
    defects = numpy.zeros((2, 8), bool)
    defects[0, 4] = defects[1, 4] = True  # two defects
    defects[1, 3] = True  # a defect that reads 0: dead only
    defects[1, 7] = True  # in a margin column: never repaired, keeps its value
    tabs = ref.tables(dark=numpy.full((2, 8), -100.0, numpy.float32), defects=defects)  # o < 0
    got, counts = ref.calibrate(readings, tabs)
    assert got[0, 2] == got[1, 3] == got[0, 0] == 0
    assert got[0, 4] == got[1, 4] == 0
    assert got[1, 7] == 740 and got[0, 1] == 740  # (10240 + 1600) / 16
    assert counts == {"red": 1, "green": 0, "blue": 1, "total": 2, "defects": 2}


def test_the_repair_is_the_converters_row_rule():
    m = numpy.full((2, 16), 64, numpy.uint16)
    m[0, 4:14:2] = [640, 0, 0, 0, 960]  # the rule's own example: 640, 320, 160, 560, 960
    m[1, 0] = m[1, 15] = 0  # margins: never replaced, not counted
    m[1, 3] = m[1, 5] = 0  # B: column 3 takes (64 + 0) >> 1, its right neighbour not yet repaired
    m[1, 7] = 1  # column 5 then takes (32 + 1) >> 1
    got, counts = ref.repair(m)
    assert got[0, 4:14:2].tolist() == [640, 320, 160, 560, 960]
    assert got[1, 0] == 0 and got[1, 15] == 0
    assert got[1, 3] == 32 and got[1, 5] == 16
    assert counts == {"red": 3, "green": 0, "blue": 2, "total": 5}


# --- the night --------------------------------------------------------------------

@pytest.fixture(scope="module")
def night(tmp_path_factory):
    sys.path.insert(0, str(BENCH))
    import night as generator
    out = tmp_path_factory.mktemp("night")
    generator.make_night(out, frames=4, seed=3, log=lambda _: None)
    return out, generator


def frames_of(folder):
    import rawrgb
    return numpy.stack([rawrgb.read_mosaic(p) for p in sorted(folder.glob("*.raw"))])


@pytest.mark.night
def test_the_night_plants_its_dead_and_hot_sites(night):
    out, generator = night
    dy, dx = generator.read_sites(out / "dead.txt")
    hy, hx = generator.read_sites(out / "hot.txt")
    assert len(dy) == 100 and len(hy) == 300
    frames = {kind: frames_of(out / kind) for kind in generator.KINDS}
    for kind, f in frames.items():
        assert f.shape == (4, generator.HEIGHT, generator.WIDTH), kind
        assert numpy.all(f[:, dy, dx] == 0), kind  # dead in every frame of every kind
        assert (f == 0).sum() == 4 * 100, kind  # and nothing else reads 0
    truth = numpy.load(out / "truth.npy")
    assert truth.shape == (generator.HEIGHT, generator.WIDTH, 3)
    # The reference's defect map finds every planted site, and few others.
    result = ref.pipeline(*(frames[kind].astype(numpy.int64) << 6 for kind in ("bias", "darks", "flats")),
                          frames["lights"])
    defects = result["defects"]
    assert defects[hy, hx].all() and defects[dy, dx].all()
    # Few others: the darks' shot noise at this gain (an electron is 3.3
    # readings) lifts a few dozen of the 8.3 million sites above 5 sigma over
    # four frames.
    assert defects.sum() <= 400 + 50
    # Darks show the hot sites, the flats the vignetting and the response.
    assert numpy.median(frames["darks"][:, hy, hx]) > 100 + numpy.median(frames["darks"])
    pos = ref.positions((generator.HEIGHT, generator.WIDTH))
    centre = (slice(1142, 1342), slice(1572, 1772))
    g = numpy.median(frames["flats"][0][centre][pos[centre] == 1])
    r = numpy.median(frames["flats"][0][centre][pos[centre] == 0])
    assert 0.75 < (r - 64) / (g - 64) < 0.85
    corner = numpy.median(frames["flats"][0][:40, :40][pos[:40, :40] == 1])
    assert 0.5 < (corner - 64) / (g - 64) < 0.62
    # The calibrated stack is the truth, at its level, with the noise the
    # physics expects: away from the photographs' edges and the planted sites.
    colour = ref.colours(defects.shape)
    want = numpy.choose(colour, [truth[..., 0], truth[..., 1], truth[..., 2]]).astype(numpy.float64)
    got = result["repaired"].astype(numpy.float64)
    inner = numpy.zeros(defects.shape, bool)
    inner[8:-8, 8:-8] = True
    inner &= ~defects
    for c in range(3):  # each colour at the truth's level (the trails of two lights of four lift it a little)
        g, w = got[inner & (colour == c)], want[inner & (colour == c)]
        assert abs((g * w).sum() / (w * w).sum() - 1) < 0.005, c
    z = (got - want)[inner] / generator.noise_sd(json.loads((out / "truth.json").read_text()))[inner]
    assert 0.6 < numpy.median(numpy.abs(z)) < 0.75  # a normal's is 0.674


@pytest.mark.night
def test_the_same_seed_writes_the_same_night(night, tmp_path):
    out, generator = night
    generator.make_night(tmp_path, frames=4, seed=3, log=lambda _: None)
    for kind in generator.KINDS:
        assert (tmp_path / kind / "003.raw").read_bytes() == (out / kind / "003.raw").read_bytes()
    assert (tmp_path / "truth.json").read_text() == (out / "truth.json").read_text()
