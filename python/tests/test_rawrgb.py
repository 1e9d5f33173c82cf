"""The rawrgb module against the converter itself: the image equals its file
byte for byte and the report its report, from every kind of buffer; every
failure raises its exception with the converter's status; the GIL is
released while a conversion runs.

RAWRGB_BUILD names the build folder with rawrgb and rawrgb-chart; the module
is imported from its python/ folder (or, installed, from the path)."""
import mmap
import os
import pathlib
import resource
import subprocess
import sys
import threading
import time

import numpy
import pytest

import rawrgb
from conftest import converted_chart

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build"))


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    """The chart's readout, and the converter's image and report of it."""
    raw, image, counts = converted_chart(tmp_path_factory.mktemp("chart"))
    return raw, image, rawrgb.Report(counts[1], counts[2], counts[3], counts[0])


def buffers(data, folder):
    """The readout as each kind of buffer a user might hold it in."""
    path = folder / "mapped.raw"
    path.write_bytes(data)
    f = open(path, "rb")
    return {
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "numpy": numpy.frombuffer(data, numpy.uint8).copy(),
        "numpy of another type": numpy.frombuffer(data, numpy.uint16),
        "mmap": mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ),
    }


def test_every_buffer_gives_the_converters_image_and_report(chart, tmp_path):
    raw, expected, report = chart
    for kind, data in buffers(raw.read_bytes(), tmp_path).items():
        image, got = rawrgb.convert(data)
        assert image.dtype == numpy.uint16 and image.shape == (2484, 3344, 3), kind
        assert image.flags.c_contiguous and image.flags.owndata, kind
        assert image.tobytes() == expected, kind
        assert got == report and got.total == got.red + got.green + got.blue, kind


def test_an_array_given_as_out_is_written_in_place(chart):
    raw, expected, report = chart
    data = raw.read_bytes()
    out = numpy.full((2484, 3344, 3), 0xA5A5, numpy.uint16)
    for call in (lambda: rawrgb.convert(data, out=out), lambda: rawrgb.read(raw, out=out)):
        image, got = call()
        assert image is out and got == report
        assert out.tobytes() == expected
        out[...] = 0xA5A5
    half = numpy.zeros((1242, 1672, 3), numpy.uint16)
    assert rawrgb.convert(data, half=True, out=half)[0] is half
    assert half.tobytes() == rawrgb.convert(data, half=True)[0].tobytes()
    refused = {
        "another type": numpy.zeros((2484, 3344, 3), numpy.int32),
        "another shape": numpy.zeros((3344, 2484, 3), numpy.uint16),
        "the full size for half": numpy.zeros((2484, 3344, 3), numpy.uint16),
        "not an array": bytearray(2484 * 3344 * 6),
        "not contiguous": numpy.zeros((2484, 3344, 6), numpy.uint16)[:, :, ::2],
        "read-only": numpy.zeros((2484, 3344, 3), numpy.uint16),
    }
    refused["read-only"].flags.writeable = False
    for kind, array in refused.items():
        with pytest.raises(rawrgb.ArgumentError) as e:
            rawrgb.convert(data, half=kind == "the full size for half", out=array)
        assert e.value.status == -10, kind
    # An out that holds the readout itself would be read as it is written.
    shared = numpy.zeros((2484, 3344, 3), numpy.uint16)
    shared.view(numpy.uint8).reshape(-1)[:len(data)] = numpy.frombuffer(data, numpy.uint8)
    with pytest.raises(rawrgb.ArgumentError) as e:
        rawrgb.convert(shared.view(numpy.uint8).reshape(-1)[:len(data)], out=shared)
    assert e.value.status == -10


def test_read_and_convert_file_give_the_converters_files(chart, tmp_path):
    raw, expected, report = chart
    for path in (str(raw), raw, os.fsencode(raw)):
        image, got = rawrgb.read(path)
        assert image.tobytes() == expected and got == report
    before = raw.read_bytes()
    out = tmp_path / "out.rgb"
    assert rawrgb.convert_file(raw, out) == report
    assert out.read_bytes() == expected
    assert rawrgb.convert_file(str(raw), str(tmp_path / "again.rgb")) == report
    assert raw.read_bytes() == before


def expect(error, status, builtin, call, *args, **kwargs):
    with pytest.raises(error) as caught:
        call(*args, **kwargs)
    assert caught.value.status == status
    assert isinstance(caught.value, rawrgb.Error) and isinstance(caught.value, builtin)
    return str(caught.value)


def test_failures_raise_their_errors_with_the_converters_statuses(chart, tmp_path):
    raw, _, _ = chart
    data = raw.read_bytes()
    short = tmp_path / "short.raw"
    short.write_bytes(data[:-1])
    long = tmp_path / "long.raw"
    long.write_bytes(data + b"\0")
    L, F, A = rawrgb.LengthError, rawrgb.FileError, rawrgb.ArgumentError

    assert "10383119 bytes" in expect(L, -6, ValueError, rawrgb.convert, data[:-1])
    assert "0 bytes" in expect(L, -6, ValueError, rawrgb.convert, b"")
    assert "short.raw is 10383119 bytes" in expect(L, -6, ValueError, rawrgb.read, short)
    assert "longer" in expect(L, -6, ValueError, rawrgb.read, long)
    assert "missing.raw" in expect(F, -1, OSError, rawrgb.read, tmp_path / "missing.raw")
    expect(F, -1, OSError, rawrgb.read, tmp_path)
    expect(A, -10, ValueError, rawrgb.convert, [1, 2, 3])
    expect(A, -10, ValueError, rawrgb.convert, numpy.zeros(2 * len(data), numpy.uint8)[::2])
    expect(A, -10, ValueError, rawrgb.convert, data, demosaic="nearest")
    expect(A, -10, ValueError, rawrgb.convert, data, demosaic="gradient", half=True)
    expect(A, -10, ValueError, rawrgb.convert, data, white_balance=(1, 2))
    expect(A, -10, ValueError, rawrgb.convert, data, white_balance=(300, 1, 1))
    expect(A, -10, ValueError, rawrgb.read, raw, white_balance="daylight")

    out = tmp_path / "out.rgb"
    assert "missing.raw" in expect(F, -1, OSError, rawrgb.convert_file, tmp_path / "missing.raw", out)
    assert not out.exists()
    expect(F, -2, OSError, rawrgb.convert_file, raw, raw)
    expect(F, -2, OSError, rawrgb.convert_file, raw, tmp_path / "no" / "such.rgb")
    expect(L, -6, ValueError, rawrgb.convert_file, short, out)
    os.mkfifo(tmp_path / "pipe.raw")
    expect(F, -3, OSError, rawrgb.convert_file, tmp_path / "pipe.raw", out)
    expect(F, -8, OSError, rawrgb.convert_file, raw, "/dev/full")
    assert raw.read_bytes() == data


def test_no_memory_for_the_image_is_a_memory_error(chart):
    """In a process of its own, whose address space is limited to what it uses
    and 30 MB more: the 50 MB image can't be had."""
    raw, _, _ = chart
    script = f"""
import resource, sys
sys.path[:0] = {sys.path!r}
import numpy, rawrgb
data = open({str(raw)!r}, "rb").read()
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + (30 << 20), resource.RLIM_INFINITY))
try:
    rawrgb.convert(data)
except rawrgb.NoMemoryError as e:
    sys.exit(0 if isinstance(e, MemoryError) and e.status == -5 else 2)
sys.exit(1)
"""
    assert subprocess.run([sys.executable, "-c", script]).returncode == 0


def test_another_thread_runs_while_a_conversion_does(chart):
    """With the interpreter's switch interval made longer than any run, a thread
    that counts can only count during a conversion if the conversion released
    the GIL."""
    data = chart[0].read_bytes()
    count, done = [0], threading.Event()

    def counting():
        while not done.is_set():
            count[0] += 1
            time.sleep(0)  # gives the GIL back at once

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        counter = threading.Thread(target=counting)
        counter.start()
        time.sleep(0.05)
        during = 0
        for _ in range(3):
            before = count[0]
            rawrgb.convert(data)
            during += count[0] - before
        done.set()
        counter.join()
    finally:
        sys.setswitchinterval(interval)
    assert during > 0, "no other thread ran during three conversions"


def test_threads_may_convert_at_once_from_the_first_call(chart):
    """In a new interpreter, eight threads whose first calls of all are
    conversions at once: every one finishes, with the converter's image."""
    raw, expected, _ = chart
    script = f"""
import hashlib, sys, threading
import rawrgb
data = open({str(raw)!r}, "rb").read()
digests = []
def one():
    digests.append(hashlib.sha256(rawrgb.convert(data)[0].tobytes()).hexdigest())
threads = [threading.Thread(target=one) for _ in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(" ".join(digests))
"""
    import hashlib
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [hashlib.sha256(expected).hexdigest()] * 8


def test_the_module_documents_itself():
    assert rawrgb.__version__ == subprocess.run([BUILD / "rawrgb-chart", "--version"], check=True,
                                                capture_output=True, text=True).stdout.split()[1]
    for call in (rawrgb.convert, rawrgb.read, rawrgb.convert_file, rawrgb.Error, rawrgb.Report):
        assert call.__doc__ and len(call.__doc__) > 40, call
    stub = pathlib.Path(rawrgb.__file__).with_name("__init__.pyi")
    assert all(f"def {name}(" in stub.read_text() for name in ("convert", "read", "convert_file"))
