"""What a careful caller may pass the module, and what it must do then: a
path with a NUL byte is refused before anything is opened (never cut short
into a file the caller did not name); read() takes the converter's refusals,
a FIFO that nobody writes included, without waiting; an option of the wrong
type is a rawrgb.Error that is also a TypeError, while NumPy's own scalars
are taken for every option as the Python numbers and bools they stand for;
the module's table of colours can't be made writeable; every exception survives
pickle, so that a multiprocessing Pool over files with one bad one raises;
an interpreter that exits while a daemon thread converts ends cleanly;
without NumPy, the failed import says last what to install.

RAWRGB_BUILD names the build folder with rawrgb-chart."""
import multiprocessing
import os
import pathlib
import pickle
import subprocess
import sys
import threading

import numpy
import pytest

import rawrgb

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()


@pytest.fixture(scope="module")
def raw(tmp_path_factory):
    path = tmp_path_factory.mktemp("hardening") / "chart.raw"
    subprocess.run([BUILD / "rawrgb-chart", path], check=True)
    return path


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path])
def test_a_path_with_a_nul_is_refused_and_nothing_is_written(raw, tmp_path, kind):
    victim = tmp_path / "victim.rgb"
    victim.write_bytes(b"the caller's own file")
    calls = [
        (-2, lambda: rawrgb.convert_file(kind(str(raw)), kind(str(victim) + "\0.new"))),
        (-1, lambda: rawrgb.convert_file(kind(str(raw) + "\0.other"), kind(str(tmp_path / "out.rgb")))),
        (-1, lambda: rawrgb.read(kind(str(raw) + "\0"))),
    ]
    for status, call in calls:
        with pytest.raises(rawrgb.PathError) as caught:
            call()
        error = caught.value
        assert error.status == status and isinstance(error, ValueError) and isinstance(error, rawrgb.FileError)
        assert "NUL" in str(error)
    assert victim.read_bytes() == b"the caller's own file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["victim.rgb"]


def test_read_takes_the_converters_refusals_without_waiting(raw, tmp_path):
    fifo = tmp_path / "fifo.raw"
    os.mkfifo(fifo)
    outcome = {}

    def read_fifo():
        try:
            rawrgb.read(fifo)
        except rawrgb.Error as e:
            outcome["error"] = e

    reader = threading.Thread(target=read_fifo, daemon=True)
    reader.start()
    reader.join(60)  # a wait for a writer would never end
    assert not reader.is_alive(), "read() waits for a FIFO's writer"
    assert isinstance(outcome.get("error"), rawrgb.FileError) and outcome["error"].status == -3
    # The same status as the library's file call of the same FIFO.
    with pytest.raises(rawrgb.FileError) as caught:
        rawrgb.convert_file(fifo, tmp_path / "out.rgb")
    assert caught.value.status == outcome["error"].status
    with pytest.raises(rawrgb.FileError) as folder:
        rawrgb.read(tmp_path)
    assert folder.value.status == -1


def calls(raw, options):
    """The calls on data and on a path that take `options`: convert and
    read, or mosaic and read_mosaic for the mosaic's options."""
    if {"bits", "repaired"} & options.keys():
        return (lambda: rawrgb.mosaic(raw.read_bytes(), **options), lambda: rawrgb.read_mosaic(raw, **options))
    return (lambda: rawrgb.convert(raw.read_bytes(), **options), lambda: rawrgb.read(raw, **options))


@pytest.mark.parametrize("options", [
    dict(demosaic=["gradient"]),
    dict(demosaic={}),
    dict(demosaic=2),
    dict(half="yes"),
    dict(half=1.0),
    dict(half=numpy.float64(1.0)),
    dict(white_balance={}),
    dict(white_balance={1, 2, 3}),
    dict(white_balance=b"abc"),
    dict(white_balance=object()),
    dict(white_balance=("1", None, 1)),
    dict(threads=numpy.bool_(True)),
    dict(threads=numpy.float64(2.0)),
    dict(bits=numpy.bool_(True)),
    dict(bits=numpy.float64(16.0)),
    dict(repaired=numpy.float32(1.0)),
    dict(repaired=None),
])
def test_an_option_of_the_wrong_type_is_an_error_and_a_type_error(raw, options):
    for call in calls(raw, options):
        with pytest.raises(rawrgb.ArgumentTypeError) as caught:
            call()
        assert isinstance(caught.value, TypeError) and isinstance(caught.value, rawrgb.Error)
        assert caught.value.status == -10


# NumPy's own scalars, as a program that computes its options with NumPy
# passes them: each the Python value it stands for (the options that are
# True or False take 0 and 1 of any integer type too, as they take Python's
# 0 and 1), or refused as that value is.
NUMPY_SCALARS = {
    "half numpy.bool_(True)": (dict(half=numpy.bool_(True)), dict(half=True)),
    "half numpy.bool_(False)": (dict(half=numpy.bool_(False)), dict(half=False)),
    "half numpy.int64(1)": (dict(half=numpy.int64(1)), dict(half=True)),
    "half numpy.int64(2)": (dict(half=numpy.int64(2)), rawrgb.ArgumentError),
    "threads numpy.int32(2)": (dict(demosaic="gradient", threads=numpy.int32(2)),
                               dict(demosaic="gradient", threads=2)),
    "threads numpy.uint64(0)": (dict(demosaic="gradient", threads=numpy.uint64(0)),
                                dict(demosaic="gradient", threads=0)),
    "threads numpy.int64(-1)": (dict(threads=numpy.int64(-1)), rawrgb.ArgumentError),
    "repaired numpy.bool_(True)": (dict(repaired=numpy.bool_(True)), dict(repaired=True)),
    "repaired numpy.uint8(0)": (dict(repaired=numpy.uint8(0)), dict(repaired=False)),
    "repaired numpy.int8(2)": (dict(repaired=numpy.int8(2)), rawrgb.ArgumentError),
    "bits numpy.int64(16)": (dict(bits=numpy.int64(16)), dict(bits=16)),
    "bits numpy.uint16(10)": (dict(bits=numpy.uint16(10)), dict(bits=10)),
    "bits numpy.int64(12)": (dict(bits=numpy.int64(12)), rawrgb.ArgumentError),
    "both of the mosaic's": (dict(repaired=numpy.bool_(True), bits=numpy.int16(16)), dict(repaired=True, bits=16)),
    "repaired numpy.bool_, bits numpy.int64(10)": (dict(repaired=numpy.bool_(True), bits=numpy.int64(10)),
                                                   rawrgb.ArgumentError),
}


@pytest.mark.parametrize("given, expected", NUMPY_SCALARS.values(), ids=NUMPY_SCALARS.keys())
def test_numpys_scalars_are_the_values_they_stand_for(raw, given, expected):
    if not isinstance(expected, dict):
        for call in calls(raw, given):
            with pytest.raises(expected) as caught:
                call()
            assert caught.value.status == -10 and not isinstance(caught.value, TypeError)
        return
    for call, plain in zip(calls(raw, given), calls(raw, expected)):
        got, wanted = call(), plain()
        if not isinstance(got, numpy.ndarray):  # (image, report)
            assert got[1] == wanted[1]
            got, wanted = got[0], wanted[0]
        assert got.shape == wanted.shape and numpy.array_equal(got, wanted)


def make_writeable():
    rawrgb.CFA.flags.writeable = True


# What a caller might try on the module's table of colours: each refused, so
# that the table stays the same for every other caller.
CFA_CHANGES = {
    "an element": lambda: rawrgb.CFA.__setitem__((0, 0), 2),
    "writeable again": make_writeable,
    "setflags": lambda: rawrgb.CFA.setflags(write=True),
    "its base writeable": lambda: rawrgb.CFA.base.setflags(write=True),
    "numpy.copyto": lambda: numpy.copyto(rawrgb.CFA, 0),
}


@pytest.mark.parametrize("change", CFA_CHANGES.values(), ids=CFA_CHANGES.keys())
def test_the_table_of_colours_cant_be_changed(change):
    with pytest.raises(ValueError):
        change()
    assert not rawrgb.CFA.flags.writeable
    assert rawrgb.CFA.tolist() == [[0, 1], [1, 2]]


@pytest.mark.parametrize("cls", [rawrgb.Error, rawrgb.LengthError, rawrgb.FileError, rawrgb.NoMemoryError,
                                 rawrgb.ArgumentError, rawrgb.ArgumentTypeError, rawrgb.PathError])
def test_every_exception_survives_pickle(cls):
    error = cls(-7, "x.raw: the input could not be read in full")
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is cls and again.status == -7 and str(again) == str(error)


def read_report(path):
    return rawrgb.read(path)[1]


def test_a_pool_over_files_with_a_bad_one_raises_its_error(raw, tmp_path):
    short = tmp_path / "short.raw"
    short.write_bytes(raw.read_bytes()[:100])
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        with pytest.raises(rawrgb.LengthError) as caught:
            pool.map(read_report, [raw, short, raw], chunksize=1)
    assert caught.value.status == -6 and "short.raw" in str(caught.value)


SHUTDOWN = """
import sys, threading, rawrgb
data = open(sys.argv[1], "rb").read()
def convert(output):
    while True:
        rawrgb.convert(data)
        rawrgb.convert_file(sys.argv[1], output)
for i in range(3):
    threading.Thread(target=convert, args=(f"{sys.argv[2]}.{i}",), daemon=True).start()
threading.Event().wait(0.3)
"""


def test_an_interpreter_that_exits_while_daemon_threads_convert_ends_cleanly(raw, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for _ in range(5):
        run = subprocess.run([sys.executable, "-c", SHUTDOWN, raw, tmp_path / "out.rgb"], capture_output=True,
                             env=env, timeout=120)
        assert run.returncode == 0, run.stderr.decode()
        assert b"terminate" not in run.stderr


def test_without_numpy_the_import_says_what_to_install():
    """NumPy made missing (None in sys.modules, as where it is not
    installed): the last line of the failed import says what to install."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", "import sys; sys.modules['numpy'] = None; import rawrgb"],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 1
    assert run.stderr.strip().splitlines()[-1] == (
        "ModuleNotFoundError: rawrgb needs NumPy: pip install numpy, or apt-get install python3-numpy")
    assert "initialization failed" not in run.stderr and "During handling" not in run.stderr
