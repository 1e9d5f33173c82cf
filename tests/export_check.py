"""Reads back what rawrgb-export wrote, with NumPy and tifffile, and compares
it value for value with what it must hold.

The references come from the converter's own output file (the image) and
from the packed readout, unpacked here from the format's definition: groups
of ten bytes, read as five little-endian 16-bit words written one after the
other most significant bit first, hold eight 10-bit samples, each the ten
bits from bit 10i of that 80-bit stream.

usage: export_check.py CHECK ARGS...   (exit status 1 and a message on a mismatch)
"""
import sys

import numpy

import readout  # the tests' own mosaic (beside this file)

HEIGHT, WIDTH = 2484, 3344


def image(path):
    return numpy.fromfile(path, "<u2").reshape(HEIGHT, WIDTH, 3)


def readings(path):
    """The readout's 10-bit readings, one a site."""
    groups = numpy.fromfile(path, "<u2").reshape(-1, 5)
    bits = numpy.unpackbits(groups.astype(">u2").view(numpy.uint8).reshape(-1, 10), axis=1)
    weights = 1 << numpy.arange(9, -1, -1)
    return (bits.reshape(-1, 8, 10) * weights).sum(axis=2).astype(numpy.uint16).reshape(HEIGHT, WIDTH)


def own_channels(rgb):
    """The channel of each pixel that its site's filter passes: R G / G B."""
    return readout.mosaic_of(rgb)


def pgm(path):
    """A binary PGM of 16-bit samples, as dcraw writes it."""
    with open(path, "rb") as f:
        magic, size, maxval = f.readline(), f.readline(), f.readline()
        assert magic == b"P5\n" and maxval == b"65535\n", (magic, maxval)
        width, height = map(int, size.split())
        return numpy.frombuffer(f.read(), ">u2").reshape(height, width).astype(numpy.uint16)


def same(name, got, want):
    if got.shape != want.shape or got.dtype != want.dtype:
        sys.exit(f"{name}: {got.dtype} {got.shape}, expected {want.dtype} {want.shape}")
    if not numpy.array_equal(got, want):
        where = numpy.argwhere(got != want)
        y, x = where[0][:2]
        sys.exit(f"{name}: {len(where)} values differ, first at row {y}, column {x}")


def crop(a, cropped):
    return a[1:-1, 1:-1] if cropped == "crop" else a


def main(check, *args):
    if check == "npy":  # FILE.npy IMAGE.rgb full|crop
        same(check, numpy.load(args[0]), crop(image(args[1]), args[2]))
    elif check == "tiff":  # FILE.tiff IMAGE.rgb full|crop
        import tifffile
        same(check, tifffile.imread(args[0]), crop(image(args[1]), args[2]))
    elif check == "mosaic":  # DCRAW.pgm IMAGE.rgb READOUT.raw repaired|unrepaired
        got, rgb, raw = pgm(args[0]), image(args[1]), readings(args[2]) << 6
        if args[3] == "repaired":
            same("repaired mosaic", got, own_channels(rgb))
            # The converter's own channels keep every reading that is not dead.
            alive = raw != 0
            same("live samples", got[alive], raw[alive])
        else:
            same("unrepaired mosaic", got, raw)
    elif check == "preview":  # PREVIEW.rgb8 IMAGE.rgb SHRINK GAMMA
        shrink, gamma = int(args[2]), float(args[3])
        rgb = image(args[1]).astype(numpy.float64)
        h, w = HEIGHT // shrink, WIDTH // shrink
        blocks = rgb[: h * shrink, : w * shrink].reshape(h, shrink, w, shrink, 3).sum(axis=(1, 3))
        means = numpy.floor((blocks + shrink * shrink // 2) / (shrink * shrink))
        want = numpy.floor(255 * (means / 65535) ** (1 / gamma) + 0.5).astype(numpy.uint8)
        got = numpy.fromfile(args[0], numpy.uint8).reshape(h, w, 3)
        off = numpy.abs(got.astype(int) - want) > 1
        exact = (got == want).mean()
        if off.any() or exact < 0.999:
            sys.exit(f"preview: {off.sum()} values off by more than 1, {exact:.4%} exact")
    elif check == "detail":  # DETAIL.rgb8 READOUT.raw X Y W H ZOOM
        x, y, w, h, zoom = map(int, args[2:7])
        got = numpy.fromfile(args[0], numpy.uint8).reshape(h * zoom, (2 * w + 4) * zoom, 3)[::zoom, ::zoom]
        dead = readings(args[1])[y : y + h, x : x + w] == 0
        magenta = numpy.all(got[:, :w] == (255, 0, 255), axis=2)
        same("dead samples marked", magenta, dead)
        grey = got[:, :w][~dead]
        if not (grey[:, 0] == grey[:, 1]).all() or not (grey[:, 1] == grey[:, 2]).all():
            sys.exit("detail: the mosaic half is not grey")
        if not dead.any():
            sys.exit("detail: the region has no dead sample to show")
    else:
        sys.exit(f"unknown check {check}")


if __name__ == "__main__":
    main(*sys.argv[1:])
