"""Readouts made in NumPy, for tests: a frame of 10-bit readings mosaicked
through the RGGB filter and packed as the camera packs them (docs/formats.md,
"Input format")."""
import numpy

HEIGHT, WIDTH = 2484, 3344


def mosaic_of(frame):
    """The mosaic of an RGB frame of readings (HEIGHT x WIDTH x 3): R at even
    rows and even columns, B at odd rows and odd columns, G elsewhere."""
    m = numpy.empty((HEIGHT, WIDTH), numpy.uint16)
    m[0::2, 0::2] = frame[0::2, 0::2, 0]
    m[0::2, 1::2] = frame[0::2, 1::2, 1]
    m[1::2, 0::2] = frame[1::2, 0::2, 1]
    m[1::2, 1::2] = frame[1::2, 1::2, 2]
    return m


def pack(readings):
    """A readout of HEIGHT x WIDTH readings (0 to 1023): each group of eight,
    r0 ... r7, written one after the other as 80 bits, most significant bit
    first, and those bits stored as five 16-bit words, each low byte first."""
    r = readings.astype(numpy.uint16).reshape(-1, 8).T
    words = numpy.stack([
        r[0] << 6 | r[1] >> 4,                   # r0's 10 bits, r1's top 6
        (r[1] & 0xF) << 12 | r[2] << 2 | r[3] >> 8,
        (r[3] & 0xFF) << 8 | r[4] >> 2,
        (r[4] & 0x3) << 14 | r[5] << 4 | r[6] >> 6,
        (r[6] & 0x3F) << 10 | r[7],
    ], axis=-1)
    return words.astype("<u2").tobytes()


def ten_bits(rgb8):
    """8-bit readings scaled to 10 bits as 1 + round(v * 1022 / 255): none is
    0, which the converter would take for a dead sample."""
    return 1 + numpy.round(rgb8.astype(numpy.float64) * 1022 / 255).astype(numpy.uint16)


def dead_rich_readout(seed=1, dead=1 / 3):
    """Random readings (0 to 1023) of which a share, at random, are 0: runs
    of dead samples, whose repair halves its way down a run, so that the
    repaired samples have every low bit, not only multiples of 64 (which
    every sum of readings alone divides exactly)."""
    rng = numpy.random.default_rng(seed)
    readings = rng.integers(1, 1024, (HEIGHT, WIDTH), dtype=numpy.uint16)
    readings[rng.random((HEIGHT, WIDTH)) < dead] = 0
    return pack(readings)


def photograph(name):
    """One of the lossless colour photographs that Debian's python3-skimage
    ships, as 8-bit RGB (read with PIL, which python3-skimage brings)."""
    import importlib.util
    import pathlib

    from PIL import Image

    skimage = importlib.util.find_spec("skimage")
    assert skimage is not None, "the photographs come with python3-skimage: apt-get install python3-skimage"
    with Image.open(pathlib.Path(skimage.origin).parent / "data" / name) as image:
        return numpy.asarray(image.convert("RGB"))


def photographs_readout():
    """Two photographs laid on mid-grey (512 of 1023): the astronaut in the
    top left corner and the coffee cup in the bottom right one, each at an
    even offset, so that both touch two borders of the frame and each
    photograph's top left pixel is an R site."""
    frame = numpy.full((HEIGHT, WIDTH, 3), 512, numpy.uint16)
    for name, corner in (("astronaut.png", "top left"), ("coffee.png", "bottom right")):
        rgb8 = photograph(name)
        h, w = rgb8.shape[0] // 2 * 2, rgb8.shape[1] // 2 * 2
        top, left = (0, 0) if corner == "top left" else (HEIGHT - h, WIDTH - w)
        frame[top:top + h, left:left + w] = ten_bits(rgb8[:h, :w])
    return pack(mosaic_of(frame))
