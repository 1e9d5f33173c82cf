"""rawrgb-export's FITS, read back by readers nobody here wrote: astropy,
fitsio and NASA's verifier fitsverify (each must be installed: a missing one
fails, naming its Debian package), and, marked slow, Siril, which debayers
our mosaic by its own BAYERPAT.

The oracles: the same picture written as .npy (NumPy reads it) for the
image, and the DNG (tifffile reads its strips) or a readout made in NumPy
for the mosaic. A FITS's first data row is the picture's bottom row: astropy
and fitsio give the rows in the file's order, so data[..., ::-1, :] is the
picture top-down.

RAWRGB_BUILD names the build folder (rawrgb, rawrgb-chart, rawrgb-export)."""
import datetime
import importlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import warnings

import numpy
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import readout  # noqa: E402

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"


def need(module, package):
    try:
        return importlib.import_module(module)
    except ImportError:
        pytest.fail(f"{module} is missing: apt-get install {package}")


def export(*args, **kw):
    run = subprocess.run([EXPORT, *map(str, args)], capture_output=True, **kw)
    assert run.returncode == 0, run.stderr.decode()
    return run


def astropy_read(path):
    """The data and header as astropy reads them, its checksums verified: a
    checksum that fails is a warning, made an error here."""
    fits = need("astropy.io.fits", "python3-astropy")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with fits.open(path, checksum=True) as hdus:
            assert len(hdus) == 1
            return hdus[0].data.copy(), hdus[0].header.copy()


def fitsio_read(path):
    fitsio = need("fitsio", "python3-fitsio")
    return fitsio.read(str(path))


def fitsverify(path):
    """fitsverify's own summary: no warning and no error."""
    if shutil.which("fitsverify") is None:
        pytest.fail("fitsverify is missing: apt-get install fitsverify")
    run = subprocess.run(["fitsverify", str(path)], capture_output=True, text=True)
    found = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", run.stdout)
    assert found, run.stdout
    assert found.groups() == ("0", "0"), run.stdout


def top_down(data):
    """A FITS's data as a picture top-down, the channels last: what .npy and
    rawrgb.read hold."""
    if data.ndim == 3:
        data = numpy.moveaxis(data, 0, -1)
    return data[::-1]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """The chart and a noise readout, the converter's image of the chart,
    and a readout made here whose every reading is known, dead ones
    included."""
    folder = tmp_path_factory.mktemp("inputs")
    for name, extra in (("chart", []), ("noise", ["--noise"])):
        subprocess.run([BUILD / "rawrgb-chart", *extra, folder / f"{name}.raw"], check=True)
    subprocess.run([BUILD / "rawrgb", folder / "chart.raw", folder / "chart.rgb"], check=True, capture_output=True)
    readings = numpy.random.default_rng(7).integers(1, 1024, (readout.HEIGHT, readout.WIDTH), dtype=numpy.uint16)
    readings[::97, ::89] = 0
    (folder / "known.raw").write_bytes(readout.pack(readings))
    numpy.save(folder / "known.npy", readings)
    return folder


def dng_mosaic(path):
    tifffile = need("tifffile", "python3-tifffile")
    return tifffile.imread(path)


# Input, the options, and the oracle's options: the .npy of the same options
# for a picture, the DNG of the same repair for a mosaic.
CASES = [
    ("chart.raw", []),
    ("noise.raw", []),
    ("chart.rgb", []),
    ("chart.raw", ["--demosaic", "gradient"]),
    ("noise.raw", ["--demosaic", "gradient"]),
    ("chart.raw", ["--demosaic", "directional"]),
    ("noise.raw", ["--demosaic", "directional"]),
    ("chart.raw", ["--demosaic", "ri"]),
    ("noise.raw", ["--demosaic", "ri"]),
    ("chart.raw", ["--half"]),
    ("noise.raw", ["--half"]),
    ("chart.raw", ["--white-balance", "auto"]),
    ("chart.raw", ["--crop"]),
    ("chart.raw", ["--preview"]),
    ("chart.raw", ["--detail", "100,200,40,30"]),
    ("chart.raw", ["--mosaic"]),
    ("noise.raw", ["--mosaic"]),
    ("chart.raw", ["--mosaic", "--unrepaired"]),
    ("noise.raw", ["--mosaic", "--unrepaired"]),
]


@pytest.mark.parametrize("source, options", CASES, ids=[f"{s}{''.join(o)}" for s, o in CASES])
def test_every_reader_reads_back_exactly_the_picture(inputs, tmp_path, source, options):
    out = tmp_path / "out.fits"
    export(*options, inputs / source, out)
    mosaic = "--mosaic" in options
    if mosaic:
        dng = tmp_path / "oracle.dng"
        export(*[o for o in options if o != "--mosaic"], inputs / source, dng)
        expected = dng_mosaic(dng)
    else:
        oracle = tmp_path / "oracle.npy"
        export(*options, inputs / source, oracle)
        expected = numpy.load(oracle)
    data, header = astropy_read(out)
    assert data.dtype == expected.dtype
    assert numpy.array_equal(top_down(data), expected)
    assert numpy.array_equal(top_down(fitsio_read(out)), expected)
    fitsverify(out)
    # The layout the docs give.
    assert header["NAXIS1"] == expected.shape[1] and header["NAXIS2"] == expected.shape[0]
    assert header["NAXIS"] == (2 if mosaic else 3)
    assert header["BITPIX"] == (8 if expected.dtype == numpy.uint8 else 16)
    assert header["ROWORDER"] == "BOTTOM-UP"
    assert ("BAYERPAT" in header) == mosaic


def test_the_mosaic_is_each_reading_times_64_as_read_or_repaired(inputs, tmp_path):
    readings = numpy.load(inputs / "known.npy")
    export("--mosaic", "--unrepaired", inputs / "known.raw", tmp_path / "read.fits")
    data, header = astropy_read(tmp_path / "read.fits")
    assert numpy.array_equal(top_down(data), readings * 64)
    assert header["RAWSCALE"] == 64 and header["REPAIRED"] is False and "REMAPPED" not in header
    export("--mosaic", inputs / "known.raw", tmp_path / "repaired.fits")
    repaired, header = astropy_read(tmp_path / "repaired.fits")
    alive = readings != 0
    assert numpy.array_equal(top_down(repaired)[alive], readings[alive] * 64)
    assert numpy.all(top_down(repaired)[1:, 1:][~alive[1:, 1:]] != 0)
    report = subprocess.run([BUILD / "rawrgb", inputs / "known.raw", tmp_path / "k.rgb"], capture_output=True,
                            check=True).stdout.decode()
    assert header["REPAIRED"] is True and header["REMAPPED"] == int(report.split()[0]) > 0
    assert (header["BAYERPAT"], header["XBAYROFF"], header["YBAYROFF"]) == ("RGGB", 0, 0)


def test_the_header_names_what_made_the_picture(inputs, tmp_path):
    report = subprocess.run([BUILD / "rawrgb", inputs / "chart.raw", tmp_path / "c.rgb"], capture_output=True,
                            check=True).stdout.decode()
    counts = [int(n) for n in re.findall(r"(\d+) pixels", report)]
    export("--white-balance", "1.5,1,2.25", "--demosaic", "gradient", inputs / "chart.raw", tmp_path / "wb.fits")
    _, header = astropy_read(tmp_path / "wb.fits")
    assert header["DEMOSAIC"] == "gradient" and header["IMAGETYP"] == "Light Frame"
    assert (header["WBGAIN_R"], header["WBGAIN_G"], header["WBGAIN_B"]) == (1.5, 1.0, 2.25)
    assert [header[k] for k in ("REMAPPED", "REMAP_R", "REMAP_G", "REMAP_B")] == counts
    version = subprocess.run([EXPORT, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    assert header["CREATOR"] == header["PROGRAM"] == f"rawrgb-export {version}"
    export(inputs / "chart.rgb", tmp_path / "image.fits")
    _, header = astropy_read(tmp_path / "image.fits")
    assert not {"DEMOSAIC", "WBGAIN_R", "REMAPPED", "BAYERPAT"} & set(header)


def test_the_bytes_do_not_depend_on_the_time(inputs, tmp_path):
    """No DATE unless SOURCE_DATE_EPOCH gives one, and no card naming the
    time (cfitsio's own checksum comments would): two runs, the same bytes,
    and the same again through standard output."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    first, second = tmp_path / "1.fits", tmp_path / "2.fits"
    export(inputs / "chart.raw", first, env=env)
    export(inputs / "chart.raw", second, env=env)
    with open(tmp_path / "3.fits", "wb") as out:
        subprocess.run([EXPORT, "--format", "fits", inputs / "chart.raw", "-"], stdout=out, check=True, env=env)
    assert first.read_bytes() == second.read_bytes() == (tmp_path / "3.fits").read_bytes()
    _, header = astropy_read(first)
    assert "DATE" not in header
    assert not re.search(rb"\d{4}-\d\d-\d\dT\d\d:\d\d", first.read_bytes()[:2880 * 4])
    epoch = 1700000000
    dated = tmp_path / "dated.fits"
    export(inputs / "chart.raw", dated, env={**env, "SOURCE_DATE_EPOCH": str(epoch)})
    _, header = astropy_read(dated)
    when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    assert header["DATE"] == when
    fitsverify(dated)


def corrupt_card(path):
    """One character of IMAGETYP's value changed."""
    data = bytearray(path.read_bytes())
    at = data.index(b"IMAGETYP= 'Light")
    data[at + 11] = ord("N")
    path.write_bytes(bytes(data))


def corrupt_sample(path):
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x10
    path.write_bytes(bytes(data))


# The damage, whether the batch is asked to check the data, and whether it
# is redone.
DAMAGE = [
    ("truncated", lambda p: os.truncate(p, p.stat().st_size - 2880), [], True),
    ("short by a byte", lambda p: os.truncate(p, p.stat().st_size - 1), [], True),
    ("padded", lambda p: p.write_bytes(p.read_bytes() + bytes(2880)), [], True),
    ("a card changed", corrupt_card, [], True),
    ("a sample changed, unchecked", corrupt_sample, [], False),
    ("a sample changed, checked", corrupt_sample, ["--verify"], True),
    ("intact, checked", lambda p: None, ["--verify"], False),
]


@pytest.mark.parametrize("name, damage, options, redone", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_the_batch_redoes_a_damaged_fits(inputs, tmp_path, name, damage, options, redone):
    folder = tmp_path / "in"
    folder.mkdir()
    for n in ("a", "b"):
        os.link(inputs / "noise.raw", folder / f"{n}.raw")
    out = tmp_path / "out"
    export("--format", "fits", "--mosaic", "-o", out, folder)
    whole = (out / "a.fits").read_bytes()
    kept = (out / "b.fits").stat().st_ino
    damage(out / "a.fits")
    damaged = (out / "a.fits").read_bytes()
    if damaged != whole:
        # What any FITS reader sees: a checksum or a length that fails.
        with pytest.raises(Exception):
            astropy_read(out / "a.fits")
    run = export("--format", "fits", "--mosaic", *options, "-o", out, folder)
    done = "1 converted, 1 already done" if redone else "0 converted, 2 already done"
    assert done in run.stderr.decode(), run.stderr
    assert (out / "a.fits").read_bytes() == (whole if redone else damaged)
    assert (out / "b.fits").stat().st_ino == kept


def siril():
    """siril-cli, installed when missing and this is root; else a failure
    naming the package."""
    if shutil.which("siril-cli") is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "-qq", "siril"], check=False, capture_output=True)
    found = shutil.which("siril-cli")
    if found is None:
        pytest.fail("siril-cli is missing: apt-get install siril")
    return found


def run_siril(tmp_path, folder, script):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    path = tmp_path / "script.ssf"
    path.write_text("requires 1.0.0\n" + script)
    run = subprocess.run([siril(), "-d", str(folder), "-s", str(path)], capture_output=True, text=True,
                         env={**os.environ, "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config")})
    assert run.returncode == 0 and "Script execution finished successfully" in run.stdout, run.stdout + run.stderr


def block_means(picture, n=16):
    h, w = picture.shape[0] // n * n, picture.shape[1] // n * n
    return picture[:h, :w].astype(float).reshape(h // n, n, w // n, n, -1).mean(axis=(1, 3))


def correlation(a, b):
    a, b = a - a.mean(), b - b.mean()
    return float((a * b).sum() / numpy.sqrt((a * a).sum() * (b * b).sum()))


@pytest.mark.slow
def test_siril_debayers_our_mosaic_upright_with_our_colours(inputs, tmp_path):
    """Siril debayers the mosaic by its BAYERPAT and ROWORDER; its method is
    its own, so the colours are compared as 16 x 16 block means, against our
    image as it is and against it upside down and with red and blue swapped:
    the layout we write must win by a wide margin in every channel."""
    tifffile = need("tifffile", "python3-tifffile")
    folder = tmp_path / "siril"
    folder.mkdir()
    export("--mosaic", inputs / "chart.raw", folder / "mosaic.fits")
    ours = tifffile.imread(export_to(inputs / "chart.raw", tmp_path / "ours.tiff"))
    run_siril(tmp_path, folder, "convert debayered -debayer\nload debayered_00001\nsavetif debayered\n")
    theirs = block_means(tifffile.imread(folder / "debayered.tif"))
    want = block_means(ours)
    for k in range(3):
        upright = correlation(theirs[..., k], want[..., k])
        flipped = correlation(theirs[::-1, :, k], want[..., k])
        swapped = correlation(theirs[..., 2 - k], want[..., k])
        assert upright > 0.98, (k, upright)
        assert upright - flipped > 0.5, (k, upright, flipped)
        if k != 1:
            assert upright - swapped > 0.1, (k, upright, swapped)


@pytest.mark.slow
def test_siril_reads_our_cube_upright_exactly(inputs, tmp_path):
    tifffile = need("tifffile", "python3-tifffile")
    folder = tmp_path / "siril"
    folder.mkdir()
    export(inputs / "chart.raw", folder / "cube.fits")
    run_siril(tmp_path, folder, "load cube.fits\nsavetif cube\n")
    ours = tifffile.imread(export_to(inputs / "chart.raw", tmp_path / "ours.tiff"))
    assert numpy.array_equal(tifffile.imread(folder / "cube.tif"), ours)


def export_to(source, out):
    export(source, out)
    return out
