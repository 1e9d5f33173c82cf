"""rawrgb-stack's rows of bench/calibration.sh: the masters, the defect map
and the stack made by build/rawrgb-stack from the night's readouts, timed
from the readouts on every core, the same way as the other pipelines.

  add(tool, frames, work, row, levelled, ri, gain_of, truth, ground)

frames: the night's readouts by kind ("bias", "darks", "flats", "lights");
the other arguments are the bench's own (its table's row(), the level's
gain, its ri through the module, the truth and the flat ground). Two rows:
  - "rawrgb-stack mosaic + our ri": masters, map and the stacked, repaired
    mosaic (--mosaic, 16 bits), then the bench's ri on it as on the others';
  - "rawrgb-stack colour path": masters, map and the stacked image through
    the tool's own ri on the 16-bit mosaic (the default), one run.
Each command's time is printed, and its peak resident memory (GNU time's
%M, of that command alone)."""
import subprocess
import time

import numpy

WORDS = {"bias": "bias", "darks": "dark", "flats": "flat", "lights": "light"}


def _run(args):
    """The command's seconds, its standard output and its own peak resident
    memory in KiB, as GNU time tells it (a child forked from this process
    would count the bench's own memory before its exec)."""
    t = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *map(str, args)], capture_output=True, text=True)
    seconds = time.perf_counter() - t
    if result.returncode != 0:
        raise SystemExit(f"stack_rows: {' '.join(map(str, args))} failed: {result.stderr}")
    return seconds, result.stdout.strip(), int(result.stderr.split()[-1])


def _masters(tool, frames, folder):
    """The masters and the map as the NumPy reference makes them: the bias;
    the dark holding its bias; the flat less the bias, per channel; the map
    from the dark less the bias and the flat. Returns the seconds and the
    paths."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = {k: folder / f"{k}.fits" for k in ("bias", "dark", "flat")}
    paths["defects"] = folder / "defects.txt"
    steps = [
        ("bias", [tool, "--master", "bias", "-o", paths["bias"], *frames["bias"]]),
        ("dark", [tool, "--master", "dark", "-o", paths["dark"], *frames["darks"]]),
        ("flat", [tool, "--master", "flat", "--bias", paths["bias"], "-o", paths["flat"], *frames["flats"]]),
        ("defects", [tool, "--defects", "--dark", paths["dark"], "--bias", paths["bias"], "--flat", paths["flat"],
                     "-o", paths["defects"]]),
    ]
    total = 0.0
    for name, args in steps:
        seconds, _, peak = _run(args)
        total += seconds
        print(f"rawrgb-stack {name}: {seconds:.2f} s, peak {peak / 1024:.0f} MiB")
    return total, paths


def add(tool, frames, work, row, levelled, ri, gain_of, truth, ground):
    folder = work / "rawrgb-stack"
    masters, paths = _masters(tool, frames, folder)
    calibration = ["--dark", paths["dark"], "--flat", paths["flat"], "--defects", paths["defects"]]
    mosaic_path = folder / "stacked.npy"
    seconds, summary, peak = _run([tool, *calibration, "--mosaic", "-o", mosaic_path, *frames["lights"]])
    print(f"rawrgb-stack stack (--mosaic): {seconds:.2f} s, peak {peak / 1024:.0f} MiB; {summary}")
    mosaic, gain = levelled(numpy.load(mosaic_path))
    image, ri_seconds = ri(mosaic)
    row("rawrgb-stack mosaic + our ri", masters + seconds, ri_seconds, image, mosaic, gain)

    masters, paths = _masters(tool, frames, folder / "colour")
    calibration = ["--dark", paths["dark"], "--flat", paths["flat"], "--defects", paths["defects"]]
    image_path = folder / "stacked-ri.npy"
    seconds, summary, peak = _run([tool, *calibration, "-o", image_path, *frames["lights"]])
    print(f"rawrgb-stack stack (ri, 16-bit mosaic): {seconds:.2f} s, peak {peak / 1024:.0f} MiB; {summary}")
    colour = numpy.load(image_path)
    gain = gain_of(colour[ground], truth[ground])
    row("rawrgb-stack colour path", masters + seconds, None, colour / gain, None, gain, "its own ri, 16-bit")
