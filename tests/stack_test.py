"""rawrgb-stack: masters and the defect map to the bit against the NumPy
reference written from the docs (tests/calibration_reference.py), the same
bytes at any number of threads, refusals of bad frames and wrong masters,
the memory bound, and our FITS read back by astropy and fitsverify. The
library's stack (rawrgb_stack_files, through Python's rawrgb.stack, whose
tests' names hold `library`) against the reference and the tool's mosaic.

The frames are real-size readouts made here, four of each kind: noise around
a level, cosmic-ray hits (one frame's reading far off), hot and dead sites,
vignetting and dust on the flats. Tests whose names hold `reference` need the
reference; CTest runs them apart."""
import ctypes
import os
import re
import shutil
import subprocess
import sys

import numpy
import pytest
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readout  # noqa: E402

TOOL = os.environ.get("RAWRGB_STACK", os.path.join(os.path.dirname(__file__), "..", "build", "rawrgb-stack"))
H, W = readout.HEIGHT, readout.WIDTH
FRAMES = 4


def reference():
    import calibration_reference
    return calibration_reference


def module():
    return pytest.importorskip("rawrgb", reason="the Python module is not built (RAWRGB_PYTHON)")


def run(*args, check=True):
    result = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"rawrgb-stack {' '.join(map(str, args))}: {result.returncode}: {result.stderr}")
    return result


def read_master(path):
    """The master's values top-down, as float32, with its header; the
    checksums verified by astropy."""
    with fits.open(path, checksum=True) as h:
        hdu = h[0]
        assert hdu.verify_checksum() == 1 and hdu.verify_datasum() == 1
        assert hdu.header["ROWORDER"] == "BOTTOM-UP"
        return numpy.asarray(hdu.data[::-1], numpy.float32), hdu.header


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """Four frames of each kind, as readings (N x H x W) and as files."""
    root = tmp_path_factory.mktemp("night")
    rng = numpy.random.default_rng(7)
    y, x = numpy.mgrid[0:H, 0:W]
    hot = rng.choice(H * W, 300, replace=False)
    dead = rng.choice(H * W, 100, replace=False)
    radius = ((y - H / 2) ** 2 + (x - W / 2) ** 2) / ((H / 2) ** 2 + (W / 2) ** 2)
    vignetting = 1 - 0.45 * radius
    dust = ((y - 700) ** 2 + (x - 900) ** 2) < 30 ** 2
    gain = numpy.array([[0.8, 1.0], [1.0, 0.6]])[y % 2, x % 2]
    kinds = {
        "bias": lambda: rng.normal(40, 3, (H, W)),
        "dark": lambda: rng.normal(46, 4, (H, W)),
        "flat": lambda: rng.normal(40 + 700 * vignetting * gain * numpy.where(dust, 0.3, 1), 12),
        "light": lambda: rng.normal(46 + (60 + 300 * ((x // 97 + y // 89) % 3)) * vignetting * gain, 6),
    }
    made = {}
    for kind, draw in kinds.items():
        folder = root / kind
        folder.mkdir()
        frames = []
        for i in range(FRAMES):
            r = draw().round()
            if kind in ("dark", "light"):
                r.flat[hot] = 600 + 50 * i
            if kind == "light":
                r.flat[rng.integers(0, H * W, 2000)] = 0  # a reading lost here and there
            r.flat[rng.integers(0, H * W, 3000)] = 1023  # cosmic-ray hits
            r = r.clip(1, 1023).astype(numpy.uint16)
            r.flat[dead] = 0
            (folder / f"{kind}{i}.raw").write_bytes(readout.pack(r))
            frames.append(r)
        made[kind] = (numpy.stack(frames).astype(numpy.int64) * 64, folder)
    made["root"] = root
    return made


@pytest.fixture(scope="module")
def bias_master(night):
    out = night["root"] / "bias.fits"
    run("--master", "bias", "-o", out, night["bias"][1])
    return out


@pytest.fixture(scope="module")
def dark_master(night, bias_master):
    out = night["root"] / "dark.fits"
    run("--master", "dark", "--bias", bias_master, "-o", out, night["dark"][1])
    return out


@pytest.fixture(scope="module")
def flat_master(night, bias_master):
    out = night["root"] / "flat.fits"
    run("--master", "flat", "--bias", bias_master, "-o", out, night["flat"][1])
    return out


# kind, options, what the reference makes of the frames (ref, frames, bias values, dark values)
MASTERS = [
    ("bias", [], lambda r, f, b, d: r.master_bias(f)),
    ("bias", ["--method", "median"], lambda r, f, b, d: r.master_bias(f, "median")),
    ("bias", ["--method", "mean"], lambda r, f, b, d: r.master_bias(f, "mean")),
    ("bias", ["--method", "sigma", "--reject", "1.5,2"], lambda r, f, b, d: r.master_bias(f, "sigma", (1.5, 2))),
    ("dark", ["--bias", "B"], lambda r, f, b, d: r.master_dark(f, b)),
    ("dark", ["--method", "winsorized", "--reject", "1,1.25"], lambda r, f, b, d: r.master_dark(f, None, "winsorized", (1, 1.25))),
    ("flat", ["--bias", "B"], lambda r, f, b, d: r.master_flat(f, b)),
    ("flat", ["--bias", "B", "--normalise", "whole", "--method", "sigma"],
     lambda r, f, b, d: r.master_flat(f, b, "whole", "sigma")),
    ("flat", ["--dark", "D"], lambda r, f, b, d: r.master_flat(f, d)),
]


@pytest.mark.parametrize("kind,options,want", MASTERS, ids=[f"{k}-{' '.join(o)}" for k, o, _ in MASTERS])
def test_master_matches_reference(night, bias_master, tmp_path, kind, options, want):
    ref = reference()
    undark = tmp_path / "undark.fits"  # a dark holding its bias: a flat-dark
    if "D" in options:
        run("--master", "dark", "-o", undark, night["dark"][1])
    args = [str(bias_master) if o == "B" else str(undark) if o == "D" else o for o in options]
    out = tmp_path / "master.fits"
    run("--master", kind, *args, "-o", out, night[kind][1])
    got, header = read_master(out)
    bias = read_master(bias_master)[0]
    dark = read_master(undark)[0] if "D" in options else None
    expected = want(ref, night[kind][0], bias, dark)
    assert expected.dtype == numpy.float32
    bad = numpy.argwhere(got.view(numpy.uint32) != expected.view(numpy.uint32))
    assert bad.size == 0, f"{len(bad)} sites differ, first {bad[:3].tolist()}: {got[tuple(bad[0])]} {expected[tuple(bad[0])]}"
    assert header["IMAGETYP"] == {"bias": "Master Bias", "dark": "Master Dark", "flat": "Master Flat"}[kind]
    assert header["NCOMBINE"] == FRAMES and header["BAYERPAT"] == "RGGB"
    method = options[options.index("--method") + 1] if "--method" in options else "winsorized"
    assert header["STACKMTH"] == method
    if method in ("sigma", "winsorized"):
        kappas = options[options.index("--reject") + 1] if "--reject" in options else "3,3"
        assert [header["REJLOW"], header["REJHIGH"]] == [float(k) for k in kappas.split(",")]
    else:
        assert "REJLOW" not in header
    if kind != "bias":
        assert header["BIASSUB"] == ("B" in options)
    if kind == "flat":
        assert header["DARKSUB"] == ("D" in options)
        assert header["FLATNORM"] == ("whole" if "whole" in options else "channel")
    assert "DATE" not in header


def test_defect_map_matches_reference(night, bias_master, tmp_path):
    ref = reference()
    undark = tmp_path / "undark.fits"
    run("--master", "dark", "-o", undark, night["dark"][1])
    flat = tmp_path / "flat.fits"
    run("--master", "flat", "--bias", bias_master, "-o", flat, night["flat"][1])
    listed = tmp_path / "user.txt"
    listed.write_text("# from the camera's maker\n10 20\n\n  3343 2483 1700000000  # with a time\n0 0\r\n10 20\n")
    d, b, f = read_master(undark)[0], read_master(bias_master)[0], read_master(flat)[0]
    for options, hot_dark, k, c in [
        (["--dark", undark, "--bias", bias_master], (d.astype(float) - b.astype(float)).astype(numpy.float32), 5, 0.5),
        (["--dark", undark, "--hot", "3.5", "--cold", "0.8"], d, 3.5, 0.8),
    ]:
        out = tmp_path / "defects.txt"
        run("--defects", "--flat", flat, "--list", listed, *options, "-o", out)
        want = ref.defect_list(ref.defect_map(hot_dark, f, k, c, listed.read_text()))
        assert out.read_text() == want
        sites = {tuple(map(int, line.split())) for line in want.splitlines()}
        assert {(10, 20), (3343, 2483), (0, 0)} <= sites and len(sites) > 400


@pytest.mark.parametrize("text,line", [
    ("1 2\n1 2 3 4\n", 2),
    ("# x y\nleft right\n", 2),
    ("\n\n3344 0\n", 3),
    ("0 2484\n", 1),
    ("1.5 2\n", 1),
])
def test_defect_list_refused_with_its_line(tmp_path, text, line):
    listed = tmp_path / "user.txt"
    listed.write_text(text)
    out = tmp_path / "defects.txt"
    result = run("--defects", "--list", listed, "-o", out, check=False)
    assert result.returncode == 2 and f"line {line}:" in result.stderr and len(result.stderr.splitlines()) == 1
    assert not out.exists()


@pytest.mark.parametrize("kind,extra", [("dark", []), ("flat", ["--normalise", "whole"]), ("bias", ["--method", "sigma"])])
def test_same_bytes_at_any_thread_count(night, bias_master, tmp_path, kind, extra):
    outs = []
    for threads in (1, 2, 7):
        out = tmp_path / f"{threads}.fits"
        options = ["--bias", bias_master] if kind != "bias" else []
        run("--master", kind, *options, *extra, "--threads", threads, "-o", out, night[kind][1])
        outs.append(out.read_bytes())
    assert outs[0] == outs[1] == outs[2]


@pytest.mark.parametrize("bad,status", [
    (lambda p: p.write_bytes(b"\0" * (readout.HEIGHT * 4180 - 1)), "RAWRGB_WRONG_LENGTH"),
    (lambda p: p.write_bytes(b"\0" * (readout.HEIGHT * 4180 + 10)), "RAWRGB_WRONG_LENGTH"),
    (lambda p: None, "RAWRGB_INPUT_NOT_OPENED"),
    (lambda p: os.mkfifo(p), "RAWRGB_WRONG_LENGTH"),
])
def test_bad_frame_is_named_and_nothing_written(night, tmp_path, bad, status):
    frames = sorted(night["bias"][1].iterdir())
    broken = tmp_path / "broken.raw"
    bad(broken)
    out = tmp_path / "bias.fits"
    out.write_bytes(b"kept")
    result = run("--master", "bias", "-o", out, frames[0], broken, frames[1], check=False)
    assert result.returncode == 1
    assert str(broken) in result.stderr and status in result.stderr and len(result.stderr.splitlines()) == 1
    assert out.read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == sorted(["bias.fits"] + (["broken.raw"] if os.path.lexists(broken) else []))


@pytest.mark.parametrize("bad,status", [
    (lambda p: p.write_bytes(b"\0" * (readout.HEIGHT * 4180 - 1)), "RAWRGB_WRONG_LENGTH"),
    (lambda p: None, "RAWRGB_INPUT_NOT_OPENED"),
    (lambda p: os.mkfifo(p), "RAWRGB_WRONG_LENGTH"),
    (lambda p: p.mkdir(), "RAWRGB_INPUT_NOT_OPENED"),
])
def test_library_names_a_bad_frame(night, tmp_path, bad, status):
    """The library's stack refuses the frame the tool refuses, with its
    status, the exception of its kind and the frame's path."""
    rawrgb = module()
    frames = sorted(night["light"][1].iterdir())
    broken = tmp_path / "broken.raw"
    bad(broken)
    with pytest.raises(rawrgb.Error) as caught:
        rawrgb.stack([frames[0], frames[1], broken, frames[2]])
    assert caught.value.status == rawrgb._STATUS_NAMED[status].number
    assert isinstance(caught.value, rawrgb.LengthError if status == "RAWRGB_WRONG_LENGTH" else rawrgb.FileError)
    assert str(broken) in str(caught.value)


def test_wrong_masters_are_refused_in_one_line(night, bias_master, dark_master, flat_master, tmp_path):
    small = tmp_path / "small.fits"
    hdu = fits.PrimaryHDU(numpy.zeros((10, 12), numpy.float32))
    hdu.header["IMAGETYP"] = "Master Bias"
    hdu.writeto(small)
    text = tmp_path / "text.fits"
    text.write_text("no FITS at all\n")
    darks = night["dark"][1]
    cases = [
        (["--master", "dark", "--bias", dark_master, darks], "Master Dark"),
        (["--master", "flat", "--bias", flat_master, night["flat"][1]], "Master Flat"),
        (["--master", "flat", "--dark", dark_master, night["flat"][1]], "BIASSUB"),
        (["--master", "dark", "--bias", small, darks], "3344 x 2484"),
        (["--master", "dark", "--bias", text, darks], "no FITS"),
        (["--master", "dark", "--bias", tmp_path / "none.fits", darks], "no such file"),
        (["--defects", "--dark", flat_master], "Master Flat"),
        (["--defects", "--flat", dark_master], "Master Dark"),
        (["--defects", "--dark", dark_master, "--bias", bias_master], "BIASSUB"),
        # A stack: a dark with the bias out needs it; one that holds it takes none.
        (["--dark", dark_master, "--format", "npy", night["light"][1]], "BIASSUB = T"),
        (["--dark", dark_master, "--bias", flat_master, "--format", "npy", night["light"][1]], "Master Flat"),
        (["--flat", dark_master, "--format", "npy", night["light"][1]], "Master Dark"),
        (["--bias", bias_master, "--method", "median", "--reject", "2,2", night["light"][1]], "--reject"),
        (["--master", "bias", "--normalise", "whole", night["bias"][1]], "--normalise"),
    ]
    for args, word in cases:
        out = tmp_path / "out"
        result = run(*args, "-o", out, check=False)
        assert result.returncode == 2, (args, result.stderr)
        assert word in result.stderr and len(result.stderr.splitlines()) == 1, (args, result.stderr)
        assert not out.exists()


@pytest.mark.parametrize("args,word", [
    (["--mosaic=1"], "--mosaic is a flag and takes no value"),
    (["--mosaic="], "--mosaic is a flag and takes no value"),
    (["--bias="], "--bias is given an empty value"),
    (["--bias", ""], "--bias is given an empty value"),
    (["-0x"], "-x is no option"),
    (["--method", "mean", "--method", "median"], "--method"),
    (["--mosaic", "--mosaic"], "--mosaic is given more than once"),
    (["--threads", "010x"], "not a decimal count"),
    (["--threads", "0x4"], "not a decimal count"),
    (["--threads", " 4"], "not a decimal count"),
    (["--threads", "0"], "not in range 1 to 1024"),
    (["--threads", "99999999999999999999"], "not in range 1 to 1024"),
    (["--hot", "0x10", "--defects"], "--hot takes a number"),
    (["--hot", " 5", "--defects"], "--hot takes a number"),
    (["--reject", "3,inf"], "--reject takes a number"),
], ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_option_words_are_refused_in_one_line(tmp_path, args, word):
    """The option table's rules, before any frame is read: status 2, one
    line naming the option, nothing written."""
    out = tmp_path / "out.fits"
    result = run(*args, "-o", out, tmp_path / "frames", check=False)
    assert result.returncode == 2, (args, result.stderr)
    assert word in result.stderr and len(result.stderr.splitlines()) == 1, (args, result.stderr)
    assert not out.exists()


def test_output_that_is_an_input_is_refused(night, bias_master, tmp_path):
    frames = sorted(night["dark"][1].iterdir())
    before = frames[0].read_bytes()
    result = run("--master", "dark", "--bias", bias_master, "-o", frames[0], *frames, check=False)
    assert result.returncode == 2 and "input" in result.stderr
    copy = tmp_path / "bias.fits"
    shutil.copy(bias_master, copy)
    result = run("--master", "dark", "--bias", copy, "-o", copy, *frames, check=False)
    assert result.returncode == 2 and copy.read_bytes() == bias_master.read_bytes()
    assert frames[0].read_bytes() == before


def test_readers_take_our_masters(bias_master, dark_master, flat_master):
    if shutil.which("fitsverify") is None:
        pytest.fail("fitsverify is missing: apt-get install fitsverify")
    for path in (bias_master, dark_master, flat_master):
        out = subprocess.run(["fitsverify", str(path)], capture_output=True, text=True).stdout
        assert "0 warning(s) and 0 error(s)" in out, out
        values, header = read_master(path)
        assert values.shape == (H, W) and header["BITPIX"] == -32


def test_frames_from_a_list_and_folders_in_order(night, bias_master, tmp_path):
    frames = sorted(night["bias"][1].iterdir())
    listed = tmp_path / "list.txt"
    listed.write_text("".join(f"{p}\r\n" for p in frames[1:]))
    out = tmp_path / "b.fits"
    run("--master", "bias", "--files-from", listed, "-o", out, frames[0])
    assert out.read_bytes() == bias_master.read_bytes()


@pytest.mark.skipif(bool(os.environ.get("RAWRGB_SANITIZED")),
                    reason="a sanitizer build: its shadow memory and quarantine are no part of the bound")
@pytest.mark.parametrize("kind", ["flat", "stack"])
def test_memory_is_bounded_for_a_hundred_frames(night, bias_master, dark_master, tmp_path, kind):
    """Peak resident memory of 100 frames below the bound that --help
    states, measured on the child alone: a flat (the master that holds the
    most: its sums as doubles and the bias) and a stack through ri (the
    calibration's tables, the stacked mosaic, the method's rows)."""
    frames = sorted(night["flat" if kind == "flat" else "light"][1].iterdir())
    folder = tmp_path / "many"
    folder.mkdir()
    for i in range(100):
        os.link(frames[i % len(frames)], folder / f"f{i:03}.raw")
    out = tmp_path / ("flat.fits" if kind == "flat" else "stack.tiff")
    args = (["--master", "flat", "--bias", bias_master] if kind == "flat"
            else ["--bias", bias_master, "--dark", dark_master])
    probe = ("import resource, subprocess, sys\n"
             "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
             "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    result = subprocess.run([sys.executable, "-c", probe, TOOL, *map(str, args), "-o", str(out), str(folder)],
                            capture_output=True, text=True)
    status, peak_kib = map(int, result.stdout.split())
    assert status == 0, result.stderr
    if kind == "flat":
        assert fits.getheader(out)["NCOMBINE"] == 100
    else:
        assert out.stat().st_size > H * W * 6
    stated = int(re.search(r"at most (\d+) MiB whatever", run("--help").stdout).group(1))
    assert stated <= 256 and peak_kib < stated * 1024, peak_kib


def test_stack_matches_reference(night, bias_master, tmp_path):
    """The stacked, repaired mosaic of four lights calibrated by a dark that
    holds its bias, a flat and the defect map, against the reference's
    calibration, stack and repair; the same bytes at 1 and 7 threads."""
    ref = reference()
    undark, flat, defects = tmp_path / "undark.fits", tmp_path / "flat.fits", tmp_path / "defects.txt"
    run("--master", "dark", "-o", undark, night["dark"][1])
    run("--master", "flat", "--bias", bias_master, "-o", flat, night["flat"][1])
    run("--defects", "--dark", undark, "--bias", bias_master, "--flat", flat, "-o", defects)
    d, b, f = read_master(undark)[0], read_master(bias_master)[0], read_master(flat)[0]
    sites = ref.parse_defect_list(defects.read_text())
    defect_map = numpy.zeros((H, W), bool)
    for x, y in sites:
        defect_map[y, x] = True
    tabs = ref.tables(dark=d, flat=f, defects=defect_map)
    calibrated = numpy.stack([ref.calibrate(light // 64, tabs)[0] for light in night["light"][0]])
    want, counts = ref.repair(ref.stack(calibrated))
    outs = []
    for threads in (1, 7):
        out = tmp_path / f"stack{threads}.npy"
        result = run("--dark", undark, "--flat", flat, "--defects", defects, "--mosaic", "--threads", threads,
                     "-o", out, night["light"][1])
        outs.append(out.read_bytes())
    got = numpy.load(tmp_path / "stack1.npy")
    assert got.dtype == numpy.uint16 and got.shape == (H, W)
    bad = numpy.argwhere(got != want)
    assert bad.size == 0, f"{len(bad)} sites differ, first {bad[:3].tolist()}"
    assert outs[0] == outs[1]
    # The same mosaic as a FITS mosaic (the export tool's layout), read by
    # astropy with its checksums, its counts in the header.
    mosaic_fits = tmp_path / "stack.fits"
    run("--dark", undark, "--flat", flat, "--defects", defects, "--mosaic", "-o", mosaic_fits, night["light"][1])
    with fits.open(mosaic_fits, checksum=True) as h:
        assert h[0].verify_checksum() == 1 and h[0].header["BAYERPAT"] == "RGGB"
        assert (h[0].data[::-1] == want).all()
        fits_counts = (h[0].header["REMAPPED"], h[0].header["DEFECTS"])
    # The summary counts the dead sites (no light had a reading, defect
    # sites among them) apart from the defect sites the map cleared, inside
    # the repair's margins.
    plain = ref.tables(dark=d, flat=f)
    unmapped = ref.stack(numpy.stack([ref.calibrate(light // 64, plain)[0] for light in night["light"][0]]))
    zero, inner = unmapped[:, 2:W - 2] == 0, defect_map[:, 2:W - 2]
    words = re.search(r"(\d+) lights stacked; (\d+) dead samples and (\d+) defect sites", result.stdout).groups()
    assert list(map(int, words)) == [FRAMES, int(zero.sum()), int((inner & ~zero).sum())], result.stdout
    assert fits_counts == (int(zero.sum()), int((inner & ~zero).sum()))
    assert int(zero.sum()) >= 100 and int((inner & ~zero).sum()) >= 300
    assert int(zero.sum()) + int((inner & ~zero).sum()) == counts["total"]


def develop_mosaic(mosaic, method):
    """A 16-bit mosaic through a method of the library beside the tool, with
    no calibration (so with its channels as they are)."""
    library = ctypes.CDLL(os.path.join(os.path.dirname(TOOL), "librawrgb.so"))

    class Options(ctypes.Structure):
        _fields_ = [("size", ctypes.c_size_t), ("demosaic", ctypes.c_int), ("half", ctypes.c_int),
                    ("white_balance", ctypes.c_int), ("gains", ctypes.c_double * 3), ("threads", ctypes.c_int),
                    ("calibration", ctypes.c_void_p), ("defects", ctypes.c_void_p)]
    options = Options()
    library.rawrgb_options_init(ctypes.byref(options))
    library.rawrgb_method_named.argtypes = [ctypes.c_char_p]
    options.demosaic = library.rawrgb_method_named(method.encode())
    mosaic = numpy.ascontiguousarray(mosaic, numpy.uint16)
    image = numpy.zeros((H, W, 3), numpy.uint16)
    status = library.rawrgb_develop_mosaic(ctypes.c_void_p(mosaic.ctypes.data), ctypes.byref(options),
                                           ctypes.c_void_p(image.ctypes.data), ctypes.c_size_t(image.nbytes),
                                           None, None, None)
    assert status == 0, status
    return image


@pytest.mark.skipif(bool(os.environ.get("RAWRGB_SANITIZED")),
                    reason="a sanitized library can't be loaded into this Python")
@pytest.mark.parametrize("method, defects", [("ri", False), ("directional", True), ("bilinear", True)])
def test_stack_through_a_finer_method_sees_balanced_channels_as_the_reference(night, tmp_path, method, defects):
    """The stack's image is its method on the stacked, repaired mosaic with
    the channels balanced by the reference's gains, restored after: with a
    defect map and without one. Bilinear's is the method on the mosaic as it
    is."""
    ref = reference()
    dark, flat, listed = tmp_path / "dark.fits", tmp_path / "flat.fits", tmp_path / "defects.txt"
    run("--master", "dark", "-o", dark, night["dark"][1])
    run("--master", "flat", "-o", flat, night["flat"][1])
    calibration = ["--dark", dark, "--flat", flat]
    if defects:
        # The hot sites alone, apart from each other: a run of sites the
        # repair decays to 0 would be repaired again by a conversion of the
        # written mosaic.
        run("--defects", "--dark", dark, "-o", listed)
        calibration += ["--defects", listed]
    mosaic, image = tmp_path / "mosaic.npy", tmp_path / "image.npy"
    run(*calibration, "--mosaic", "-o", mosaic, night["light"][1])
    run(*calibration, "--demosaic", method, "-o", image, night["light"][1])
    repaired, got = numpy.load(mosaic), numpy.load(image)
    assert (repaired[:, 2:W - 2] > 0).all()
    as_it_is = develop_mosaic(repaired, method)
    if method == "bilinear":
        assert numpy.array_equal(got, as_it_is)
        return
    gains = ref.balance_gains(repaired)
    assert gains[0][1] < gains[0][0] < 65536 and gains[0][2] == 65536, gains  # the night's B is the least
    want = ref.restored(develop_mosaic(ref.balanced(repaired, gains), method), gains)
    bad = numpy.argwhere(got != want)
    assert bad.size == 0, f"{len(bad)} values differ, first {bad[:3].tolist()}"
    assert not numpy.array_equal(got, as_it_is)


# A --files-from list that isn't UTF-8 is refused in one line before any
# frame is read, as the export tool's batch form refuses it.
@pytest.mark.parametrize("encode, null", [
    (lambda text: text.encode("utf-16"), False),  # a byte-order mark
    (lambda text: text.encode("utf-16-le"), False),  # NUL bytes in a list of lines
    (lambda text: text.encode("utf-32"), True),
])
def test_a_list_not_in_utf8_is_refused(night, tmp_path, encode, null):
    frames = sorted(night["bias"][1].iterdir())
    listed = tmp_path / "list.txt"
    listed.write_bytes(encode("".join(f"{p}\n" for p in frames)))
    out = tmp_path / "b.fits"
    result = run("--master", "bias", "--files-from", listed, *(["-0"] if null else []), "-o", out, check=False)
    assert result.returncode == 2, result.stderr
    assert len(result.stderr.splitlines()) == 1 and "must be UTF-8" in result.stderr, result.stderr
    assert not out.exists()


# The library's stack: method, kappas, calibrated (a dark that holds its
# bias, a flat, the defect map) or not, threads.
LIBRARY_STACKS = [
    ("winsorized", (3, 3), True, 1),
    ("winsorized", (3, 3), True, 7),
    ("sigma", (1.5, 2), False, 3),
    ("median", (3, 3), True, 2),
    ("mean", (3, 3), False, 1),
]


@pytest.mark.parametrize("method,kappas,calibrated,threads", LIBRARY_STACKS,
                         ids=[f"{m}-{k[0]},{k[1]}-{'calibrated' if c else 'plain'}-{t}" for m, k, c, t in LIBRARY_STACKS])
def test_library_stack_is_the_references_and_the_tools(night, bias_master, tmp_path_factory, method, kappas,
                                                        calibrated, threads):
    """rawrgb.stack (the library's rawrgb_stack_files) gives the reference's
    stacked mosaic, calibrated without the defect map and not repaired; with
    the map's sites cleared and the reference's repair it is rawrgb-stack
    --mosaic's FITS, read by astropy."""
    rawrgb, ref = module(), reference()
    root = tmp_path_factory.getbasetemp() / "library-masters"
    undark, flat, defects = root / "undark.fits", root / "flat.fits", root / "defects.txt"
    if not root.exists():
        root.mkdir()
        run("--master", "dark", "-o", undark, night["dark"][1])
        run("--master", "flat", "--bias", bias_master, "-o", flat, night["flat"][1])
        run("--defects", "--dark", undark, "--bias", bias_master, "--flat", flat, "-o", defects)
    lights = sorted(night["light"][1].iterdir())
    defect_map = numpy.zeros((H, W), bool)
    cal = None
    tabs = ref.tables()
    if calibrated:
        for x, y in ref.parse_defect_list(defects.read_text()):
            defect_map[y, x] = True
        tabs = ref.tables(dark=read_master(undark)[0], flat=read_master(flat)[0])
        cal = rawrgb.Calibration(dark=undark, flat=flat, defects=defects)
    calibrated_lights = numpy.stack([ref.calibrate(light // 64, tabs)[0] for light in night["light"][0]])
    want = ref.stack(calibrated_lights, method, kappas)
    got = rawrgb.stack(lights, calibration=cal, method=method, reject=kappas, threads=threads)
    assert got.dtype == numpy.uint16 and got.shape == (H, W)
    bad = numpy.argwhere(got != want)
    assert bad.size == 0, f"{len(bad)} sites differ, first {bad[:3].tolist()}"

    out = tmp_path_factory.mktemp("library-stack") / "stack.fits"
    masters = ["--dark", undark, "--flat", flat, "--defects", defects] if calibrated else []
    reject = ["--reject", f"{kappas[0]},{kappas[1]}"] if method in ("sigma", "winsorized") else []
    run(*masters, "--method", method, *reject, "--mosaic", "--threads", threads, "-o", out, night["light"][1])
    cleared = got.copy()
    cleared[:, 2:W - 2][defect_map[:, 2:W - 2]] = 0
    with fits.open(out, checksum=True) as h:
        assert h[0].verify_checksum() == 1
        tool = h[0].data[::-1]
    assert numpy.array_equal(tool, ref.repair(cleared)[0])


# The library's development of a stack: rawrgb.develop of rawrgb.stack is
# rawrgb-stack's image, with and without masters, by a finer method (its
# channels balanced) and by bilinear.
LIBRARY_DEVELOPS = [("ri", True, 2), ("directional", False, 1), ("bilinear", True, 3)]


@pytest.mark.parametrize("method,calibrated,threads", LIBRARY_DEVELOPS,
                         ids=[f"{m}-{'calibrated' if c else 'plain'}-{t}" for m, c, t in LIBRARY_DEVELOPS])
def test_library_develop_of_a_stack_is_the_tools_image(night, tmp_path_factory, method, calibrated, threads):
    rawrgb = module()
    root = tmp_path_factory.mktemp("library-develop")
    masters = []
    cal = None
    if calibrated:
        dark, flat, defects = root / "dark.fits", root / "flat.fits", root / "defects.txt"
        run("--master", "dark", "-o", dark, night["dark"][1])
        run("--master", "flat", "-o", flat, night["flat"][1])
        run("--defects", "--dark", dark, "--flat", flat, "-o", defects)
        masters = ["--dark", dark, "--flat", flat, "--defects", defects]
        cal = rawrgb.Calibration(dark=dark, flat=flat, defects=defects)
    out = root / "image.npy"
    run(*masters, "--demosaic", method, "--threads", threads, "-o", out, night["light"][1])
    lights = sorted(night["light"][1].iterdir())
    image, report = rawrgb.develop(rawrgb.stack(lights, calibration=cal, threads=threads), demosaic=method,
                                   calibration=cal, threads=threads)
    want = numpy.load(out)
    assert image.dtype == numpy.uint16 and image.shape == want.shape
    bad = numpy.argwhere(image != want)
    assert bad.size == 0, f"{len(bad)} values differ, first {bad[:3].tolist()}"
    assert (report.defects.total > 0) == calibrated


@pytest.mark.parametrize("mosaic", [
    numpy.zeros((H, W), numpy.int32),
    numpy.zeros((H, W - 1), numpy.uint16),
    numpy.zeros((W, H), numpy.uint16),
    [[0] * W] * 2,
], ids=["int32", "narrow", "turned", "list"])
def test_library_develop_refuses_what_is_no_mosaic(mosaic):
    rawrgb = module()
    with pytest.raises(rawrgb.ArgumentError, match="mosaic must be a numpy array of uint16"):
        rawrgb.develop(mosaic)
