"""A calibrated conversion from the outside: rawrgb-export's --bias, --dark,
--flat and --defects (masters written with astropy, bottom-up as FITS has
them), the Python module's rawrgb.Calibration, and the calibrated, repaired
mosaic to the bit against a NumPy reference written from docs/calibration.md:
the independent one of tests/calibration_reference.py where it is there, and
the small one here in any case (it also has the dark given with the bias it
was made without, which that one leaves out). The same bytes at 1, 2 and 7
threads and on both kernel tables; the refusals as one line; the batch form's
summary and its reports.

RAWRGB_BUILD names the build folder; PYTHONPATH its python folder."""
import filecmp
import os
import pathlib
import re
import subprocess
import sys

import numpy
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import readout  # noqa: E402

astropy_fits = pytest.importorskip("astropy.io.fits", reason="apt-get install python3-astropy")
import rawrgb  # noqa: E402

try:
    import calibration_reference as reference  # noqa: E402
except ImportError:
    reference = None

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"
H, W = readout.HEIGHT, readout.WIDTH


def export(*args, kernels=None):
    env = dict(os.environ)
    env.pop("RAWRGB_KERNELS", None)
    if kernels is not None:
        env["RAWRGB_KERNELS"] = kernels
    return subprocess.run([EXPORT, *map(str, args)], capture_output=True, env=env, text=True)


# ---- The small reference, from docs/calibration.md ----

def half_away(v):
    return numpy.sign(v) * numpy.floor(numpy.abs(v) + 0.5)


def own_tables(bias=None, dark=None, flat=None):
    """o and g of every site: o = round(16 (D + B)) with both, round(16 D),
    round(16 B) or 0; g = round(65536 / max(F, 1/8)) or 65536."""
    subtracted = numpy.zeros((H, W))
    if dark is not None:
        subtracted = dark.astype(numpy.float64) + (bias.astype(numpy.float64) if bias is not None else 0.0)
    elif bias is not None:
        subtracted = bias.astype(numpy.float64)
    o = half_away(16.0 * subtracted).astype(numpy.int64)
    g = numpy.full((H, W), 65536, numpy.int64)
    if flat is not None:
        g = half_away(65536.0 / numpy.maximum(flat.astype(numpy.float64), 0.125)).astype(numpy.int64)
    return o, g


def own_calibrated(readings, o, g, defect_sites):
    """The calibrated mosaic before the repair: dead readings 0, others the
    rule, clamped to 1 ... 65535; defects outside the margins set to 0."""
    v = readings.astype(numpy.int64) * 64
    t = numpy.clip(((16 * v - o) * g + (1 << 19)) >> 20, 1, 65535)
    t[readings == 0] = 0
    cleared = 0
    for x, y in set(map(tuple, defect_sites)):
        if 2 <= x < W - 2 and t[y, x] != 0:
            t[y, x] = 0
            cleared += 1
    return t, cleared


def own_repair(mosaic):
    """The row rule: each 0 in columns 2 to 3341, left to right, the mean
    (rounded down) of the samples two columns either side."""
    s = mosaic.copy()
    for x in range(2, W - 2):
        rows = s[:, x] == 0
        s[rows, x] = (s[rows, x - 2] + s[rows, x + 2]) >> 1
    return s


# ---- The night: a light, masters, a defect list ----

class Night:
    def __init__(self, folder):
        rng = numpy.random.default_rng(7)
        self.readings = rng.integers(1, 1024, (H, W), dtype=numpy.uint16)
        self.readings[rng.random((H, W)) < 0.02] = 0
        self.light = folder / "light.raw"
        self.light.write_bytes(readout.pack(self.readings))
        other = rng.integers(1, 1024, (H, W), dtype=numpy.uint16)
        self.second = folder / "second.raw"
        self.second.write_bytes(readout.pack(other))
        # Sixteenths and halves of them (ties of 16 x), negative darks,
        # flats below 1/8.
        self.bias = (3800 + rng.integers(0, 640, (H, W)) / 32).astype(numpy.float32)
        self.dark = ((rng.integers(0, 4000, (H, W)) - 500) / 32).astype(numpy.float32)
        self.flat = (0.5 + rng.integers(0, 10000, (H, W)) / 8000).astype(numpy.float32)
        self.flat[rng.random((H, W)) < 0.005] = 0.05
        xs = numpy.concatenate([rng.integers(0, W, 3000), [0, 1, 2, 3, W - 4, W - 3, W - 2, W - 1]])
        ys = numpy.concatenate([rng.integers(0, H, 3000), [5] * 8])
        dead = numpy.argwhere(self.readings == 0)[:50]
        self.sites = numpy.concatenate([numpy.stack([xs, ys], 1), dead[:, ::-1], [[10, 10], [10, 10]]])
        self.defects = folder / "defects.txt"
        lines = ["# x y, some with dcraw's third column"]
        lines += [f"{x} {y}" if i % 3 else f"{x} {y} 1700000000" for i, (x, y) in enumerate(self.sites)]
        self.defects.write_text("\n".join(lines) + "\n\n")
        self.files = {}
        for name, data, kind, extra in [("bias", self.bias, "Master Bias", {}),
                                        ("dark", self.dark, "Master Dark", {"BIASSUB": False}),
                                        ("dark_biassub", self.dark, "Master Dark", {"BIASSUB": True}),
                                        ("flat", self.flat, "Master Flat", {"BIASSUB": True})]:
            self.files[name] = write_master(folder / f"{name}.fits", data, kind, extra)

    def defect_map(self):
        d = numpy.zeros((H, W), bool)
        d[self.sites[:, 1], self.sites[:, 0]] = True
        return d


def write_master(path, data, kind, extra, roworder="BOTTOM-UP"):
    header = astropy_fits.Header()
    header["IMAGETYP"] = kind
    header["ROWORDER"] = roworder
    for key, value in extra.items():
        header[key] = value
    rows = data[::-1] if roworder == "BOTTOM-UP" else data
    astropy_fits.PrimaryHDU(numpy.ascontiguousarray(rows), header).writeto(path, overwrite=True)
    return path


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    return Night(tmp_path_factory.mktemp("night"))


# The masters each case gives, by the names of Night's files; the dark made
# with the bias taken out comes with that bias.
CASES = {
    "dark, flat, defects": ("dark", "flat", True),
    "bias": ("bias", None, False),
    "flat": (None, "flat", False),
    "defects alone": (None, None, True),
    "bias-subtracted dark with its bias, flat, defects": ("dark_biassub+bias", "flat", True),
}


def arrays(night, case):
    subtract, flat, defects = CASES[case]
    bias = night.bias if subtract in ("bias", "dark_biassub+bias") else None
    dark = night.dark if subtract in ("dark", "dark_biassub+bias") else None
    return bias, dark, night.flat if flat else None, night.sites if defects else None


def options(night, case):
    subtract, flat, defects = CASES[case]
    args = []
    if subtract == "bias":
        args += ["--bias", night.files["bias"]]
    elif subtract == "dark":
        args += ["--dark", night.files["dark"]]
    elif subtract == "dark_biassub+bias":
        args += ["--bias", night.files["bias"], "--dark", night.files["dark_biassub"]]
    if flat:
        args += ["--flat", night.files["flat"]]
    if defects:
        args += ["--defects", night.defects]
    return args


@pytest.mark.parametrize("case", CASES)
def test_the_calibrated_mosaic_is_the_references(night, case):
    bias, dark, flat, sites = arrays(night, case)
    cal = rawrgb.Calibration(bias=bias, dark=dark, flat=flat, defects=sites)
    before = rawrgb.read_mosaic(night.light, calibration=cal)
    after = rawrgb.read_mosaic(night.light, repaired=True, calibration=cal)
    o, g = own_tables(bias, dark, flat)
    want, cleared = own_calibrated(night.readings, o, g, sites if sites is not None else [])
    assert numpy.array_equal(before, want)
    assert numpy.array_equal(after, own_repair(want))
    _, report = rawrgb.read(night.light, calibration=cal)
    assert report.defects.total == cleared
    assert tuple(report) == tuple(rawrgb.read(night.light)[1]), "the dead samples are the readout's"
    if sites is not None:
        assert cleared > 2500
    if reference is not None and case != "bias-subtracted dark with its bias, flat, defects":
        tabs = reference.tables(dark=dark, bias=bias, flat=flat,
                                defects=night.defect_map() if sites is not None else None, shape=(H, W))
        calibrated, counts = reference.calibrate(night.readings, tabs)
        assert numpy.array_equal(before, calibrated)
        repaired, _ = reference.repair(calibrated)
        assert numpy.array_equal(after, repaired)
        assert counts["defects"] == report.defects.total
        assert (counts["red"], counts["green"], counts["blue"]) == tuple(report)[:3]


@pytest.mark.parametrize("case", ["dark, flat, defects", "bias-subtracted dark with its bias, flat, defects"])
def test_the_export_tool_calibrates_as_the_module(night, tmp_path, case):
    out = tmp_path / "light.npy"
    done = export(*options(night, case), night.light, out)
    assert done.returncode == 0, done.stderr
    image = numpy.load(out)
    bias, dark, flat, sites = arrays(night, case)
    cal = rawrgb.Calibration(bias=bias, dark=dark, flat=flat, defects=sites)
    want, report = rawrgb.read(night.light, calibration=cal)
    assert numpy.array_equal(image, want)
    # Bilinear keeps each site's own channel: the calibrated, repaired mosaic.
    mosaic = rawrgb.read_mosaic(night.light, repaired=True, calibration=cal)
    own = numpy.take_along_axis(image, numpy.tile(rawrgb.CFA, (H // 2, W // 2))[..., None].astype(numpy.intp),
                                axis=2)[..., 0]
    assert numpy.array_equal(own, mosaic)
    d = report.defects
    assert f"{d.total} defect sites repaired (R {d.red}, G {d.green}, B {d.blue})" in done.stderr
    assert d.total > 2500


@pytest.mark.parametrize("kernels", [None, "plain"])
@pytest.mark.parametrize("method", ["bilinear", "ri"])
def test_the_same_bytes_at_any_threads_and_on_both_tables(night, tmp_path, method, kernels):
    args = [*options(night, "dark, flat, defects"), "--demosaic", method]
    one = tmp_path / "one.npy"
    assert export(*args, "--threads", 1, night.light, one).returncode == 0
    for threads in (1, 2, 7):
        out = tmp_path / "out.npy"
        done = export(*args, "--threads", threads, night.light, out, kernels=kernels)
        assert done.returncode == 0, done.stderr
        assert filecmp.cmp(one, out, shallow=False), f"{method}, {threads} threads, {kernels}: other bytes"


def test_a_top_down_master_is_read_as_such(night, tmp_path):
    top_down = write_master(tmp_path / "dark.fits", night.dark, "Master Dark", {}, roworder="TOP-DOWN")
    a, b = tmp_path / "a.npy", tmp_path / "b.npy"
    assert export("--dark", top_down, night.light, a).returncode == 0
    assert export("--dark", night.files["dark"], night.light, b).returncode == 0
    assert filecmp.cmp(a, b, shallow=False)
    # And the flip matters: the dark upside down is another image.
    flipped = write_master(tmp_path / "flipped.fits", night.dark, "Master Dark", {}, roworder="TOP-DOWN")
    astropy_fits.writeto(flipped, numpy.ascontiguousarray(night.dark[::-1]),
                         astropy_fits.getheader(flipped), overwrite=True)
    c = tmp_path / "c.npy"
    assert export("--dark", flipped, night.light, c).returncode == 0
    assert not filecmp.cmp(a, c, shallow=False)


# Masters of other layouts than the plain float32 primary image: the export
# tool reads a plain one straight from its bytes and any other through
# cfitsio; each is the same values, so the same calibrated bytes.
def master_layouts(night, folder):
    rows = numpy.ascontiguousarray(night.dark[::-1])

    def header():
        h = astropy_fits.Header()
        h["IMAGETYP"] = "Master Dark"
        return h

    extension = folder / "extension.fits"
    astropy_fits.HDUList([astropy_fits.PrimaryHDU(), astropy_fits.ImageHDU(rows, header())]).writeto(extension)
    double = folder / "double.fits"
    astropy_fits.PrimaryHDU(rows.astype(numpy.float64), header()).writeto(double)
    scaled = folder / "scaled.fits"
    hdu = astropy_fits.PrimaryHDU(rows.copy(), header())
    hdu.scale("int16", bscale=1 / 32, bzero=0)  # the dark is in 32nds
    hdu.writeto(scaled)
    compressed = folder / "compressed.fits"
    astropy_fits.HDUList([astropy_fits.PrimaryHDU(), astropy_fits.CompImageHDU(
        rows, header(), compression_type="GZIP_1", quantize_level=0.0)]).writeto(compressed)
    return [("float32 in an extension", extension), ("float64", double), ("int16 with BSCALE", scaled),
            ("tile-compressed float32", compressed)]


def test_a_master_of_any_layout_is_read_as_its_values(night, tmp_path):
    plain = tmp_path / "plain.npy"
    assert export("--dark", night.files["dark"], night.light, plain).returncode == 0
    for what, master in master_layouts(night, tmp_path):
        assert numpy.array_equal(astropy_fits.getdata(master, ext=1 if "extension" in what or "compressed" in what
                                                      else 0), night.dark[::-1]), what
        out = tmp_path / "out.npy"
        done = export("--dark", master, night.light, out)
        assert done.returncode == 0, f"{what}: {done.stderr}"
        assert filecmp.cmp(plain, out, shallow=False), f"{what}: other bytes"


def test_a_calibrated_fits_names_its_defect_repairs(night, tmp_path):
    out = tmp_path / "light.fits"
    done = export(*options(night, "dark, flat, defects"), night.light, out)
    assert done.returncode == 0, done.stderr
    header = astropy_fits.getheader(out)
    cal = rawrgb.Calibration(dark=night.dark, flat=night.flat, defects=night.sites)
    report = rawrgb.read(night.light, calibration=cal)[1]
    d = report.defects
    assert (header["DEFECTS"], header["DEFECT_R"], header["DEFECT_G"], header["DEFECT_B"]) == (d.total, d.red, d.green, d.blue)
    assert header["REMAPPED"] == report.total


def test_a_calibrated_fits_names_the_gains_it_applied(night, tmp_path):
    # The grey world of the calibrated mosaic: the gains in the header give
    # the image that white_balance="auto" gives, calibrated.
    out = tmp_path / "light.fits"
    done = export(*options(night, "dark, flat, defects"), "--white-balance", "auto", night.light, out)
    assert done.returncode == 0, done.stderr
    header = astropy_fits.getheader(out)
    gains = [header["WBGAIN_R"], header["WBGAIN_G"], header["WBGAIN_B"]]
    cal = rawrgb.Calibration(dark=night.dark, flat=night.flat, defects=night.sites)
    auto = rawrgb.read(night.light, calibration=cal, white_balance="auto")[0]
    assert numpy.array_equal(auto, rawrgb.read(night.light, calibration=cal, white_balance=gains)[0])
    plain = tmp_path / "plain.fits"
    assert export("--white-balance", "auto", night.light, plain).returncode == 0
    assert astropy_fits.getheader(plain)["WBGAIN_R"] != gains[0], "the readout's own gains, not the calibrated"


def test_the_batch_form_shares_one_calibration(night, tmp_path):
    folder = tmp_path / "out"
    args = options(night, "dark, flat, defects")
    done = export(*args, "--format", "rgb", "-o", folder, night.light, night.second)
    assert done.returncode == 0, done.stderr
    total = 0
    for light in (night.light, night.second):
        one = tmp_path / f"{light.stem}.rgb"
        alone = export(*args, light, one)
        assert alone.returncode == 0, alone.stderr
        assert filecmp.cmp(one, folder / f"{light.stem}.rgb", shallow=False)
        # The report beside it stays the four lines of the dead samples.
        plain = export(light, tmp_path / "plain.rgb")
        assert (folder / f"{light.stem}.txt").read_text() == plain.stdout
        assert alone.stdout == plain.stdout
        total += int(re.search(r"(\d+) defect sites repaired", alone.stderr).group(1))
    summary = done.stderr.strip().splitlines()[-1]
    assert "2 converted" in summary and f"{total} defect sites repaired" in summary


def refusals(night, folder):
    """(what, arguments, the words its line must have)."""
    wrong_shape = folder / "small.fits"
    astropy_fits.writeto(wrong_shape, numpy.zeros((100, 200), numpy.float32), overwrite=True)
    nan = night.dark.copy()
    nan[100, 100] = numpy.nan
    nan_dark = write_master(folder / "nan.fits", nan, "Master Dark", {})
    short = folder / "short.fits"
    whole = night.files["dark"].read_bytes()
    short.write_bytes(whole[:len(whole) // 2])
    bad_line = folder / "bad.txt"
    bad_line.write_text("1 2\n# fine\n3 four\n")
    outside = folder / "outside.txt"
    outside.write_text("3344 0\n")
    return [
        ("a master of another shape", ["--dark", wrong_shape], "200 x 100"),
        ("a flat given as the dark", ["--dark", night.files["flat"]], "Master Flat"),
        ("a dark given as the bias", ["--bias", night.files["dark"]], "Master Dark"),
        ("a bias-subtracted dark without its bias", ["--dark", night.files["dark_biassub"]], "BIASSUB"),
        ("a dark with its bias in it, with --bias", ["--bias", night.files["bias"], "--dark", night.files["dark"]],
         "without --bias"),
        ("a master that is no number", ["--dark", nan_dark], "finite"),
        ("a master cut short", ["--dark", short], "can't read the master"),
        ("a missing master", ["--flat", folder / "none.fits"], "none.fits"),
        ("a bad line of the defect list", ["--defects", bad_line], "line 3"),
        ("a site outside the sensor", ["--defects", outside], "line 1"),
        ("a DNG", ["--dark", night.files["dark"], "--format", "dng"], "DNG"),
    ]


def test_what_can_not_be_calibrated_is_refused_in_one_line(night, tmp_path):
    for what, args, words in refusals(night, tmp_path):
        out = tmp_path / "out.tif"
        done = export(*args, night.light, out)
        assert done.returncode == 1, what
        lines = done.stderr.strip().splitlines()
        assert len(lines) == 1 and words in lines[0], f"{what}: {done.stderr}"
        assert not out.exists(), what
    # In the batch form, a usage error: status 2, nothing written.
    folder = tmp_path / "batch"
    done = export("--dark", night.files["dark_biassub"], "--format", "tiff", "-o", folder, night.light)
    assert done.returncode == 2 and "BIASSUB" in done.stderr
    assert not folder.exists() or not any(folder.iterdir())


def test_an_image_is_not_calibrated(night, tmp_path):
    image = tmp_path / "light.rgb"
    assert export(night.light, image).returncode == 0
    done = export("--dark", night.files["dark"], image, tmp_path / "out.tif")
    assert done.returncode == 1 and "need a raw readout" in done.stderr


def test_a_dask_stack_is_each_files_calibrated_image(night):
    pytest.importorskip("dask")
    import rawrgb.dask
    cal = rawrgb.Calibration(dark=night.dark, flat=night.flat, defects=night.sites)
    frames = rawrgb.dask.stack([night.light, night.second], calibration=cal, demosaic="directional")
    computed = frames.compute(scheduler="threads")
    for i, light in enumerate((night.light, night.second)):
        assert numpy.array_equal(computed[i], rawrgb.read(light, calibration=cal, demosaic="directional")[0])
    mosaics = rawrgb.dask.stack([night.light], mosaic=True, repaired=True, calibration=cal).compute(scheduler="sync")
    assert numpy.array_equal(mosaics[0], rawrgb.read_mosaic(night.light, repaired=True, calibration=cal))


def test_the_module_reads_the_tools_files(night, tmp_path):
    # Paths: the masters read as the export tool reads them, to the same image.
    cal = rawrgb.Calibration(dark=night.files["dark"], flat=night.files["flat"], defects=night.defects)
    out = tmp_path / "light.npy"
    assert export(*options(night, "dark, flat, defects"), night.light, out).returncode == 0
    assert numpy.array_equal(rawrgb.read(night.light, calibration=cal)[0], numpy.load(out))
    both = rawrgb.Calibration(bias=night.files["bias"], dark=night.files["dark_biassub"])
    arrays = rawrgb.Calibration(bias=night.bias, dark=night.dark)
    assert numpy.array_equal(rawrgb.read_mosaic(night.light, calibration=both),
                             rawrgb.read_mosaic(night.light, calibration=arrays))
    for what, kw, words in [("a dark as the flat", {"flat": night.files["dark"]}, "Master Dark"),
                            ("a bias-subtracted dark alone", {"dark": night.files["dark_biassub"]}, "BIASSUB"),
                            ("a dark with its bias, and a bias", {"dark": night.files["dark"], "bias": night.bias},
                             "without the bias")]:
        with pytest.raises(rawrgb.ArgumentError, match=words):
            rawrgb.Calibration(**kw)
    bad = tmp_path / "bad.txt"
    bad.write_text("1 2\nthree 4\n")
    with pytest.raises(rawrgb.ArgumentError, match="line 2"):
        rawrgb.Calibration(defects=bad)


def test_the_module_refuses_what_it_can_not_take(night):
    with pytest.raises(rawrgb.ArgumentError, match="shape"):
        rawrgb.Calibration(dark=night.dark[:10])
    nan = night.flat.copy()
    nan[0, 0] = numpy.inf
    with pytest.raises(rawrgb.ArgumentError, match="finite"):
        rawrgb.Calibration(flat=nan)
    with pytest.raises(rawrgb.ArgumentError, match="within the sensor"):
        rawrgb.Calibration(defects=[(3344, 0)])
    with pytest.raises(rawrgb.ArgumentTypeError):
        rawrgb.read(night.light, calibration="dark.fits")
    with pytest.raises(rawrgb.ArgumentError, match="bits=16"):
        rawrgb.read_mosaic(night.light, bits=10, calibration=rawrgb.Calibration(defects=[(5, 5)]))
