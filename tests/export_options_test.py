"""rawrgb-export's numbers and files, from the outside: every number that
reaches a file is decimal, exactly as many as asked, and within what its tag
can hold (a DNG's rationals read back by tifffile), a singular colour matrix
is refused, and a replaced output keeps its owner, group and mode.

RAWRGB_BUILD names the build folder."""
import os
import pathlib
import subprocess

import pytest
import tifffile

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"


@pytest.fixture(scope="module")
def readout(tmp_path_factory):
    raw = tmp_path_factory.mktemp("readout") / "chart.raw"
    subprocess.run([BUILD / "rawrgb-chart", raw], check=True)
    return raw


def export(*args):
    return subprocess.run([EXPORT, *map(str, args)], capture_output=True)


@pytest.mark.parametrize("args, out", [
    (["--white-balance", "1,1,1,"], "x.tiff"),  # a trailing comma
    (["--white-balance", "0x10,1,1"], "x.tiff"),  # hexadecimal
    (["--white-balance", "1,,1"], "x.tiff"),
    (["--white-balance", " 1,1,1"], "x.tiff"),
    (["--white-balance", "nan,1,1"], "x.tiff"),
    (["--white-balance", "1,1"], "x.tiff"),
    (["--white-balance", "256,1,1"], "x.tiff"),
    (["--as-shot-neutral", "1e-30,1,1"], "x.dng"),  # would be written as 0
    (["--as-shot-neutral", "4294967296,1,1"], "x.dng"),  # past a rational's 32 bits
    (["--as-shot-neutral", "0,1,1"], "x.dng"),
    (["--color-matrix", "0,0,0,0,0,0,0,0,0"], "x.dng"),  # singular
    (["--color-matrix", "1,2,3,2,4,6,0,0,1"], "x.dng"),  # singular, no zero row
    (["--color-matrix", "1e-30,0,0,0,1,0,0,0,1"], "x.dng"),  # an entry written as 0
    (["--color-matrix", "1e7,0,0,0,1,0,0,0,1"], "x.dng"),
    (["--white-balance", "1e-30,1,1"], "x.dng"),  # a neutral of G / 1e-30
    (["--white-balance", "0,1,1"], "x.dng"),  # x / 0
    (["--format", "dng", "--white-balance", "2e-7,1,1"], "-"),
])
def test_numbers_a_file_cant_hold_are_refused(readout, tmp_path, args, out):
    run = export(*args, readout, tmp_path / out if out != "-" else "-")
    assert run.returncode == 1, run.stderr
    assert run.stderr.decode().count("\n") == 1 and run.stderr.startswith(b"rawrgb-export: ")
    assert list(tmp_path.iterdir()) == []


def rationals(tag):
    value = tag.value
    return [value[i] / value[i + 1] for i in range(0, len(value), 2)]


@pytest.mark.parametrize("neutral", ["0.000001,1,1000000", "0.5,1,0.7"])
def test_the_range_of_a_neutral_is_written_as_given(readout, tmp_path, neutral):
    out = tmp_path / "x.dng"
    assert export("--as-shot-neutral", neutral, "--color-matrix", "1,-0.5,0.000001,0,1,0,0,0,1000000", readout,
                  out).returncode == 0
    with tifffile.TiffFile(out) as dng:
        tags = dng.pages[0].tags
        written = rationals(tags["AsShotNeutral"])
        matrix = rationals(tags["ColorMatrix1"])
    for got, given in zip(written, map(float, neutral.split(","))):
        assert got == pytest.approx(given, rel=1e-6) and got > 0
    assert matrix == pytest.approx([1, -0.5, 0.000001, 0, 1, 0, 0, 0, 1000000], rel=1e-6)


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may give a file to another user")
@pytest.mark.parametrize("batch", [False, True])
def test_a_replaced_output_keeps_its_owner_group_and_mode(readout, tmp_path, batch):
    out = tmp_path / "out"
    out.mkdir()
    target = out / "chart.tiff"
    target.write_bytes(b"old")
    os.chown(target, 65534, 65534)
    os.chmod(target, 0o640)
    run = export("--format", "tiff", "--force", "-o", out, readout) if batch else export(readout, target)
    assert run.returncode == 0, run.stderr
    st = target.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (65534, 65534, 0o640)
    assert target.read_bytes()[:4] == b"II*\0"
