"""rawrgb-export's batch form (-o DIR), end to end: every output equal to the
one-file form's (and, for rgb, to the converter's own bytes and report),
failures listed and the others exact, collisions and usage errors refused
before anything is written, reruns that redo exactly what is missing or
damaged, a signal that leaves no temporary file, and the progress line only
on a terminal. The manual page's options against --help's.

RAWRGB_BUILD names the build folder (rawrgb, rawrgb-chart, rawrgb-export,
man/rawrgb-export.1)."""
import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"
READOUT_BYTES = 10383120
IMAGE_BYTES = 49838976


def export(*args, **kw):
    return subprocess.run([EXPORT, *map(str, args)], capture_output=True, **kw)


@pytest.fixture(scope="module")
def readouts(tmp_path_factory):
    """Two readouts (the chart and noise), the converter's image and report of
    each, and a file too short to be either."""
    folder = tmp_path_factory.mktemp("readouts")
    made = {}
    for name, extra in (("chart", []), ("noise", ["--noise"])):
        raw = folder / f"{name}.raw"
        subprocess.run([BUILD / "rawrgb-chart", *extra, raw], check=True)
        run = subprocess.run([BUILD / "rawrgb", raw, folder / f"{name}.rgb"], check=True, capture_output=True)
        made[name] = (raw, (folder / f"{name}.rgb").read_bytes(), run.stdout)
    short = folder / "short.raw"
    short.write_bytes(made["chart"][0].read_bytes()[:1000])
    made["short"] = (short, None, None)
    return made


def link(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    os.link(source, target)
    return target


def no_temporaries(folder):
    """Every file under `folder` is an output, a report or the list."""
    left = [p for p in folder.rglob("*") if p.is_file() and not re.search(r"\.(rgb|txt|tiff|png|npy|dng|tsv)$", p.name)]
    assert left == [], left


def failed_list(folder):
    return [line.split("\t") for line in (folder / "failed.tsv").read_text().splitlines()]


# Names that a shell, a list or an option parser could break.
ODD_NAMES = ["plain", "a b", "q'uote", 'd"ouble', "-dash", "--help", "$(touch x)", "new\nline", "tab\there",
             "back\\slash", "ünïcødé"]


@pytest.mark.parametrize("how", ["folder", "arguments", "files-from -0", "files-from - -0"])
def test_odd_names_each_converted_exactly(readouts, tmp_path, how):
    raw, image, report = readouts["chart"]
    inputs = tmp_path / "in"
    for name in ODD_NAMES:
        link(raw, inputs / f"{name}.raw")
    out = tmp_path / "out"
    names = [inputs / f"{name}.raw" for name in ODD_NAMES]
    listing = b"".join(os.fsencode(p) + b"\0" for p in names)
    if how == "folder":
        run = export("--format", "rgb", "-o", out, inputs, cwd=tmp_path)
    elif how == "arguments":
        run = export("--format", "rgb", "-o", out, "--", *names, cwd=tmp_path)
    elif how == "files-from -0":
        (tmp_path / "list").write_bytes(listing)
        run = export("--format", "rgb", "-o", out, "--files-from", tmp_path / "list", "-0", cwd=tmp_path)
    else:
        run = export("--format", "rgb", "-o", out, "--files-from", "-", "-0", input=listing, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    for name in ODD_NAMES:
        assert (out / f"{name}.rgb").read_bytes() == image, name
        assert (out / f"{name}.txt").read_bytes() == report, name
    assert not (tmp_path / "x").exists()
    assert (out / "failed.tsv").read_text() == ""
    no_temporaries(out)


def test_files_from_takes_one_name_a_line(readouts, tmp_path):
    raw, image, _ = readouts["chart"]
    a, b = link(raw, tmp_path / "a.raw"), link(raw, tmp_path / "b c.raw")
    (tmp_path / "list").write_text(f"{a}\n\n{b}\n")
    run = export("--format", "rgb", "-o", tmp_path / "out", "--files-from", tmp_path / "list")
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in (tmp_path / "out").glob("*.rgb")) == ["a.rgb", "b c.rgb"]
    assert (tmp_path / "out" / "b c.rgb").read_bytes() == image


def test_a_bad_input_is_listed_and_the_others_are_exact(readouts, tmp_path):
    inputs = tmp_path / "in"
    for name in ("chart", "noise", "short"):
        link(readouts[name][0], inputs / f"{name}.raw")
    link(readouts["chart"][0], inputs / "tab\there.raw")
    (inputs / "notes.txt").write_text("not a readout, and not *.raw: left alone")
    out = tmp_path / "out"
    missing = tmp_path / "missing.raw"
    run = export("--format", "rgb", "-o", out, "-j", 2, inputs, missing)
    assert run.returncode == 1, run.stderr
    for name in ("chart", "noise"):
        assert (out / f"{name}.rgb").read_bytes() == readouts[name][1]
        assert (out / f"{name}.txt").read_bytes() == readouts[name][2]
    assert not (out / "short.rgb").exists() and not (out / "short.txt").exists()
    assert not (out / "notes.rgb").exists()
    rows = failed_list(out)
    assert [(row[0], row[1]) for row in rows] == [(str(inputs / "short.raw"), "-6"), (str(missing), "-1")]
    assert all(len(row) == 3 and row[2] for row in rows)
    no_temporaries(out)


def test_failed_list_escapes_what_would_break_a_line(readouts, tmp_path):
    bad = tmp_path / "in" / "a\tb\nc\\d.raw"
    bad.parent.mkdir()
    bad.write_bytes(b"short")
    out = tmp_path / "out"
    assert export("--format", "rgb", "-o", out, bad.parent).returncode == 1
    rows = failed_list(out)
    assert len(rows) == 1 and rows[0][0] == str(bad.parent) + "/a\\tb\\nc\\\\d.raw" and rows[0][1] == "-6"


@pytest.mark.parametrize("args, message", [
    (["--format", "rgb", "--jobs", "0"], "--jobs"),
    (["--format", "rgb", "--jobs", "two"], "--jobs"),
    (["--format", "rgb", "--jobs", "-3"], "--jobs"),
    ([], "--format"),  # the batch form needs a format
    (["--format", "rgb", "--progress", "--quiet"], "--progress"),
    (["--format", "rgb", "-0"], "-0"),
    (["--format", "rgb", "--crop", "--crop"], "--crop"),
    (["--format", "gif"], "gif"),
    (["--format", "dng", "--demosaic", "gradient"], "DNG"),
    (["--format", "rgb", "--demosaic", "nearest"], "'nearest': bilinear, gradient, directional or ri"),  # the library's
])
def test_usage_errors_exit_2_before_any_work(readouts, tmp_path, args, message):
    out = tmp_path / "out"
    run = export(*args, "-o", out, readouts["chart"][0])
    assert run.returncode == 2, run.stderr
    assert message in run.stderr.decode() and run.stderr.decode().count("\n") == 1
    assert not out.exists()


def test_two_inputs_for_one_output_are_refused_before_anything_is_written(readouts, tmp_path):
    raw = readouts["chart"][0]
    a, b = link(raw, tmp_path / "a" / "x.raw"), link(raw, tmp_path / "b" / "x.raw")
    out = tmp_path / "out"
    run = export("--format", "rgb", "-o", out, a, b)
    assert run.returncode == 2
    assert str(a) in run.stderr.decode() and str(b) in run.stderr.decode()
    assert not out.exists()


def test_recursive_keeps_the_subfolders(readouts, tmp_path):
    raw, image, report = readouts["chart"]
    for sub in ("night1/x.raw", "night1/deep/y.raw", "z.raw"):
        link(raw, tmp_path / "in" / sub)
    out = tmp_path / "out"
    flat = export("--format", "rgb", "-o", tmp_path / "flat", tmp_path / "in")
    assert flat.returncode == 0 and sorted(p.name for p in (tmp_path / "flat").iterdir()) == ["failed.tsv", "z.rgb", "z.txt"]
    run = export("--format", "rgb", "-r", "-o", out, tmp_path / "in")
    assert run.returncode == 0, run.stderr
    for sub in ("night1/x", "night1/deep/y", "z"):
        assert (out / f"{sub}.rgb").read_bytes() == image and (out / f"{sub}.txt").read_bytes() == report


@pytest.mark.parametrize("options", [
    ["--format", "rgb"],
    ["--format", "rgb", "--demosaic", "directional"],
    ["--format", "rgb", "--half", "--white-balance", "auto"],
    ["--format", "tiff", "--demosaic", "gradient"],
    ["--format", "tiff", "--compress", "--crop"],
    ["--format", "png", "--preview", "--shrink", "4"],
    ["--format", "npy"],
    ["--format", "pam"],
    ["--format", "dng", "--as-shot-neutral", "0.5,1,0.7"],
])
def test_the_batch_writes_the_one_file_forms_bytes(readouts, tmp_path, options):
    out = tmp_path / "out"
    names = ("chart", "noise")
    run = export(*options, "-j", 2, "-o", out, *(readouts[n][0] for n in names))
    assert run.returncode == 0, run.stderr
    ext = options[1]
    for name in names:
        single = tmp_path / f"single-{name}.{ext}"
        one = export(*options, readouts[name][0], single)
        assert one.returncode == 0, one.stderr
        assert (out / f"{name}.{ext}").read_bytes() == single.read_bytes(), name
        if ext == "rgb":
            assert (out / f"{name}.txt").read_bytes() == one.stdout


def test_the_one_file_rgb_form_is_the_converters(readouts, tmp_path):
    raw, image, report = readouts["noise"]
    run = export("--format", "rgb", raw, tmp_path / "x.rgb")
    assert run.returncode == 0 and run.stdout == report
    assert (tmp_path / "x.rgb").read_bytes() == image
    named = export(raw, tmp_path / "y.rgb")  # told by the extension
    assert named.returncode == 0 and (tmp_path / "y.rgb").read_bytes() == image
    assert export("--format", "rgb", raw, "-").returncode == 1  # its report would go into the image


def inodes(folder):
    return {p.name: p.stat().st_ino for p in folder.iterdir()}


def test_a_rerun_redoes_exactly_what_is_missing_or_damaged(readouts, tmp_path):
    raw, image, report = readouts["chart"]
    names = ["removed", "truncated", "no-report", "bad-report", "stale", "kept"]
    for name in names:
        link(raw, tmp_path / "in" / f"{name}.raw")
    out = tmp_path / "out"
    assert export("--format", "rgb", "-o", out, tmp_path / "in").returncode == 0
    before = inodes(out)
    (out / "removed.rgb").unlink()
    os.truncate(out / "truncated.rgb", IMAGE_BYTES - 1)
    (out / "no-report.txt").unlink()
    (out / "bad-report.txt").write_text("5 pixels remapped\n")
    # An input newer than its output: its output is redone.
    stale = tmp_path / "in" / "stale.raw"
    os.unlink(stale)
    stale.write_bytes(readouts["noise"][0].read_bytes())
    later = (out / "stale.rgb").stat().st_mtime + 10
    os.utime(stale, (later, later))
    run = export("--format", "rgb", "-o", out, tmp_path / "in")
    assert run.returncode == 0, run.stderr
    assert "5 converted, 1 already done" in run.stderr.decode()
    after = inodes(out)
    assert after["kept.rgb"] == before["kept.rgb"] and after["kept.txt"] == before["kept.txt"]
    for name in names[1:-1]:
        assert after[f"{name}.rgb"] != before[f"{name}.rgb"], name
    for name in names:
        expected = readouts["noise"] if name == "stale" else readouts["chart"]
        assert (out / f"{name}.rgb").read_bytes() == expected[1], name
        assert (out / f"{name}.txt").read_bytes() == expected[2], name
    forced = export("--format", "rgb", "--force", "-o", out, tmp_path / "in")
    assert forced.returncode == 0 and "6 converted, 0 already done" in forced.stderr.decode()
    assert all(inodes(out)[f"{n}.rgb"] != after[f"{n}.rgb"] for n in names)


@pytest.mark.parametrize("fmt, damage", [
    ("tiff", lambda p: os.truncate(p, p.stat().st_size - 100)),
    ("png", lambda p: os.truncate(p, p.stat().st_size - 1)),
    ("npy", lambda p: os.truncate(p, p.stat().st_size // 2)),
    ("dng", lambda p: os.truncate(p, 4096)),
    ("fits", lambda p: os.truncate(p, p.stat().st_size - 2880)),
])
def test_damaged_outputs_of_every_format_are_redone(readouts, tmp_path, fmt, damage):
    raw = readouts["chart"][0]
    link(raw, tmp_path / "in" / "a.raw")
    link(raw, tmp_path / "in" / "b.raw")
    out = tmp_path / "out"
    options = ["--format", fmt] + (["--compress"] if fmt in ("tiff", "png") else [])
    assert export(*options, "-o", out, tmp_path / "in").returncode == 0
    whole = (out / f"a.{fmt}").read_bytes()
    before = inodes(out)
    damage(out / f"a.{fmt}")
    run = export(*options, "-o", out, tmp_path / "in")
    assert run.returncode == 0 and "1 converted, 1 already done" in run.stderr.decode(), run.stderr
    assert (out / f"a.{fmt}").read_bytes() == whole
    assert inodes(out)[f"b.{fmt}"] == before[f"b.{fmt}"]


def test_an_output_that_is_an_input_fails_alone_and_nothing_is_damaged(readouts, tmp_path):
    raw, image, _ = readouts["chart"]
    folder = tmp_path / "shared"
    folder.mkdir()
    mine = folder / "mine.rgb"
    mine.write_bytes(image)  # an image given as an input, whose output would be itself
    link(raw, folder / "other.raw")
    run = export("--format", "rgb", "-o", folder, mine, folder / "other.raw")
    assert run.returncode == 1
    assert mine.read_bytes() == image
    assert [(r[0], r[1]) for r in failed_list(folder)] == [(str(mine), "-2")]
    assert (folder / "other.rgb").read_bytes() == image


@pytest.mark.slow
@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_signal_stops_cleanly_and_a_rerun_completes(readouts, tmp_path, sig, status):
    raw = readouts["noise"][0]
    count = 40
    for i in range(count):
        link(raw, tmp_path / "in" / f"n{i:02}.raw")
    out = tmp_path / "out"
    # Slow outputs, one at a time: the signal comes mid-run.
    options = ["--format", "png", "-j", "1"]
    run = subprocess.Popen([EXPORT, *options, "-o", out, tmp_path / "in"], stderr=subprocess.PIPE)
    deadline = time.monotonic() + 120
    while not list(out.glob("*.png")) and time.monotonic() < deadline and run.poll() is None:
        time.sleep(0.02)
    run.send_signal(sig)
    _, stderr = run.communicate(timeout=120)
    assert run.returncode == status, stderr
    done = sorted(out.glob("*.png"))
    assert 0 < len(done) < count
    no_temporaries(out)
    assert b"converted" in stderr and b"signal" in stderr
    again = export(*options[:-2], "-o", out, tmp_path / "in")
    assert again.returncode == 0
    assert f"{count - len(done)} converted, {len(done)} already done" in again.stderr.decode()
    no_temporaries(out)


def test_the_progress_line_only_on_a_terminal(readouts, tmp_path):
    raw = readouts["chart"][0]
    link(raw, tmp_path / "in" / "a.raw")
    plain = export("--format", "npy", "-o", tmp_path / "plain", tmp_path / "in")
    assert plain.returncode == 0 and b"\r" not in plain.stderr and b"1 converted" in plain.stderr
    forced = export("--format", "npy", "--progress", "-o", tmp_path / "forced", tmp_path / "in")
    assert forced.returncode == 0 and b"\r" in forced.stderr and b"1/1 files" in forced.stderr
    quiet = export("--format", "npy", "--quiet", "-o", tmp_path / "quiet", tmp_path / "in")
    assert quiet.returncode == 0 and quiet.stderr == b""
    # script(1) gives the run a terminal as its standard error.
    command = f"'{EXPORT}' --format npy -o '{tmp_path / 'tty'}' '{tmp_path / 'in'}'"
    tty = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, stdin=subprocess.DEVNULL)
    assert tty.returncode == 0 and b"\r" in tty.stdout and b"1/1 files" in tty.stdout


def options_of(help_text):
    """The options in the first column of --help's listing."""
    names = set()
    for line in help_text.splitlines():
        first = re.match(r"^  (-\S+)", line)
        if first:
            names.update(n.split(":")[0] for n in first.group(1).split(","))
    return names


def test_the_manual_documents_the_options_that_help_lists():
    listed = options_of(export("--help").stdout.decode())
    page = (BUILD / "man" / "rawrgb-export.1").read_text()
    options = page.split(".SH OPTIONS", 1)[1].split(".SH", 1)[0].replace("\\-", "-")
    documented = set(re.findall(r"\\fB(--?[\w-]+)\\fR", options))
    assert listed and listed == documented
