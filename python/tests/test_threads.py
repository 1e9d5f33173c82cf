"""threads=: every method of the table gives the same array and report at 1,
2 and 7 threads and at the default, on the chosen kernel table and on the
plain one (a fresh interpreter, as the table is chosen once a process); a
value of the wrong type or out of range is refused before anything is read."""
import os
import subprocess
import sys

import numpy
import pytest

import rawrgb
from test_rawrgb import BUILD

# Run in this process and, with RAWRGB_KERNELS=plain, in a fresh one: the
# bytes of each method at each number of threads against those of one.
SAME_AT_ANY_THREADS = """
import sys, numpy, rawrgb
data = open(sys.argv[1], "rb").read()
for method in rawrgb.METHODS:
    one, report = rawrgb.convert(data, demosaic=method, threads=1)
    for threads in (2, 7, None, 0):
        image, got = rawrgb.convert(data, demosaic=method, threads=threads)
        assert numpy.array_equal(image, one) and got == report, (method, threads)
    out = numpy.empty_like(one)
    rawrgb.read(sys.argv[1], demosaic=method, threads=3, out=out)
    assert numpy.array_equal(out, one), (method, "read into out")
print("same")
"""


@pytest.fixture(scope="module")
def noise(tmp_path_factory):
    raw = tmp_path_factory.mktemp("noise") / "noise.raw"
    subprocess.run([BUILD / "rawrgb-chart", "--noise", raw], check=True)
    return raw


@pytest.mark.parametrize("kernels", [None, "plain"])
def test_every_method_gives_the_same_array_at_any_number_of_threads(noise, kernels):
    env = dict(os.environ)
    env.pop("RAWRGB_KERNELS", None)
    if kernels is not None:
        env["RAWRGB_KERNELS"] = kernels
    done = subprocess.run([sys.executable, "-c", SAME_AT_ANY_THREADS, noise], env=env, capture_output=True,
                          text=True)
    assert done.returncode == 0 and done.stdout == "same\n", done.stderr


@pytest.mark.parametrize("threads, kind", [
    (-1, rawrgb.ArgumentError),
    (rawrgb.THREADS_MAX + 1, rawrgb.ArgumentError),
    (100000, rawrgb.ArgumentError),
    (1 << 70, rawrgb.ArgumentError),  # past a C int
    (2.0, rawrgb.ArgumentTypeError),
    ("2", rawrgb.ArgumentTypeError),
    (True, rawrgb.ArgumentTypeError),
    ([2], rawrgb.ArgumentTypeError),
])
def test_a_bad_value_is_refused_before_anything_is_read(threads, kind, tmp_path):
    for call in (lambda: rawrgb.convert(b"", demosaic="directional", threads=threads),
                 lambda: rawrgb.read(tmp_path / "missing.raw", threads=threads)):
        with pytest.raises(kind) as caught:
            call()
        assert caught.value.status == -10 and "threads" in str(caught.value)
        assert kind is not rawrgb.ArgumentTypeError or isinstance(caught.value, TypeError)


def test_the_most_threads_and_numpy_integers_are_taken(noise):
    data = noise.read_bytes()
    one, report = rawrgb.convert(data, demosaic="gradient", threads=1)
    for threads in (rawrgb.THREADS_MAX, numpy.int64(4)):
        image, got = rawrgb.convert(data, demosaic="gradient", threads=threads)
        assert numpy.array_equal(image, one) and got == report
