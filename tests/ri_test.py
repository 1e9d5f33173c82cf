#!/usr/bin/python3
"""ri's kernels against the NumPy reference (tests/ri_reference.py), for each
kernel table: the rows of a frame that the frame's edges and the mirrored
and clipped windows reach (the top and bottom rows, every column, so the
left and right edges too) and a band from the middle, on a mosaic with
edges, flat areas and noise, and one near the ends of the range.

  tests/ri_test.py            (PYTHONPATH: the built module)

Every readout is made with no reading of 0, so the repaired samples are the
readings: the reference takes the mosaic as it is. Arithmetic of the
kernels and of the reference is the same, to the bit: the rows must be
equal.
"""
import os
import pathlib
import subprocess
import sys

import numpy

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import ri_reference  # noqa: E402
from readout import pack  # noqa: E402

import rawrgb  # noqa: E402

H, W = rawrgb.HEIGHT, rawrgb.WIDTH
SPANS = [(0, 32), (1201, 1219), (H - 32, H)]


def scene(kind):
    """A 10-bit mosaic with no reading of 0."""
    rng = numpy.random.default_rng(7)
    yy, xx = numpy.mgrid[0:H, 0:W]
    if kind == "edges":
        v = 200 + 500 * ((xx // 37 + yy // 29) % 2) + 250 * numpy.sin(xx / 5.0) * numpy.cos(yy / 9.0)
        v = v + 300 * (xx - yy > 1500) + rng.integers(-40, 41, (H, W))
        v[:, 3300:] = 700  # a flat strip at the right edge
    else:  # the ends of the range: 1 and 1023 in blocks, with noise
        v = numpy.where((xx // 3 + yy // 2) % 2 == 0, 1, 1023) + rng.integers(-3, 4, (H, W))
    return numpy.clip(v, 1, 1023).astype(numpy.uint16)


def convert(data, table):
    """The image, converted in a process of its own with the kernel table
    chosen (RAWRGB_KERNELS is read once per process)."""
    env = dict(os.environ)
    env.pop("RAWRGB_KERNELS", None)
    if table == "plain":
        env["RAWRGB_KERNELS"] = "plain"
    code = ("import sys, rawrgb; data = sys.stdin.buffer.read(); "
            "sys.stdout.buffer.write(rawrgb.convert(data, demosaic='ri')[0].tobytes())")
    out = subprocess.run([sys.executable, "-c", code], input=data, env=env, capture_output=True, check=True).stdout
    return numpy.frombuffer(out, numpy.uint16).reshape(H, W, 3)


def main():
    failures = 0
    for kind in ("edges", "extremes"):
        readings = scene(kind)
        data = pack(readings)
        mosaic = readings.astype(numpy.int64) << 6
        want = {span: ri_reference.develop(mosaic, *span) for span in SPANS}
        for table in ("plain", "default"):
            image = convert(data, table)
            for (first, last), rows in want.items():
                got = image[first:last]
                bad = numpy.argwhere(got != rows)
                if len(bad):
                    failures += 1
                    r, c, ch = bad[0]
                    print(f"FAIL {kind}, {table} kernels, rows {first}-{last}: {len(bad)} values differ, first at "
                          f"row {first + r} column {c} channel {ch}: {got[r, c, ch]}, reference {rows[r, c, ch]}")
                else:
                    print(f"ok   {kind}, {table} kernels, rows {first}-{last}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
