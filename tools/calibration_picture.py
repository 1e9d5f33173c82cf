"""docs/calibration.png: a light before and after calibration.

    PYTHONPATH=build/python /usr/bin/python3 tools/calibration_picture.py build docs/calibration.png

The light is rawrgb-chart's chart as a camera with faults would read it:
vignetting down to 0.55 in the corners, a dark signal of 3 readings with 300
hot sites 200 to 600 readings above it, and 100 dead sites. The masters are
those faults exactly (the dark at the 16-bit scale, the flat the vignetting
normalised per CFA channel) and the defect list the hot sites. Each half of
the picture: the whole light, shrunk 4 times, and below it a detail around
hot sites at 4x, both through the grey-world white balance and a display
gamma of 2.2; on the left as converted, on the right calibrated.
"""
import pathlib
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import readout  # noqa: E402
import rawrgb  # noqa: E402

H, W = rawrgb.HEIGHT, rawrgb.WIDTH


def picture(image, box):
    """The image shrunk 4 times, and a 4x zoom of `box` (x, y, w, h) under it,
    8-bit through a gamma of 2.2."""
    def gamma(a):
        return (255 * numpy.clip(a / 65535.0, 0, 1) ** (1 / 2.2) + 0.5).astype(numpy.uint8)
    whole = image[:H // 4 * 4, :W // 4 * 4].reshape(H // 4, 4, W // 4, 4, 3).mean(axis=(1, 3))
    x, y, w, h = box
    zoom = image[y:y + h, x:x + w].repeat(4, axis=0).repeat(4, axis=1)
    pad = numpy.zeros((zoom.shape[0], whole.shape[1] - zoom.shape[1], 3))
    return gamma(numpy.vstack([whole, numpy.full((8, whole.shape[1], 3), 65535.0), numpy.hstack([zoom, pad])]))


def main(build, out):
    with tempfile.TemporaryDirectory() as work:
        chart = pathlib.Path(work) / "chart.raw"
        subprocess.run([pathlib.Path(build) / "rawrgb-chart", chart], check=True)
        readings = rawrgb.read_mosaic(chart).astype(numpy.float64)
    rng = numpy.random.default_rng(3)
    yy, xx = numpy.mgrid[0:H, 0:W]
    r2 = ((yy - H / 2) / (H / 2)) ** 2 + ((xx - W / 2) / (W / 2)) ** 2
    vignette = 1 - 0.45 * r2 / 2
    dark = numpy.full((H, W), 3.0)
    hot = numpy.stack([rng.integers(2, W - 2, 300), rng.integers(0, H, 300)], 1)
    # A cluster in the detail's box, so that the zoom shows some.
    hot[:40] = numpy.stack([rng.integers(1500, 1700, 40), rng.integers(1100, 1250, 40)], 1)
    dark[hot[:, 1], hot[:, 0]] += rng.integers(200, 600, len(hot))
    light = numpy.clip(numpy.round(readings * vignette * 0.8 + dark), 1, 1023).astype(numpy.uint16)
    dead = numpy.stack([rng.integers(0, W, 100), rng.integers(0, H, 100)], 1)
    light[dead[:, 1], dead[:, 0]] = 0
    flat = vignette.copy()
    for dy in (0, 1):
        for dx in (0, 1):
            flat[dy::2, dx::2] /= flat[dy::2, dx::2].mean()
    cal = rawrgb.Calibration(dark=64 * dark, flat=flat, defects=hot)
    data = readout.pack(light)
    before = rawrgb.convert(data, white_balance="auto")[0].astype(numpy.float64)
    after = rawrgb.convert(data, white_balance="auto", calibration=cal)[0].astype(numpy.float64)
    box = (1500, 1100, 200, 150)
    left, right = picture(before, box), picture(after, box)
    gap = numpy.full((left.shape[0], 8, 3), 255, numpy.uint8)
    Image.fromarray(numpy.hstack([left, gap, right])).save(out, optimize=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
