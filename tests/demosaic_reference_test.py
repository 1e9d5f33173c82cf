"""Both kernel tables of each demosaic, to the bit, against the NumPy
reference written from the documents (demosaic_reference.py; ri's,
ri_reference.py, on shorter bands at the same places, as it is slower).

Each readout is converted by the Python module in a process of its own, one
with RAWRGB_KERNELS=plain and one without it (the fastest table the
processor runs: AVX2 where it has it), and compared with the reference on
bands of rows that hold the four borders of the image and the middle of the
chart's star. The readouts: the test chart (dead samples, runs of them, bars
one site wide); random readings a third of them dead (every clamp and every
decision of the directional method, many times over, and repaired samples
with every low bit, without which the sums of samples, all multiples of 64,
would divide exactly and no rounding would show); and two photographs in
opposite corners.

RAWRGB_BUILD names the build folder (rawrgb-chart); the module comes from
PYTHONPATH.
"""
import os
import pathlib
import subprocess
import sys

import numpy
import pytest

import demosaic_reference as reference
import readout
import ri_reference

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build"))
BANDS = [(0, 192), (1208, 1272), (reference.HEIGHT - 192, reference.HEIGHT)]
ROWS = numpy.concatenate([numpy.arange(top, bottom) for top, bottom in BANDS])
READOUTS = ["chart", "dead-rich", "photographs"]
DEMOSAICS = {**reference.DEMOSAICS, "ri": ri_reference.develop}
METHODS = list(DEMOSAICS)
# Each method's bands: the rows of ROWS it is compared on.
RI_BANDS = [(0, 48), (1216, 1264), (reference.HEIGHT - 48, reference.HEIGHT)]
BANDS_OF = {method: RI_BANDS if method == "ri" else BANDS for method in METHODS}
SELECTED = {method: numpy.isin(ROWS, numpy.concatenate([numpy.arange(t, b) for t, b in BANDS_OF[method]]))
            for method in METHODS}
TABLES = {"plain": "plain", "default": None}  # RAWRGB_KERNELS, or unset

# Run in a process of its own: each readout through each method, the bands'
# rows of each image kept.
CONVERT = """
import sys, numpy, rawrgb
out, rows, methods, raws = sys.argv[1], numpy.array(sys.argv[2].split(","), int), sys.argv[3].split(","), sys.argv[4:]
numpy.savez(out, **{f"{i}_{m}": rawrgb.read(raw, demosaic=m)[0][rows] for i, raw in enumerate(raws) for m in methods})
"""


@pytest.fixture(scope="module")
def readouts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("readouts")
    paths = {name: folder / f"{name}.raw" for name in READOUTS}
    subprocess.run([BUILD / "rawrgb-chart", paths["chart"]], check=True)
    paths["dead-rich"].write_bytes(readout.dead_rich_readout())
    paths["photographs"].write_bytes(readout.photographs_readout())
    return paths


@pytest.fixture(scope="module")
def converted(readouts, tmp_path_factory):
    """table -> readout -> method -> the bands' rows of the image, both
    tables converting at once while the references are computed."""
    folder = tmp_path_factory.mktemp("converted")
    runs = {}
    for table, force in TABLES.items():
        env = {k: v for k, v in os.environ.items() if k != "RAWRGB_KERNELS"}
        if force:
            env["RAWRGB_KERNELS"] = force
        out = folder / f"{table}.npz"
        args = [sys.executable, "-c", CONVERT, out, ",".join(map(str, ROWS)), ",".join(METHODS)]
        runs[table] = out, subprocess.Popen(args + [readouts[name] for name in READOUTS], env=env)
    got = {}

    def image(table, name, method):
        if table not in got:
            out, run = runs[table]
            assert run.wait() == 0, f"the conversion on the {table} table failed"
            got[table] = numpy.load(out)
        return got[table][f"{READOUTS.index(name)}_{method}"]

    yield image
    for _, run in runs.values():
        run.wait()


@pytest.fixture(scope="module")
def references(readouts):
    """readout -> method -> the reference's rows of the bands."""
    cache = {}

    def image(name, method):
        if name not in cache:
            cache[name] = {"samples": reference.repaired(reference.unpacked(readouts[name].read_bytes()))}
        if method not in cache[name]:
            samples = cache[name]["samples"]
            cache[name][method] = numpy.concatenate(
                [DEMOSAICS[method](samples, top, bottom) for top, bottom in BANDS_OF[method]])
        return cache[name][method]

    return image


def first_differences(got, want, rows, count=5):
    where = numpy.argwhere(got != want)
    return "; ".join(f"row {rows[r]} column {x} channel {'RGB'[ch]}: {got[r, x, ch]}, not {want[r, x, ch]}"
                     for r, x, ch in where[:count]) + f" ({len(where)} values differ)"


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("name", READOUTS)
@pytest.mark.parametrize("table", TABLES)
def test_each_table_gives_the_reference(references, converted, table, name, method):
    want = references(name, method)
    got = converted(table, name, method)[SELECTED[method]]
    rows = ROWS[SELECTED[method]]
    assert got.shape == want.shape == (len(rows), reference.WIDTH, 3)
    assert numpy.array_equal(got, want), first_differences(got.astype(numpy.int64), want, rows)
