#!/bin/sh
# What calibrating a conversion (a dark, a flat and 3000 defect sites) costs,
# side by side with the same conversion uncalibrated, in one run: each pair
# N rounds (default 15), interleaved, the median of each and of the ratios
# taken round by round.
#   bench/calibrate.sh BUILD [N]
# BUILD holds rawrgb-export, rawrgb-chart and the Python module (python/).
#   library      rawrgb.convert in memory, the calibration made once (as a
#                program converting many lights holds it), the library's
#                default threads: bilinear in one (calibrated, in parallel
#                bands on every processor), ri on every processor
#   export       rawrgb-export LIGHT OUT.tiff, one file: the masters read and
#                the calibration made in every run
#   batch        rawrgb-export -o DIR of 16 lights: the calibration made once
#                for all of them
# The masters are made here with astropy (random, FITS float32).
set -eu
build=$(cd "$1" && pwd) n=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PYTHONPATH="$build/python" /usr/bin/python3 - "$build" "$work" "$n" <<'PY'
import os, statistics, subprocess, sys, time
import numpy
from astropy.io import fits
import rawrgb

build, work, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
export = os.path.join(build, "rawrgb-export")
light = os.path.join(work, "light.raw")
subprocess.run([os.path.join(build, "rawrgb-chart"), "--noise", light], check=True)
rng = numpy.random.default_rng(1)
H, W = rawrgb.HEIGHT, rawrgb.WIDTH
dark = (rng.integers(0, 4000, (H, W)) / 16).astype(numpy.float32)
flat = (0.5 + rng.random((H, W)) * 0.5).astype(numpy.float32)
sites = numpy.stack([rng.integers(0, W, 3000), rng.integers(0, H, 3000)], 1)
for name, data, kind in (("dark", dark, "Master Dark"), ("flat", flat, "Master Flat")):
    header = fits.Header()
    header["IMAGETYP"] = kind
    fits.PrimaryHDU(numpy.ascontiguousarray(data[::-1]), header).writeto(os.path.join(work, f"{name}.fits"))
with open(os.path.join(work, "defects.txt"), "w") as f:
    f.writelines(f"{x} {y}\n" for x, y in sites)
calibration = ["--dark", f"{work}/dark.fits", "--flat", f"{work}/flat.fits", "--defects", f"{work}/defects.txt"]
lights = os.path.join(work, "lights")
os.mkdir(lights)
for i in range(16):
    os.link(light, os.path.join(lights, f"light{i:02}.raw"))

cal = rawrgb.Calibration(dark=dark, flat=flat, defects=sites)
data = open(light, "rb").read()
out = numpy.empty((H, W, 3), numpy.uint16)


def library(method, threads, calibrated):
    return lambda: rawrgb.convert(data, demosaic=method, threads=threads, out=out,
                                  calibration=cal if calibrated else None)


def run(args):
    def go():
        subprocess.run([export, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return go


def batch(calibrated):
    def go():
        subprocess.run(["rm", "-rf", f"{work}/out"], check=True)
        subprocess.run([export, *(calibration if calibrated else []), "-q", "--format", "tiff", "-o", f"{work}/out",
                        lights], check=True)
    return go


pairs = {
    "library, bilinear": (library("bilinear", 0, False), library("bilinear", 0, True)),
    "library, ri, every processor": (library("ri", 0, False), library("ri", 0, True)),
    "export LIGHT OUT.tiff": (run([light, f"{work}/a.tiff"]), run([*calibration, light, f"{work}/b.tiff"])),
    "export --demosaic ri LIGHT OUT.tiff": (run(["--demosaic", "ri", light, f"{work}/a.tiff"]),
                                           run(["--demosaic", "ri", *calibration, light, f"{work}/b.tiff"])),
    "batch of 16, tiff": (batch(False), batch(True)),
}
times = {name: ([], []) for name in pairs}
for fns in pairs.values():  # a warm-up round
    for f in fns:
        f()
for _ in range(n):
    for name, fns in pairs.items():
        for k, f in enumerate(fns):
            t = time.perf_counter()
            f()
            times[name][k].append(time.perf_counter() - t)
print(f"{'command':38s} {'plain ms':>9s} {'calibrated ms':>14s} {'ratio':>6s}  (median of {n} rounds, interleaved)")
for name, (plain, calibrated) in times.items():
    ratios = [c / p for p, c in zip(plain, calibrated)]
    print(f"{name:38s} {statistics.median(plain) * 1000:9.1f} {statistics.median(calibrated) * 1000:14.1f} "
          f"{statistics.median(ratios):6.2f}  ({min(ratios):.2f} to {max(ratios):.2f})")
PY
