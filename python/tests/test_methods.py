"""The finer pictures against per-pixel references computed here with NumPy
from the converter's own image: its own channels are the repaired mosaic
every method starts from."""
import subprocess

import numpy
import pytest

import rawrgb
from test_rawrgb import BUILD


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A noisy scene with dead samples: its readout, the converter's image and
    the repaired mosaic."""
    folder = tmp_path_factory.mktemp("scene")
    raw, rgb = folder / "noise.raw", folder / "noise.rgb"
    subprocess.run([BUILD / "rawrgb-chart", "--noise", raw], check=True)
    subprocess.run([BUILD / "rawrgb", raw, rgb], check=True, capture_output=True)
    image = numpy.fromfile(rgb, "<u2").reshape(rawrgb.HEIGHT, rawrgb.WIDTH, 3)
    own = numpy.zeros((rawrgb.HEIGHT, rawrgb.WIDTH), numpy.int64)
    own[0::2, 0::2] = image[0::2, 0::2, 0]
    own[0::2, 1::2] = image[0::2, 1::2, 1]
    own[1::2, 0::2] = image[1::2, 0::2, 1]
    own[1::2, 1::2] = image[1::2, 1::2, 2]
    return raw.read_bytes(), image, own


def gradient_reference(m):
    """The 5 x 5 gradient-corrected filters, the image mirrored about its edges,
    each sum rounded half up and clamped."""
    h, w = m.shape
    p = numpy.pad(m, 2, mode="reflect")

    def s(dy, dx):
        return p[2 + dy:2 + dy + h, 2 + dx:2 + dx + w]

    clamp = lambda v: numpy.clip(v, 0, 65535)
    lap = 4 * m - (s(-2, 0) + s(2, 0) + s(0, -2) + s(0, 2))
    diag = s(-1, -1) + s(-1, 1) + s(1, -1) + s(1, 1)
    green_at_colour = clamp((2 * (s(-1, 0) + s(1, 0) + s(0, -1) + s(0, 1)) + lap + 4) >> 3)
    third_at_colour = clamp((4 * diag + 3 * lap + 8) >> 4)
    common = 10 * m - 2 * diag
    across, down = s(0, -2) + s(0, 2), s(-2, 0) + s(2, 0)
    row_colour = clamp((common + 8 * (s(0, -1) + s(0, 1)) - 2 * across + down + 8) >> 4)
    column_colour = clamp((common + 8 * (s(-1, 0) + s(1, 0)) - 2 * down + across + 8) >> 4)
    out = numpy.zeros((h, w, 3), numpy.int64)
    r, b = (slice(0, None, 2), slice(0, None, 2)), (slice(1, None, 2), slice(1, None, 2))
    gr, gb = (slice(0, None, 2), slice(1, None, 2)), (slice(1, None, 2), slice(0, None, 2))
    out[r] = numpy.stack([m[r], green_at_colour[r], third_at_colour[r]], -1)
    out[b] = numpy.stack([third_at_colour[b], green_at_colour[b], m[b]], -1)
    out[gr] = numpy.stack([row_colour[gr], m[gr], column_colour[gr]], -1)
    out[gb] = numpy.stack([column_colour[gb], m[gb], row_colour[gb]], -1)
    return out


def gained(image, gains):
    q16 = numpy.array([round(g * 65536) for g in gains], numpy.int64)
    return numpy.minimum(65535, (image.astype(numpy.int64) * q16 + 32768) >> 16)


def grey_world(own):
    interior = own[1:-1, 1:-1]
    # The interior starts at row 1, column 1: a B site.
    red, blue = interior[1::2, 1::2], interior[0::2, 0::2]
    green = numpy.concatenate([interior[0::2, 1::2].ravel(), interior[1::2, 0::2].ravel()])
    return [green.mean() / red.mean(), 1.0, green.mean() / blue.mean()]


def test_every_option_starts_from_the_same_repaired_mosaic(scene):
    data, image, own = scene
    report = rawrgb.convert(data)[1]
    assert report.total > 0
    for options in [dict(demosaic="gradient"), dict(demosaic="directional"), dict(half=True),
                    dict(white_balance="auto"), dict(demosaic="directional", white_balance=(2, 1, 0.5))]:
        got, got_report = rawrgb.convert(data, **options)
        assert got_report == report, options
        if not options.get("half"):
            # A demosaic keeps every site's own sample.
            numpy.testing.assert_array_equal(numpy.take_along_axis(
                got.astype(numpy.int64), own_channel_index()[:, :, None], 2)[:, :, 0],
                own if "white_balance" not in options else
                numpy.take_along_axis(gained(image, gains_of(options, own)), own_channel_index()[:, :, None], 2)[:, :, 0])


def own_channel_index():
    index = numpy.ones((rawrgb.HEIGHT, rawrgb.WIDTH), numpy.int64)
    index[0::2, 0::2] = 0
    index[1::2, 1::2] = 2
    return index


def gains_of(options, own):
    wb = options["white_balance"]
    return grey_world(own) if wb == "auto" else wb


def test_bilinear_and_unit_gains_are_the_converter(scene):
    data, image, _ = scene
    for options in [dict(), dict(demosaic="bilinear"), dict(white_balance=(1, 1, 1))]:
        assert rawrgb.convert(data, **options)[0].tobytes() == image.tobytes(), options


def test_gradient_is_the_published_filters(scene):
    data, _, own = scene
    got = rawrgb.convert(data, demosaic="gradient")[0]
    numpy.testing.assert_array_equal(got, gradient_reference(own))


def test_half_size_is_each_cell(scene):
    data, _, own = scene
    got = rawrgb.convert(data, half=True)[0]
    assert got.shape == (rawrgb.HEIGHT // 2, rawrgb.WIDTH // 2, 3)
    want = numpy.stack([own[0::2, 0::2], (own[0::2, 1::2] + own[1::2, 0::2]) >> 1, own[1::2, 1::2]], -1)
    numpy.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("gains", [(2, 1, 0.5), (0, 1.25, 255.5), "auto"])
def test_white_balance_scales_rounds_and_clamps(scene, gains):
    data, image, own = scene
    got = rawrgb.convert(data, white_balance=gains)[0]
    want = gained(image, grey_world(own) if gains == "auto" else gains)
    numpy.testing.assert_array_equal(got, want)
    if gains != "auto":
        assert (got == 65535).any() or max(gains) <= 2  # the clamp is reached where a gain is large


def test_directional_keeps_a_flat_field_flat():
    # A grey field (every site 400 of 1023) has no edge for the method to
    # follow: every pixel comes out grey, border included.
    grey = numpy.full(rawrgb.WIDTH * rawrgb.HEIGHT, 400, numpy.uint16)
    bits = numpy.unpackbits(grey.astype(">u2").view(numpy.uint8).reshape(-1, 2), axis=1)[:, 6:]
    data = numpy.packbits(bits.reshape(-1, 80), axis=1).view(">u2").astype("<u2").tobytes()
    for method in rawrgb.METHODS[1:]:
        assert (rawrgb.convert(data, demosaic=method)[0] == 400 << 6).all(), method
