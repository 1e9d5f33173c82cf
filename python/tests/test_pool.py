"""The memory of the module's new images (python/alloc.cpp): NumPy arrays of
their own whose memory a pool keeps between arrays. What could break: a
mapping handed out again while a view still holds it, an image of one size
from a mapping of another, a pool that keeps more than it says or longer, a
pool left locked in a forked child.

RAWRGB_BUILD names the build folder with rawrgb-chart."""
import os
import pathlib
import subprocess
import sys

import numpy
import pytest

import rawrgb

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()


@pytest.fixture(scope="module")
def readouts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pool")
    chart, noise = folder / "chart.raw", folder / "noise.raw"
    subprocess.run([BUILD / "rawrgb-chart", chart], check=True)
    subprocess.run([BUILD / "rawrgb-chart", "--noise", noise], check=True)
    return chart.read_bytes(), noise.read_bytes()


def reference(data, **options):
    """The image written into an array of the caller's (out=): no pool."""
    shape = (1242, 1672, 3) if options.get("half") else (2484, 3344, 3)
    return rawrgb.convert(data, out=numpy.empty(shape, numpy.uint16), **options)[0].tobytes()


def test_new_images_are_numpys_own_and_exact_in_every_size(readouts):
    chart, noise = readouts
    expected = {(d, h): reference(data, half=h) for d, data in enumerate(readouts) for h in (False, True)}
    # Sizes and readouts in turn, each image dropped before the next: every
    # mapping but the first comes back from the pool.
    for _ in range(3):
        for d, data in enumerate(readouts):
            for half in (False, True, False):
                image = rawrgb.convert(data, half=half)[0]
                assert image.flags.owndata and image.flags.c_contiguous and image.flags.writeable
                assert image.tobytes() == expected[(d, half)], (d, half)
                del image


def test_a_view_keeps_its_pixels_after_its_array_is_gone(readouts):
    chart, noise = readouts
    image = rawrgb.convert(chart)[0]
    view = image[1000:1010, 2000:2100]
    pixels = view.tobytes()
    del image
    # Were the view's mapping handed out again, these would write into it.
    later = [rawrgb.convert(noise)[0] for _ in range(3)]
    del later
    later = [rawrgb.convert(noise)[0] for _ in range(3)]
    assert view.tobytes() == pixels
    assert later[0].tobytes() == reference(noise)


def in_new_interpreter(script):
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_the_pool_keeps_sixteen_images_and_gives_them_back_when_unused(readouts, tmp_path):
    """Twenty-four images alive at once, then dropped: the process gives back
    at once all but the sixteen images' worth that the pool keeps, and those
    too once they have been unused for ten seconds."""
    path = tmp_path / "chart.raw"
    path.write_bytes(readouts[0])
    out = in_new_interpreter(f"""
import time
import rawrgb
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * 4096
data = open({str(path)!r}, "rb").read()
images = [rawrgb.convert(data)[0] for _ in range(24)]
held = resident()
del images
at_once = held - resident()
start = time.monotonic()
while held - resident() < 20 * rawrgb.IMAGE_BYTES and time.monotonic() < start + 120:
    time.sleep(0.5)
print(at_once, held - resident(), time.monotonic() - start, rawrgb.IMAGE_BYTES)
""")
    at_once, later, waited, image = out.split()
    at_once, later, image = int(at_once), int(later), int(image)
    assert 7 * image < at_once < 9 * image, (at_once, image)
    assert later >= 23 * image, (later, image)
    assert float(waited) >= 9, waited  # not before they had been unused for ten seconds


def test_a_forked_child_converts(readouts, tmp_path):
    """Forked while other threads convert into new arrays: the child's pool
    is usable (no lock held across the fork)."""
    path = tmp_path / "chart.raw"
    path.write_bytes(readouts[0])
    out = in_new_interpreter(f"""
import hashlib, os, threading
import rawrgb
data = open({str(path)!r}, "rb").read()
stop = threading.Event()
def converting():
    while not stop.is_set():
        rawrgb.convert(data)
threads = [threading.Thread(target=converting) for _ in range(3)]
for t in threads:
    t.start()
digests = []
for _ in range(4):
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.write(write, hashlib.sha256(rawrgb.convert(data)[0].tobytes()).hexdigest().encode())
        os._exit(0)
    os.close(write)
    digests.append(os.read(read, 100).decode())
    assert os.waitpid(child, 0)[1] == 0
stop.set()
for t in threads:
    t.join()
print(" ".join(digests))
""")
    import hashlib
    assert out.split() == [hashlib.sha256(reference(readouts[0])).hexdigest()] * 4
