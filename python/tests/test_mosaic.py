"""rawrgb.mosaic and read_mosaic against references of their own: the
readings against a NumPy unpacking written from the input format (docs/
formats.md: five 16-bit words a group, low byte first, read as 80 bits most
significant first), the repaired samples against a plain per-row repair
written from the repair rule, and against the converter's own image, which
keeps each interior site's repaired sample in its own channel."""
import os
import pathlib
import subprocess

import numpy
import pytest

import rawrgb

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build"))
HEIGHT, WIDTH = 2484, 3344


def unpack(data):
    """The 10-bit readings of a readout, from the format's words."""
    groups = numpy.frombuffer(data, numpy.uint8).reshape(HEIGHT, WIDTH // 8, 10).astype(numpy.uint64)
    w = groups[..., 0::2] | (groups[..., 1::2] << numpy.uint64(8))  # W0 ... W4, low byte first
    # The 80 bits, W0's first, as two halves of 40: samples 0-3 and 4-7.
    high = (w[..., 0] << numpy.uint64(24)) | (w[..., 1] << numpy.uint64(8)) | (w[..., 2] >> numpy.uint64(8))
    low = ((w[..., 2] & numpy.uint64(0xFF)) << numpy.uint64(32)) | (w[..., 3] << numpy.uint64(16)) | w[..., 4]
    readings = numpy.empty((HEIGHT, WIDTH // 8, 8), numpy.uint16)
    for s in range(4):
        shift = numpy.uint64(30 - 10 * s)
        readings[..., s] = (high >> shift) & numpy.uint64(1023)
        readings[..., 4 + s] = (low >> shift) & numpy.uint64(1023)
    return readings.reshape(HEIGHT, WIDTH)


def repair(readings):
    """The repair rule on the 16-bit samples: each dead one (0) in columns 2
    to 3341, left to right, becomes the mean, rounded down, of the samples
    two columns to its left (already repaired) and two to its right."""
    samples = readings.astype(numpy.int64) << 6
    for y, x in zip(*numpy.nonzero(samples[:, 2:-2] == 0)):
        x += 2
        samples[y, x] = (samples[y, x - 2] + samples[y, x + 2]) // 2
    return samples.astype(numpy.uint16)


@pytest.fixture(scope="module")
def readout(tmp_path_factory):
    """A readout of random bytes (any bytes are one), with runs of dead
    samples of one colour written into its first rows: readings 10, 0, 0, 0,
    15 at columns 100, 102, ... and a dead sample at each end of row 1."""
    generator = numpy.random.default_rng(7)
    readings = generator.integers(1, 1024, size=(HEIGHT, WIDTH), dtype=numpy.uint16)
    readings[generator.random((HEIGHT, WIDTH)) < 0.002] = 0
    readings[0, 100:110:2] = [10, 0, 0, 0, 15]
    readings[1, [0, 1, 3342, 3343]] = 0
    data = pack(readings)
    path = tmp_path_factory.mktemp("mosaic") / "noise.raw"
    path.write_bytes(data)
    return path, data, readings


def pack(readings):
    """The inverse of unpack, from the same words."""
    r = readings.reshape(HEIGHT, WIDTH // 8, 8).astype(numpy.uint64)
    high = low = numpy.zeros(r.shape[:2], numpy.uint64)
    for s in range(4):
        high = (high << numpy.uint64(10)) | r[..., s]
        low = (low << numpy.uint64(10)) | r[..., 4 + s]
    w = [high >> numpy.uint64(24), (high >> numpy.uint64(8)) & numpy.uint64(0xFFFF),
         ((high & numpy.uint64(0xFF)) << numpy.uint64(8)) | (low >> numpy.uint64(32)),
         (low >> numpy.uint64(16)) & numpy.uint64(0xFFFF), low & numpy.uint64(0xFFFF)]
    groups = numpy.empty((HEIGHT, WIDTH // 8, 10), numpy.uint8)
    for i, word in enumerate(w):
        groups[..., 2 * i] = word & numpy.uint64(0xFF)
        groups[..., 2 * i + 1] = word >> numpy.uint64(8)
    return groups.tobytes()


def test_the_formats_example_group():
    group = bytes.fromhex("40000c2001046040081c")
    row = numpy.frombuffer(group * (WIDTH // 8), numpy.uint8)
    data = numpy.tile(row, HEIGHT).tobytes()
    assert list(unpack(data)[0, :8]) == [1, 2, 3, 4, 5, 6, 7, 8]
    assert list(rawrgb.mosaic(data)[HEIGHT - 1, -8:]) == [1, 2, 3, 4, 5, 6, 7, 8]


def test_the_readings_are_the_formats(readout):
    path, data, readings = readout
    assert numpy.array_equal(unpack(data), readings)  # the two references agree
    samples = rawrgb.mosaic(data)
    assert samples.dtype == numpy.uint16 and samples.shape == (HEIGHT, WIDTH)
    assert numpy.array_equal(samples, readings)
    assert numpy.array_equal(rawrgb.mosaic(data, bits=16), readings.astype(numpy.uint16) << 6)
    assert numpy.array_equal(rawrgb.read_mosaic(path), readings)
    assert numpy.array_equal(rawrgb.read_mosaic(os.fsencode(path), bits=16), readings << 6)


def test_the_repaired_samples_are_the_repair_rules_and_the_converters(readout, tmp_path):
    path, data, readings = readout
    repaired = rawrgb.mosaic(data, repaired=True)
    expected = repair(readings)
    assert numpy.array_equal(repaired, expected)
    assert list(repaired[0, 100:110:2]) == [640, 320, 160, 560, 960]  # the rule's own example
    assert list(repaired[1, [0, 1, 3342, 3343]]) == [0, 0, 0, 0]  # never replaced
    assert numpy.array_equal(rawrgb.read_mosaic(path, repaired=True, bits=16), expected)
    # The converter's image keeps each interior site's repaired sample in its
    # own channel.
    image = tmp_path / "noise.rgb"
    subprocess.run([BUILD / "rawrgb", path, image], check=True, capture_output=True)
    pixels = numpy.fromfile(image, "<u2").reshape(HEIGHT, WIDTH, 3)
    colour = numpy.tile(rawrgb.CFA, (HEIGHT // 2, WIDTH // 2))
    own = numpy.take_along_axis(pixels, colour[..., numpy.newaxis].astype(numpy.intp), axis=2)[..., 0]
    assert numpy.array_equal(own[1:-1, 1:-1], repaired[1:-1, 1:-1])


def test_the_colours_of_the_cell():
    assert rawrgb.CFA.tolist() == [[0, 1], [1, 2]]
    with pytest.raises(ValueError):
        rawrgb.CFA[0, 0] = 2


FAILURES = {
    "repaired at 10 bits": ({"repaired": True, "bits": 10}, rawrgb.ArgumentError, "bits=16"),
    "bits neither 10 nor 16": ({"bits": 12}, rawrgb.ArgumentError, "bits must be 10 or 16"),
    "bits as a string": ({"bits": "10"}, rawrgb.ArgumentTypeError, "bits must be 10 or 16"),
    "bits as a bool": ({"bits": True}, rawrgb.ArgumentTypeError, "bits must be 10 or 16"),
    "repaired as a string": ({"repaired": "yes"}, rawrgb.ArgumentTypeError, "repaired must be True or False"),
    "repaired as 2": ({"repaired": 2}, rawrgb.ArgumentError, "repaired must be True or False"),
}


@pytest.mark.parametrize("options, error, words", FAILURES.values(), ids=FAILURES.keys())
def test_wrong_options_are_refused(readout, options, error, words):
    path, data, _ = readout
    for call, source in ((rawrgb.mosaic, data), (rawrgb.read_mosaic, path)):
        with pytest.raises(error, match=words) as raised:
            call(source, **options)
        assert raised.value.status == -10


def test_a_readout_of_another_length_or_a_missing_file(readout, tmp_path):
    _, data, _ = readout
    for length in (0, len(data) - 1, len(data) + 1):
        with pytest.raises(rawrgb.LengthError) as raised:
            rawrgb.mosaic(data[:length] if length <= len(data) else data + b"\0")
        assert raised.value.status == -6
    with pytest.raises(rawrgb.FileError, match="missing.raw") as raised:
        rawrgb.read_mosaic(tmp_path / "missing.raw")
    assert raised.value.status == -1
    short = tmp_path / "short.raw"
    short.write_bytes(data[:-10])
    with pytest.raises(rawrgb.LengthError, match="short.raw"):
        rawrgb.read_mosaic(short)
