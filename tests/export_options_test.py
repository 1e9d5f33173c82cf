"""rawrgb-export's options, numbers and files, from the outside: the
table's rules for every option that --help lists (no empty value, no value
for a flag, short options grouped only by letters that name options), an
empty -o DIR refused before any input is touched, counts in decimal digits
only, every number that reaches a file decimal, exactly as many as asked,
and within what its tag can hold, a DNG's rationals written exactly as the
docs say (read back as numerator and denominator by tifffile, against
Python's fractions), a singular colour matrix refused, and a replaced
output keeping its owner, group and mode.

RAWRGB_BUILD names the build folder."""
import os
import pathlib
import re
import shutil
import subprocess
from fractions import Fraction

import pytest
import tifffile

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"


def table():
    """The options --help lists: {name: the name of its value} for each of
    its names, long and short; "" for a flag, "[...]" for a value that may
    be left out (which only "=" gives)."""
    listed, long_names = {}, {}
    for line in subprocess.run([EXPORT, "--help"], capture_output=True, check=True, text=True).stdout.splitlines():
        match = re.match(r"^  (-[^\s]+)(?: (\S+))?(\s|$)", line)
        if match:
            names = match.group(1).split(",")
            for name in names:
                listed[name] = match.group(2) or ""
                long_names[name] = names[-1]
    return listed, long_names


TABLE, LONG_NAME = table()
VALUED = sorted(name for name, value in TABLE.items() if value)
FLAGS = sorted(name for name, value in TABLE.items() if not value)


@pytest.fixture(scope="module")
def readout(tmp_path_factory):
    raw = tmp_path_factory.mktemp("readout") / "chart.raw"
    subprocess.run([BUILD / "rawrgb-chart", raw], check=True)
    return raw


def export(*args, **kw):
    return subprocess.run([EXPORT, *map(str, args)], capture_output=True, **kw)


def refused(run, status, *words):
    """One line of ours, the usage status, naming each of the words."""
    text = run.stderr.decode()
    assert run.returncode == status, text
    assert text.count("\n") == 1 and text.startswith("rawrgb-export: "), text
    for word in words:
        assert word in text, text


def test_the_rows_below_come_from_the_whole_table():
    assert {"--format", "--compress", "--threads", "-o", "--output-dir", "-j", "--color-matrix"} <= set(VALUED)
    assert {"--crop", "--help", "-h", "--version", "-q", "-0", "--force"} <= set(FLAGS)


# Every option that takes a value, given an empty one, by every way of
# writing it; every flag given a value. The batch form's -o is status 2.
EMPTY = [[name, ""] for name in VALUED if not TABLE[name].startswith("[")] + \
    [[name + "="] for name in VALUED if name.startswith("--")]
FLAGGED = [[name + "=" + value] for name in FLAGS if name.startswith("--") for value in ("1", "-1", "", "true")]
GROUPED = [[name + "1"] for name in FLAGS if not name.startswith("--")] + [["-rx"], ["-5"], ["-0.5"]]


@pytest.mark.parametrize("args", EMPTY + FLAGGED + GROUPED, ids=repr)
def test_the_tables_rules_hold_for_every_option(readout, tmp_path, args):
    run = export(*args, readout, "x.tiff", cwd=tmp_path)
    name = args[0].split("=")[0]
    is_dir = name in ("-o", "--output-dir")
    words = ["empty"] if args in EMPTY else ["takes no value"] if args in FLAGGED else ["no option"]
    # A group of short options is named as it was given, an option by its long name.
    refused(run, 2 if is_dir else 1, *words, args[0] if args in GROUPED else LONG_NAME[name])
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("empty", [["-o", ""], ["--output-dir", ""], ["--output-dir="], ["-o", "", "-j", "2"]])
def test_an_empty_dir_is_refused_and_no_input_is_written(readout, tmp_path, empty):
    # Taken as no -o, the two inputs were IN and OUT: b.raw became a.raw's image.
    a, b = tmp_path / "a.raw", tmp_path / "b.raw"
    shutil.copy(readout, a)
    subprocess.run([BUILD / "rawrgb-chart", "--noise", b], check=True)
    before = b.read_bytes()
    run = export("--format", "rgb", *empty, a, b, cwd=tmp_path)
    refused(run, 2, "--output-dir", "empty")
    assert b.read_bytes() == before and a.read_bytes() == readout.read_bytes()
    assert sorted(tmp_path.iterdir()) == [a, b]


# Counts are decimal digits only, and the refusal says what is wrong with
# the text; numbers are decimal.
NOT_DECIMAL = ["0x10", "010.", "+5", " 7", "16 ", "1e2", "0b11", "-3", "1.0", "\u0663", "7,"]
@pytest.mark.parametrize("args, out, message", [
    *[(["--threads", text], "x.tiff", f"--threads: '{text}' is not a decimal count") for text in NOT_DECIMAL],
    *[(["--shrink", text], "x.tiff", f"--shrink: '{text}' is not a decimal count") for text in ("+2", "0x2", "2.0")],
    *[(["--detail", "0,0,8,8", "--zoom", text], "x.png", f"--zoom: '{text}' is not a decimal count")
      for text in ("+2", "0x2", " 2")],
    *[([f"--compress={text}"], "x.tiff", f"--compress: '{text}' is not a decimal count") for text in ("+5", "0x1", " 1")],
    (["--threads", "0"], "x.tiff", "--threads: '0' is not in range 1 to 1024"),
    (["--threads", "1025"], "x.tiff", "--threads: '1025' is not in range 1 to 1024"),
    (["--threads", "99999999999999999999999"], "x.tiff", "is not in range 1 to 1024"),
    (["--shrink", "65"], "x.tiff", "--shrink: '65' is not in range 1 to 64"),
    (["--detail", "0,0,8,8", "--zoom", "17"], "x.png", "--zoom: '17' is not in range 1 to 16"),
    *[(["--detail", text], "x.png", f"--detail takes four counts X,Y,W,H in decimal digits, not '{text}'")
      for text in ("0,0,8.0,8", "+0,0,8,8", "0,0,1e1,8", "0,0,0x8,8", "0,0,8", "0,0,8,8,", "0, 0,8,8")],
    (["--detail", "0,0,99999999999999999999,8"], "x.png", "--detail must lie within the sensor"),
    *[(["--preview", "--gamma", text], "x.png", "--gamma takes 1 comma-separated decimal numbers")
      for text in ("0x2", " 2", "inf", "2,")],
])
def test_counts_are_decimal_digits(readout, tmp_path, args, out, message):
    refused(export(*args, readout, out, cwd=tmp_path), 1, message)
    assert list(tmp_path.iterdir()) == []


# Leading zeros are decimal too: 010 is ten, not eight.
@pytest.mark.parametrize("before, count, decimal, octal, out", [
    (["--shrink"], "010", "10", "8", "x.tiff"),
    (["--detail", "0,0,8,8", "--zoom"], "010", "10", "8", "x.png"),
    (["--detail"], "0,0,010,8", "0,0,10,8", "0,0,8,8", "x.png"),
])
def test_a_count_with_leading_zeros_is_decimal(readout, tmp_path, before, count, decimal, octal, out):
    for name, text in (("given", count), ("decimal", decimal), ("octal", octal)):
        assert export(*before, text, readout, tmp_path / f"{name}-{out}").returncode == 0
    given = (tmp_path / f"given-{out}").read_bytes()
    assert given == (tmp_path / f"decimal-{out}").read_bytes() and given != (tmp_path / f"octal-{out}").read_bytes()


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


SRATIONAL, RATIONAL = 2**31 - 1, 2**32 - 1


def written_as(x, most):
    """The docs' rule for a rational tag: the shortest decimal that reads
    back as x (Python's repr), reduced, when the type holds it; else the
    fraction nearest to x whose numerator and denominator it holds."""
    exact = Fraction(repr(x))
    if abs(exact.numerator) <= most and exact.denominator <= most:
        return exact
    magnitude = Fraction(abs(x))
    if magnitude < 1:
        nearest = magnitude.limit_denominator(most)  # its numerator is below its denominator
    else:  # the numerator bounds the denominator: every one of them, tried
        assert most // magnitude < 100000, "a row this oracle can't check"
        nearest = min((Fraction(min(round(magnitude * q), most), q) for q in range(1, int(most // magnitude) + 2)),
                      key=lambda f: abs(f - magnitude))
    return nearest if x > 0 else -nearest


def pairs(tag):
    value = tag.value
    return [(value[i], value[i + 1]) for i in range(0, len(value), 2)]


@pytest.mark.parametrize("args, tag, values", [
    (["--as-shot-neutral", "0.3,1,0.000001"], "AsShotNeutral", "0.3,1,0.000001"),
    (["--as-shot-neutral", "0.333333333,1,1000000"], "AsShotNeutral", "0.333333333,1,1000000"),
    # Decimals the type can't hold: the nearest fraction it can, below 1 and above.
    (["--as-shot-neutral", "0.1234567891234,0.00000123456789,999999.123456"], "AsShotNeutral",
     "0.1234567891234,0.00000123456789,999999.123456"),
    (["--color-matrix", "0.3,-0.3,0.000001,-0.000001,1,0,0.333333333,-0.0123456789,-999999.123456"], "ColorMatrix1",
     "0.3,-0.3,0.000001,-0.000001,1,0,0.333333333,-0.0123456789,-999999.123456"),
    (["--color-matrix", "0.75,0,0.125,2.5e-3,1.5,-1e-5,0,0,1"], "ColorMatrix1", "0.75,0,0.125,2.5e-3,1.5,-1e-5,0,0,1"),
    # Gains give the neutral G/R, 1, G/B, as doubles.
    (["--white-balance", "3,1,7"], "AsShotNeutral", [1 / 3, 1.0, 1 / 7]),
])
def test_a_dngs_rationals_are_written_as_the_docs_say(readout, tmp_path, args, tag, values):
    out = tmp_path / "x.dng"
    run = export(*args, readout, out)
    assert run.returncode == 0, run.stderr
    with tifffile.TiffFile(out) as dng:
        written = dng.pages[0].tags[tag]
        got = pairs(written)
    most = SRATIONAL if written.dtype == 10 else RATIONAL
    assert written.dtype == (10 if tag == "ColorMatrix1" else 5)  # SRATIONAL, RATIONAL
    numbers = [float(v) for v in values.split(",")] if isinstance(values, str) else values
    want = [written_as(x, most) for x in numbers]
    assert got == [(f.numerator, f.denominator) for f in want]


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
