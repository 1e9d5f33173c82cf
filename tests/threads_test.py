"""rawrgb-export --threads, from the outside: for every method of the
library's table, on the chosen kernel table and on the plain one, the same
bytes (cmp) at 1, 2 and 7 threads and at the default; in the batch form the
same files as the one-file form; a bad value refused as a usage error, with
nothing written.

RAWRGB_BUILD names the build folder."""
import ctypes
import filecmp
import os
import pathlib
import subprocess

import pytest

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"


def methods():
    """The library's table of methods, as its shared library gives it."""
    library = ctypes.CDLL(str(BUILD / "librawrgb.so"))
    library.rawrgb_method_name.restype = ctypes.c_char_p
    names, m = [], 0
    while (name := library.rawrgb_method_name(m)) is not None:
        names.append(name.decode())
        m += 1
    return names


@pytest.fixture(scope="module")
def readout(tmp_path_factory):
    raw = tmp_path_factory.mktemp("readout") / "chart.raw"
    subprocess.run([BUILD / "rawrgb-chart", "--noise", raw], check=True)
    return raw


def export(*args, kernels=None):
    env = dict(os.environ)
    env.pop("RAWRGB_KERNELS", None)
    if kernels is not None:
        env["RAWRGB_KERNELS"] = kernels
    return subprocess.run([EXPORT, *map(str, args)], capture_output=True, env=env)


@pytest.mark.parametrize("kernels", [None, "plain"])
@pytest.mark.parametrize("method", [*methods(), "half"])
def test_every_number_of_threads_gives_the_same_bytes(readout, tmp_path, method, kernels):
    picture = ["--half"] if method == "half" else ["--demosaic", method]
    one = tmp_path / "one.npy"
    assert export(*picture, "--threads", 1, readout, one, kernels=kernels).returncode == 0
    for threads in (["--threads", 2], ["--threads", 7], []):
        out = tmp_path / "out.npy"
        done = export(*picture, *threads, readout, out, kernels=kernels)
        assert done.returncode == 0, done.stderr
        assert filecmp.cmp(one, out, shallow=False), f"{method} {threads or 'default'}: other bytes"


def test_the_batch_form_writes_the_one_file_forms_bytes(readout, tmp_path):
    one = tmp_path / "one.tif"
    assert export("--demosaic", "directional", readout, one).returncode == 0
    for shares in (["--threads", 3], ["--jobs", 1], ["--jobs", 2, "--threads", 2], []):
        out = tmp_path / "batch"
        done = export("-q", "--force", "--demosaic", "directional", *shares, "--format", "tiff", "-o", out, readout)
        assert done.returncode == 0, done.stderr
        assert filecmp.cmp(one, out / "chart.tiff", shallow=False), f"{shares}: other bytes"


@pytest.mark.parametrize("value", ["two", "-1", "0", "100000", "1.5", "", "2x"])
@pytest.mark.parametrize("form", ["one file", "batch"])
def test_a_bad_value_is_a_usage_error(readout, tmp_path, value, form):
    if form == "batch":
        done = export("--demosaic", "directional", "--threads", value, "--format", "tiff", "-o", tmp_path / "out",
                      readout)
        status = 2
    else:
        done = export("--demosaic", "directional", "--threads", value, readout, tmp_path / "out.tif")
        status = 1  # the one-file form's usage errors, as they have always been
    assert done.returncode == status
    assert b"--threads" in done.stderr and done.stderr.count(b"\n") == 1
    assert list(tmp_path.iterdir()) == []


def test_a_dng_takes_no_threads(readout, tmp_path):
    done = export("--threads", 2, readout, tmp_path / "out.dng")
    assert done.returncode == 1 and b"--threads" in done.stderr
    assert list(tmp_path.iterdir()) == []
