#!/usr/bin/python3
"""How close each demosaic comes to real photographs.

Each photograph (the lossless colour photographs that Debian's
python3-skimage ships) is scaled from 8 to 10 bits (1 + round(v * 1022 /
255): no reading is 0, which the converter would take for a dead sample),
laid into the sensor's frame at an even offset on a mid-grey ground,
mosaicked (R G / G B), packed as a readout and converted by each method;
the result is compared with the readings it was made from, away from the
photograph's edges (8 pixels), as colour PSNR over R, G and B, peak 1023.
OpenCV's bilinear and edge-aware demosaics of the same mosaic are measured
in the same run.

  bench/quality.py           prints the table
  bench/quality.py --check   also fails unless gradient is at least 2.5 dB
                             above bilinear, directional at least 1 dB above
                             gradient and ri at least 0.6 dB above directional,
                             on the mean, and above directional on each
                             photograph (the test suite runs this)
"""
import importlib.util
import pathlib
import sys

import cv2
import numpy

import rawrgb

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import readout  # noqa: E402  (the mosaic and the packing, shared with the tests)

PHOTOGRAPHS = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "ihc.png"]
MARGIN = 8
TOP, LEFT = 400, 600  # even: the photograph's top left pixel is an R site


def photographs():
    skimage = importlib.util.find_spec("skimage")
    if skimage is None:
        sys.exit("quality.py: the photographs come with python3-skimage: apt-get install python3-skimage")
    folder = pathlib.Path(skimage.origin).parent / "data"
    for name in PHOTOGRAPHS:
        bgr = cv2.imread(str(folder / name), cv2.IMREAD_COLOR)
        if bgr is None:
            sys.exit(f"quality.py: can't read {folder / name}")
        h, w = (bgr.shape[0] // 2) * 2, (bgr.shape[1] // 2) * 2
        yield name, 1 + numpy.round(bgr[:h, :w, ::-1].astype(numpy.float64) * 1022 / 255).astype(numpy.uint16)


def mosaic_of(readings):
    """The frame's 10-bit mosaic with the photograph laid in."""
    h, w = readings.shape[:2]
    frame = numpy.full((rawrgb.HEIGHT, rawrgb.WIDTH, 3), 512, numpy.uint16)
    frame[TOP:TOP + h, LEFT:LEFT + w] = readings
    return readout.mosaic_of(frame)


def cpsnr(image16, readings):
    h, w = readings.shape[:2]
    got = image16[TOP + MARGIN:TOP + h - MARGIN, LEFT + MARGIN:LEFT + w - MARGIN].astype(numpy.float64) / 64
    want = readings[MARGIN:h - MARGIN, MARGIN:w - MARGIN].astype(numpy.float64)
    return 10 * numpy.log10(1023.0 ** 2 / numpy.mean((got - want) ** 2))


OURS = ["bilinear", "gradient", "directional", "ri"]
METHODS = OURS + ["OpenCV bilinear", "OpenCV edge-aware"]


def measure(readings):
    mosaic = mosaic_of(readings)
    data = readout.pack(mosaic)
    row = [cpsnr(rawrgb.convert(data, demosaic=m)[0], readings) for m in OURS]
    # OpenCV names a pattern by the second row's second and third sites: RGGB is BG.
    m16 = mosaic << 6
    row.append(cpsnr(cv2.cvtColor(m16, cv2.COLOR_BayerBG2RGB), readings))
    row.append(cpsnr(cv2.cvtColor(m16, cv2.COLOR_BayerBG2RGB_EA), readings))
    return row


def main():
    check = "--check" in sys.argv[1:]
    print("| photograph | " + " | ".join(METHODS) + " |")
    print("|---" * (len(METHODS) + 1) + "|")
    rows = []
    for name, readings in photographs():
        rows.append(measure(readings))
        print(f"| {name} | " + " | ".join(f"{v:.2f}" for v in rows[-1]) + " |")
    mean = numpy.mean(rows, axis=0)
    print("| **mean** | " + " | ".join(f"**{v:.2f}**" for v in mean) + " |")
    print("\nabove bilinear: " + ", ".join(f"{m} {v - mean[0]:+.2f} dB" for m, v in zip(METHODS[1:], mean[1:])))
    if check:
        bilinear, gradient, directional, ri = mean[0], mean[1], mean[2], mean[3]
        failures = []
        if gradient < bilinear + 2.5:
            failures.append(f"gradient is {gradient - bilinear:+.2f} dB from bilinear, not at least +2.5")
        if directional < gradient + 1.0:
            failures.append(f"directional is {directional - gradient:+.2f} dB from gradient, not at least +1")
        for name, row in zip(PHOTOGRAPHS, rows):
            if row[3] <= row[2]:
                failures.append(f"ri is {row[3] - row[2]:+.2f} dB from directional on {name}, not above it")
        if ri < directional + 0.6:
            failures.append(f"ri is {ri - directional:+.2f} dB from directional, not at least +0.6")
        for f in failures:
            print("FAIL: " + f)
        sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
