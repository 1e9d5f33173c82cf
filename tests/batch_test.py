"""rawrgb-export's batch form (-o DIR), end to end: every output equal to the
one-file form's (and, for rgb, to the converter's own bytes and report),
failures listed and the others exact, collisions and usage errors refused
before anything is written, reruns that redo exactly what is missing or
damaged, a signal that leaves no temporary file, and the progress line only
on a terminal. What it never does: write an input through a link or hard
link in DIR, mix two runs' pairs, leave a killed run's temporaries, stop at
a folder it can't read, put a name's control bytes on the terminal, or
claim success when failed.tsv was not written. The manual page's options
against --help's.

RAWRGB_BUILD names the build folder (rawrgb, rawrgb-chart, rawrgb-export,
man/rawrgb-export.1)."""
import os
import pathlib
import re
import shutil
import signal
import struct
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
             "back\\slash", "ünïcødé", "clear\x1b[2J\x1bcscreen", "bell\x07\x7f", "c1\u009bcsi"]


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


@pytest.mark.parametrize("given, listed", [
    ("in", "in/sub/short.raw"),
    ("in/", "in/sub/short.raw"),
    ("./in//", "./in//sub/short.raw"),  # the given part as given, the joined parts with one '/'
])
def test_failed_list_names_a_found_input_by_the_folder_given_and_a_slash(readouts, tmp_path, given, listed):
    link(readouts["short"][0], tmp_path / "in" / "sub" / "short.raw")
    link(readouts["short"][0], tmp_path / "in" / "top.raw")
    run = export("--format", "rgb", "-r", "-o", "out", given, cwd=tmp_path)
    assert run.returncode == 1, run.stderr
    # Sorted by the names as listed: byte order, the same on every platform.
    assert [row[:2] for row in failed_list(tmp_path / "out")] == [[listed, "-6"], [listed[:-13] + "top.raw", "-6"]]


def test_failed_list_escapes_what_would_break_a_line(readouts, tmp_path):
    bad = tmp_path / "in" / "a\tb\nc\\d.raw"
    bad.parent.mkdir()
    bad.write_bytes(b"short")
    out = tmp_path / "out"
    assert export("--format", "rgb", "-o", out, bad.parent).returncode == 1
    rows = failed_list(out)
    assert len(rows) == 1 and rows[0][0] == str(bad.parent) + "/a\\tb\\nc\\\\d.raw" and rows[0][1] == "-6"


@pytest.mark.parametrize("name, shown", [
    (b"clear\x1b[2J\x1bc.raw", rb"clear\x1b[2J\x1bc.raw"),
    (b"bell\x07del\x7f.raw", rb"bell\x07del\x7f.raw"),
    ("c1\u009bcsi.raw".encode(), rb"c1\xc2\x9bcsi.raw"),  # U+009B, a terminal's CSI
    (b"line\nbreak\r.raw", rb"line\nbreak\r.raw"),
    (b"bad\xff\xfeutf8.raw", rb"bad\xff\xfeutf8.raw"),  # not UTF-8: each byte
    ("ünïcødé €.raw".encode(), "ünïcødé €.raw".encode()),  # printable: as it is
])
def test_names_reach_the_terminal_with_their_control_bytes_escaped(tmp_path, name, shown):
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / os.fsdecode(name)).write_bytes(b"short")
    for options in ([], ["--progress"]):
        run = export("--format", "rgb", *options, "-o", tmp_path / "out", folder)
        assert run.returncode == 1
        text = run.stderr
        if options:  # the progress line's own redraw, and nothing else
            text = text.replace(b"\x1b[K", b"").replace(b"\r", b"")
        assert re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", text) is None, text
        assert shown in text, text
        # failed.tsv keeps its own escaping: a newline and a carriage return
        # as \n and \r, the other bytes as they are.
        listed = (tmp_path / "out" / "failed.tsv").read_bytes().split(b"\t")[0]
        assert listed == os.fsencode(folder) + b"/" + name.replace(b"\n", b"\\n").replace(b"\r", b"\\r")


@pytest.mark.parametrize("listing, message", [
    ("a.raw\nb.raw\n".encode("utf-16"), "UTF-16"),  # with its byte-order mark, as Windows writes it
    ("a.raw\nb.raw\n".encode("utf-16-be"), "UTF-8"),  # no mark, NUL bytes in a list of lines
    (b"\xfe\xff" + "a.raw\n".encode("utf-16-be"), "UTF-16"),
    ("a.raw\n".encode("utf-32"), "UTF-32"),
    (b"\xef\xbb\xbfa.raw\nb\x00.raw\n", "NUL"),  # a name can't hold one
])
def test_a_list_of_names_not_in_utf8_is_refused_in_one_readable_line(readouts, tmp_path, listing, message):
    link(readouts["chart"][0], tmp_path / "a.raw")
    (tmp_path / "list").write_bytes(listing)
    run = export("--format", "rgb", "-o", "out", "--files-from", "list", cwd=tmp_path)
    assert run.returncode == 2
    line = run.stderr.decode("utf-8")
    assert line.count("\n") == 1 and "list" in line and message in line and "must be UTF-8" in line, line
    assert re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", line) is None
    assert not (tmp_path / "out").exists()


def test_a_list_of_utf8_names_with_bytes_of_other_encodings_is_still_taken(readouts, tmp_path):
    raw, image, _ = readouts["chart"]
    name = b"latin1-\xe9t\xe9.raw"  # not UTF-8, but a name on Linux: bytes
    link(raw, tmp_path / os.fsdecode(name))
    (tmp_path / "list").write_bytes(b"\xef\xbb\xbf" + name + b"\r\n")
    run = export("--format", "rgb", "-o", "out", "--files-from", "list", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "out" / os.fsdecode(name[:-4] + b".rgb")).read_bytes() == image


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
    (["--format", ""], "--format is given an empty value"),
    (["--format", "rgb", "--jobs", ""], "--jobs is given an empty value"),
    (["--format", "rgb", "--files-from", ""], "--files-from is given an empty value"),
    (["--format", "rgb", "--jobs", "0x10"], "--jobs: '0x10' is not a decimal count"),
    (["--format", "rgb", "-j", "+5"], "--jobs: '+5' is not a decimal count"),
    (["--format", "rgb", "--jobs", "4097"], "--jobs: '4097' is not in range 1 to 4096"),
    (["--format", "rgb", "--threads", " 7"], "--threads: ' 7' is not a decimal count"),
    (["--format", "rgb", "--force=1"], "--force is a flag and takes no value"),
    (["--format", "rgb", "-q1"], "-1 is no option"),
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
    (tmp_path / "in" / "linked").symlink_to(tmp_path / "in" / "night1")  # a link to a folder: not followed
    out = tmp_path / "out"
    flat = export("--format", "rgb", "-o", tmp_path / "flat", tmp_path / "in")
    assert flat.returncode == 0 and sorted(p.name for p in (tmp_path / "flat").iterdir()) == ["failed.tsv", "z.rgb", "z.txt"]
    run = export("--format", "rgb", "-r", "-o", out, tmp_path / "in")
    assert run.returncode == 0, run.stderr
    for sub in ("night1/x", "night1/deep/y", "z"):
        assert (out / f"{sub}.rgb").read_bytes() == image and (out / f"{sub}.txt").read_bytes() == report
    assert not (out / "linked").exists() and "3 converted" in run.stderr.decode()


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
    # A file of its own: its link to the others' file goes below, and a
    # link that goes changes the file's change time.
    stale = tmp_path / "in" / "stale.raw"
    os.unlink(stale)
    shutil.copyfile(raw, stale)
    out = tmp_path / "out"
    assert export("--format", "rgb", "-o", out, tmp_path / "in").returncode == 0
    before = inodes(out)
    (out / "removed.rgb").unlink()
    os.truncate(out / "truncated.rgb", IMAGE_BYTES - 1)
    (out / "no-report.txt").unlink()
    (out / "bad-report.txt").write_text("5 pixels remapped\n")
    # An input newer than its output: its output is redone.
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


def cut_by(count):
    def cut(output, _input, _older):
        os.truncate(output, output.stat().st_size - count)
    return cut


def png_length_damaged(output, _input, _older):
    """The length field of the chunk at the middle of the file, one more."""
    png = bytearray(output.read_bytes())
    at = 8
    while True:
        length = struct.unpack_from(">I", png, at)[0]
        if at + 12 + length > len(png) // 2:
            break
        at += 12 + length
    assert png[at + 4:at + 8] == b"IDAT" and 0 < at < len(png) - 12
    struct.pack_into(">I", png, at, length + 1)
    output.write_bytes(png)


# An older readout put over the input by the usual tools, which keep its old
# modification time: only the input's change time tells.
def copied_over_with_its_times(output, input, older):
    subprocess.run(["cp", "-p", older, input], check=True)
    assert input.stat().st_mtime_ns < output.stat().st_mtime_ns


def rewritten_then_dated_back(output, input, older):
    input.write_bytes(older.read_bytes())
    os.utime(input, ns=(older.stat().st_atime_ns, older.stat().st_mtime_ns))
    assert input.stat().st_mtime_ns < output.stat().st_mtime_ns


def renamed_over(output, input, older):
    moved = input.parent.parent / "moved.raw"
    shutil.copy2(older, moved)
    os.rename(moved, input)
    assert input.stat().st_mtime_ns < output.stat().st_mtime_ns


def clock_past(path):
    """Waits until the file system's clock is past `path`'s modification
    time, so that a change made now has a later time."""
    probe = path.parent.parent / "probe"
    for _ in range(100000):
        probe.touch()
        if probe.stat().st_mtime_ns > path.stat().st_mtime_ns:
            return
    pytest.fail("the file system's clock does not move")


@pytest.mark.parametrize("fmt, damage", [
    ("tiff", cut_by(100)),
    ("png", cut_by(1)),
    ("npy", lambda output, *_: os.truncate(output, output.stat().st_size // 2)),
    ("dng", lambda output, *_: os.truncate(output, 4096)),
    ("png", png_length_damaged),
    ("rgb", copied_over_with_its_times),
    ("tiff", rewritten_then_dated_back),
    ("npy", renamed_over),
    ("fits", cut_by(2880)),
], ids=["tiff-cut", "png-cut", "npy-halved", "dng-cut", "png-length", "rgb-cp-p", "tiff-utime", "npy-renamed",
        "fits-cut"])
def test_damaged_outputs_of_every_format_are_redone(readouts, tmp_path, fmt, damage):
    raw = readouts["chart"][0]
    a = tmp_path / "in" / "a.raw"
    a.parent.mkdir()
    shutil.copyfile(raw, a)  # a file of its own, which a row may change
    link(raw, tmp_path / "in" / "b.raw")
    # Another readout, dated an hour back: older than any output.
    older = tmp_path / "older.raw"
    shutil.copyfile(readouts["noise"][0], older)
    hour_ago = time.time_ns() - 3600 * 10**9
    os.utime(older, ns=(hour_ago, hour_ago))
    out = tmp_path / "out"
    options = ["--format", fmt] + (["--compress"] if fmt in ("tiff", "png") else [])
    assert export(*options, "-o", out, tmp_path / "in").returncode == 0
    before = inodes(out)
    clock_past(out / f"a.{fmt}")
    damage(out / f"a.{fmt}", a, older)
    run = export(*options, "-o", out, tmp_path / "in")
    assert run.returncode == 0 and "1 converted, 1 already done" in run.stderr.decode(), run.stderr
    # As the one-file form converts the input as it is now.
    single = export(*options, a, tmp_path / f"single.{fmt}")
    assert single.returncode == 0, single.stderr
    assert (out / f"a.{fmt}").read_bytes() == (tmp_path / f"single.{fmt}").read_bytes()
    if fmt == "rgb":
        assert (out / "a.txt").read_bytes() == single.stdout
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


# Every catchable signal whose default action ends a process and that comes
# from outside: kill, a terminal, timeout -s, Slurm's --signal and time
# limit, a CPU-time limit.
STOPPING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT, signal.SIGUSR1,
            signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGIO,
            signal.SIGPWR, signal.SIGSTKFLT, signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]


# Files in DIR that lead to inputs of the run, by a symbolic link ("->") or
# a hard link ("=="): each input stays as it was, the output that would be
# written over one is its item's failure (-2), the others are converted.
@pytest.mark.parametrize("made, failing", [
    ({"a.txt": "-> a.raw"}, ["a.raw"]),  # the report onto its own input
    ({"a.rgb": "-> b.raw", "a.txt": "-> c.raw"}, ["a.raw"]),  # onto two other inputs
    ({"b.txt": "-> c.raw", "c.rgb": "== a.raw"}, ["b.raw", "c.raw"]),
    ({"failed.tsv": "-> a.raw"}, []),  # the list: not written, and the run fails
    ({"failed.tsv": "== b.raw", "a.txt": "-> a.raw"}, ["a.raw"]),
])
def test_a_file_in_dir_that_leads_to_an_input_is_never_written(readouts, tmp_path, made, failing):
    raw, image, report = readouts["chart"]
    inputs, out = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    for name in ("a", "b", "c"):
        (inputs / f"{name}.raw").write_bytes(raw.read_bytes())  # each its own file
    out.mkdir()
    for name, how in made.items():
        kind, target = how.split()
        if kind == "->":
            (out / name).symlink_to(inputs / target)
        else:
            os.link(inputs / target, out / name)
    run = export("--format", "rgb", "-o", out, inputs)
    assert run.returncode == 1, run.stderr
    for name in ("a", "b", "c"):
        assert (inputs / f"{name}.raw").read_bytes() == raw.read_bytes(), name
    stderr = run.stderr.decode()
    if "failed.tsv" in made:
        assert "failed.tsv is an input of this run" in stderr
        last = stderr.splitlines()[-1]
        assert "not written" in last and "(see" not in last, last
    else:
        assert sorted(row[0] for row in failed_list(out)) == [str(inputs / n) for n in failing]
        assert all(row[1] == "-2" and "is an input of this run" in row[2] for row in failed_list(out))
    for name in ("a", "b", "c"):
        if f"{name}.raw" not in failing:
            assert (out / f"{name}.rgb").read_bytes() == image and (out / f"{name}.txt").read_bytes() == report, name


def run_unprivileged(command, **kw):
    """The command as a user whom file permissions bind: as root, with the
    capabilities that override them dropped (setpriv); else as it is."""
    if os.geteuid() == 0:
        command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", *command]
    return subprocess.run(command, capture_output=True, **kw)


def too_deep(top):
    """A tree under `top` whose path is longer than PATH_MAX; its depths."""
    fd = os.open(top, os.O_RDONLY)
    try:
        for _ in range(20):  # 20 x 250 bytes: past 4096
            os.mkdir("d" * 250, dir_fd=fd)
            fd, old = os.open("d" * 250, os.O_RDONLY, dir_fd=fd), fd
            os.close(old)
    finally:
        os.close(fd)
    return top


# A folder that -r can't read is a line of failed.tsv; the rest converts.
@pytest.mark.parametrize("case", ["no permission", "top no permission", "past PATH_MAX"])
def test_a_folder_that_cant_be_read_is_a_failure_and_the_rest_converts(readouts, tmp_path, case):
    raw, image, report = readouts["chart"]
    inputs, out = tmp_path / "in", tmp_path / "out"
    link(raw, inputs / "top.raw")
    link(raw, inputs / "ok" / "x.raw")
    if case == "past PATH_MAX":
        bad = inputs / "deep"
        bad.mkdir()
        too_deep(bad)
        given = [inputs]
    else:
        bad = inputs / "locked" if case == "no permission" else tmp_path / "locked"
        link(raw, bad / "hidden.raw")
        bad.chmod(0)
        given = [inputs] if case == "no permission" else [inputs, bad]
    try:
        run = run_unprivileged([EXPORT, "--format", "rgb", "-r", "-o", out, *given])
    finally:
        if bad.name == "locked":
            bad.chmod(0o755)
    assert run.returncode == 1, run.stderr
    assert (out / "top.rgb").read_bytes() == image and (out / "top.txt").read_bytes() == report
    assert (out / "ok" / "x.rgb").read_bytes() == image
    rows = failed_list(out)
    assert len(rows) == 1 and rows[0][1] == "-1" and rows[0][2].startswith("can't read the folder"), rows
    if case == "past PATH_MAX":
        assert rows[0][0].startswith(str(bad) + "/" + "d" * 250) and "too long" in rows[0][2], rows
    else:
        assert rows[0][0] == str(bad) and "ermission denied" in rows[0][2], rows
    assert not (out / "locked").exists()


def test_a_dir_that_cant_be_written_fails_every_file_and_the_summary_says_so(readouts, tmp_path):
    link(readouts["chart"][0], tmp_path / "in" / "a.raw")
    out = tmp_path / "out"
    out.mkdir()
    out.chmod(0o555)
    try:
        run = run_unprivileged([EXPORT, "--format", "rgb", "-o", out, tmp_path / "in"])
    finally:
        out.chmod(0o755)
    assert run.returncode == 1
    lines = run.stderr.decode().splitlines()
    assert any(f"can't create {out}/a.rgb" in line for line in lines), lines
    assert f"can't write {out}/failed.tsv" in lines[-2] and "not written" in lines[-1], lines
    assert list(out.iterdir()) == []


@pytest.mark.slow
def test_two_runs_into_one_dir_at_once_never_mix_a_pair(readouts, tmp_path):
    """Two runs with --force, of inputs of the same names: every output and
    its report always come from one input, and a job that meets the other
    run writing its output fails with that message."""
    names = [f"n{i}" for i in range(4)]
    for name in names:
        link(readouts["chart"][0], tmp_path / "chart" / f"{name}.raw")
        link(readouts["noise"][0], tmp_path / "noise" / f"{name}.raw")
    out = tmp_path / "out"
    pairs = {(readouts[k][1], readouts[k][2]) for k in ("chart", "noise")}
    for _ in range(12):
        runs = [subprocess.Popen([EXPORT, "--format", "rgb", "--force", "-j", "2", "-o", out, tmp_path / k],
                                 stderr=subprocess.PIPE) for k in ("chart", "noise")]
        for r in runs:
            _, stderr = r.communicate(timeout=300)
            assert r.returncode in (0, 1), stderr
            for line in stderr.decode().splitlines()[:-1]:
                assert re.fullmatch(rf"rawrgb-export: another run is writing {out}/n\d\.rgb", line), line
        for name in names:
            pair = ((out / f"{name}.rgb").read_bytes(), (out / f"{name}.txt").read_bytes())
            assert pair in pairs, name
        no_temporaries(out)


@pytest.mark.slow
def test_a_killed_runs_temporaries_are_removed_by_the_rerun_and_only_those(readouts, tmp_path):
    raw = readouts["noise"][0]
    for i in range(6):
        link(raw, tmp_path / "in" / f"n{i}.raw")
    out = tmp_path / "out"
    out.mkdir()
    # Other programs' files that look like temporaries, and one of this
    # tool's beside an output that is not written.
    others = [".n5.png.Ab12Cd", "n5.png.Ab12Cd", ".n5.png.rawrgb-partial", "n5.png.rawrgb-part",
              ".other.png.rawrgb-part"]
    for name in others:
        (out / name).write_bytes(b"not ours to remove")
    options = ["--format", "png", "-j", "1"]
    run = subprocess.Popen([EXPORT, *options, "-o", out, tmp_path / "in"], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while not list(out.glob(".n*.png.rawrgb-part")) and time.monotonic() < deadline and run.poll() is None:
        time.sleep(0.005)
    run.kill()
    run.wait(timeout=60)
    left = sorted(p.name for p in out.glob(".n?.png.rawrgb-part"))
    assert left, "the run ended before it was killed"
    again = export(*options, "-o", out, tmp_path / "in")
    assert again.returncode == 0, again.stderr
    assert sorted(p.name for p in out.glob("*.rawrgb-part")) == sorted(n for n in others if n.endswith("-part")
                                                                        and not n.startswith(".n"))
    for name in others:
        assert (out / name).read_bytes() == b"not ours to remove", name
    single = tmp_path / "single.png"
    assert export("--format", "png", raw, single).returncode == 0
    for i in range(6):
        assert (out / f"n{i}.png").read_bytes() == single.read_bytes()


@pytest.mark.slow
@pytest.mark.parametrize("sig, ignored, stops", [(s, False, True) for s in STOPPING] + [
    (signal.SIGXFSZ, False, False),  # a failed write's: the write fails instead, the run goes on
    (signal.SIGPIPE, False, False),
    (signal.SIGHUP, True, False),  # ignored from the start, as under nohup: it stays ignored
], ids=lambda v: v.name if isinstance(v, signal.Signals) else str(v))
def test_a_signal_stops_cleanly_and_a_rerun_completes(readouts, tmp_path, sig, ignored, stops):
    raw = readouts["noise"][0]
    count = 6
    for i in range(count):
        link(raw, tmp_path / "in" / f"n{i:02}.raw")
    out = tmp_path / "out"

    def dispositions():  # in the child: as a shell's foreground job has them, or nohup's
        for s in {*STOPPING, sig}:
            signal.signal(s, signal.SIG_IGN if ignored and s == sig else signal.SIG_DFL)

    # Slow outputs, two at a time: the signal comes mid-run, with two
    # temporaries in flight.
    options = ["--format", "png", "-j", "2"]
    run = subprocess.Popen([EXPORT, *options, "-o", out, tmp_path / "in"], stderr=subprocess.PIPE,
                           preexec_fn=dispositions)
    deadline = time.monotonic() + 120
    while not list(out.glob("*.png")) and time.monotonic() < deadline and run.poll() is None:
        time.sleep(0.02)
    run.send_signal(sig)
    _, stderr = run.communicate(timeout=120)
    done = sorted(out.glob("*.png"))
    if stops:
        assert run.returncode == 128 + sig, stderr
        assert 0 < len(done) < count
        assert b"converted" in stderr and f"stopped by signal {int(sig)};".encode() in stderr
    else:
        assert run.returncode == 0, stderr
        assert len(done) == count
    no_temporaries(out)
    assert (out / "failed.tsv").read_text() == ""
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
