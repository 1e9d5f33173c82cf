#!/bin/sh
# Calibration and stacking side by side on the synthetic night (bench/night.py):
# Siril (where installed) and the NumPy reference (tests/calibration_reference.py),
# each making its masters from the bias, darks and flats, calibrating and
# stacking the lights; then ri on each stacked mosaic, and each result against
# the night's truth.
#   bench/calibration.sh BUILD_DIR [NIGHT_DIR]
# NIGHT_DIR (default BUILD_DIR/night) is made by bench/night.py when it holds
# no truth.json. BUILD_DIR gives the Python module (BUILD_DIR/python) and, once
# it is built, BUILD_DIR/rawrgb-stack, whose rows are skipped until then.
#
# Printed: the machine; for each pipeline its time (every core; Siril's from
# FITS files written before its clock starts, ours from the readouts), the time
# of ri on its stacked mosaic, the colour PSNR against the truth over the frame
# less 8 pixels at each edge (as bench/quality.py computes it: R, G and B, peak
# 1023, at the readings' scale), the planted hot and dead sites left unrepaired
# and the outliers left on the flat ground (sites of the stacked mosaic more than
# 8 times the noise the night's physics expects from the truth; the planted
# sites apart; a planted site is left when it is that far from both the truth
# and the mean of its same-colour row neighbours).
set -eu
[ $# -ge 1 ] || { echo "usage: bench/calibration.sh BUILD_DIR [NIGHT_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
night=${2:-$build/night}
bench=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
if [ ! -f "$night/truth.json" ]; then
  echo "making the night in $night (bench/night.py)"
  "$python" "$bench/night.py" "$night" >/dev/null
fi
echo "machine: $(nproc) processors, $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" "$python" - "$build" "$night" "$work" "$bench" <<'PY'
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import numpy

build, night_dir, work, bench = (pathlib.Path(a) for a in sys.argv[1:5])
sys.path[:0] = [str(bench), str(bench.parent / "tests")]
import calibration_reference as ref  # noqa: E402
import night  # noqa: E402
import rawrgb  # noqa: E402
import readout  # noqa: E402

MARGIN = 8  # as bench/quality.py: the comparison leaves 8 pixels at each edge
LIMIT = 8.0  # an outlier: this many times the expected noise from the truth
CORES = os.cpu_count() or 1

params = json.loads((night_dir / "truth.json").read_text())
truth = numpy.load(night_dir / "truth.npy")
colour = night.colour_map()
truth_mosaic = numpy.choose(colour, [truth[..., 0], truth[..., 1], truth[..., 2]]).astype(numpy.float64)
sd = night.noise_sd(params)
planted = {kind: night.read_sites(night_dir / f"{kind}.txt") for kind in ("hot", "dead")}
ground = numpy.ones(truth_mosaic.shape, bool)
for p in params["photographs"]:
    ground[max(p["top"] - MARGIN, 0):p["top"] + p["height"] + MARGIN,
           max(p["left"] - MARGIN, 0):p["left"] + p["width"] + MARGIN] = False
ground[:MARGIN] = ground[-MARGIN:] = False
ground[:, :MARGIN] = ground[:, -MARGIN:] = False
for ys, xs in planted.values():
    ground[ys, xs] = False
frames = {kind: sorted((night_dir / kind).glob("*.raw")) for kind in night.KINDS}
print(f"night: {night_dir}, {len(frames['lights'])} frames of each kind, seed {params['seed']}, "
      f"{len(planted['hot'][0])} hot and {len(planted['dead'][0])} dead sites planted, "
      f"{params['cosmic_rays']} cosmic-ray hits a light, {len(params['trails'])} trails")


def cpsnr(image16):
    got = image16[MARGIN:-MARGIN, MARGIN:-MARGIN].astype(numpy.float64) / 64
    want = truth[MARGIN:-MARGIN, MARGIN:-MARGIN].astype(numpy.float64) / 64
    return 10 * numpy.log10(1023.0 ** 2 / numpy.mean((got - want) ** 2))


def counts(mosaic16):
    """(hot left, dead left, outliers on the ground) of a stacked mosaic."""
    m = mosaic16.astype(numpy.float64)
    far = numpy.abs(m - truth_mosaic) > LIMIT * sd
    left = {}
    for kind, (ys, xs) in planted.items():
        row = (m[ys, xs - 2] + m[ys, xs + 2]) / 2
        left[kind] = int((far[ys, xs] & (numpy.abs(m[ys, xs] - row) > LIMIT * sd[ys, xs])).sum())
    return left["hot"], left["dead"], int((far & ground).sum())


def readings_of(mosaic16):
    """A 16-bit mosaic as a readout for the converter: the nearest reading,
    kept within 1..1023 (so the converter repairs nothing of its own)."""
    r = numpy.clip((mosaic16.astype(numpy.int64) + 32) >> 6, 1, 1023).astype(numpy.uint16)
    return readout.pack(r)


def gain_of(values, want):
    """The one gain that brings a result to the truth's level: the least-squares
    fit over the flat ground (the flat's normalisation is each program's own
    convention: Siril's leaves its result some 15 % above the per-channel one)."""
    v, w = values.astype(numpy.float64), want.astype(numpy.float64)
    return float((v * w).sum() / (w * w).sum())


def levelled(mosaic16):
    """A stacked mosaic at the truth's level, and its gain."""
    g = gain_of(mosaic16[ground], truth_mosaic[ground])
    return numpy.clip(numpy.floor(mosaic16 / g + 0.5), 0, 65535).astype(numpy.uint16), g


def ri(mosaic16):
    data = readings_of(mosaic16)
    t = time.perf_counter()
    image = rawrgb.convert(data, demosaic="ri")[0]
    return image, time.perf_counter() - t


EMPTY_MAP = rawrgb.Calibration(defects=[])


def ri_balanced(mosaic16):
    """ri on the same readout as ri(), calibrated by an empty defect map: the
    converter then balances the channels before the method and restores them
    after (docs/calibration.md, "Balanced channels"), and calibrates nothing
    else."""
    return rawrgb.convert(readings_of(mosaic16), demosaic="ri", calibration=EMPTY_MAP)[0]


rows = []


def row(name, seconds, ri_seconds, image, mosaic16, gain, note=""):
    db = cpsnr(image)
    balanced_db = cpsnr(ri_balanced(mosaic16)) if mosaic16 is not None else None
    hot, dead, outliers = counts(mosaic16) if mosaic16 is not None else ("-", "-", "-")
    total = seconds + (ri_seconds or 0)
    rows.append((name, seconds, ri_seconds, total, db, balanced_db, gain, hot, dead, outliers, note))


# --- the NumPy reference --------------------------------------------------------
def numpy_pipeline():
    t = time.perf_counter()
    loaded = {kind: numpy.stack([rawrgb.read_mosaic(p) for p in paths]) for kind, paths in frames.items()}
    t_read = time.perf_counter() - t
    result = ref.pipeline(loaded["bias"].astype(numpy.int64) << 6, loaded["darks"].astype(numpy.int64) << 6,
                          loaded["flats"].astype(numpy.int64) << 6, loaded["lights"])
    seconds = time.perf_counter() - t
    mosaic, gain = levelled(result["repaired"])
    image, ri_seconds = ri(mosaic)
    c = result["counts"]
    print(f"NumPy reference: {seconds:.2f} s ({t_read:.2f} s reading the readouts), winsorized 3,3 for every "
          f"master and the stack, flat per channel, defect map {int(result['defects'].sum())} sites "
          f"(hot 5 sd, cold 0.5), {c[0]['defects']} defect repairs and {c[0]['total']} dead samples a light")
    row("NumPy reference + ri", seconds, ri_seconds, image, mosaic, gain)


numpy_pipeline()


# --- Siril ----------------------------------------------------------------------
MASTERS = """requires 1.0.0
setcpu {cores}
cd biases
convert bias -out=../process
cd ../process
stack bias rej w 3 3 -nonorm
cd ../darks
convert dark -out=../process
cd ../process
stack dark rej w 3 3 -nonorm
cd ../flats
convert flat -out=../process
cd ../process
preprocess flat -bias=bias_stacked
stack pp_flat rej w 3 3 -norm=mul
cd ../lights
convert light -out=../process
cd ../process
"""
SCRIPTS = {
    "mosaic": MASTERS + "preprocess light -dark=dark_stacked -flat=pp_flat_stacked -cc=dark -cfa -equalize_cfa\n"
                        "stack pp_light rej w 3 3 -norm=addscale -out=../stacked\n",
    "colour": MASTERS + "preprocess light -dark=dark_stacked -flat=pp_flat_stacked -cc=dark -cfa -equalize_cfa "
                        "-debayer\nstack pp_light rej w 3 3 -norm=addscale -out=../stacked\n",
}
SIRIL_FOLDERS = {"bias": "biases", "darks": "darks", "flats": "flats", "lights": "lights"}


def write_fits(folder):
    """Each readout as a FITS mosaic for Siril: 16-bit, the top row first
    (ROWORDER TOP-DOWN), BAYERPAT RGGB, at the 16-bit scale."""
    from astropy.io import fits
    for kind, paths in frames.items():
        (folder / SIRIL_FOLDERS[kind]).mkdir(parents=True)
        for p in paths:
            header = fits.Header()
            header["BAYERPAT"] = "RGGB"
            header["ROWORDER"] = "TOP-DOWN"
            data = rawrgb.read_mosaic(p, bits=16)
            fits.PrimaryHDU(data, header).writeto(folder / SIRIL_FOLDERS[kind] / f"{p.stem}.fit")


def siril(kind, fits_folder):
    from astropy.io import fits
    folder = work / f"siril-{kind}"
    folder.mkdir()
    for sub in SIRIL_FOLDERS.values():  # folders of their own (Siril's ../process is by the real path)
        (folder / sub).mkdir()
        for f in sorted((fits_folder / sub).iterdir()):
            (folder / sub / f.name).symlink_to(f)
    (folder / "night.ssf").write_text(SCRIPTS[kind].format(cores=CORES))
    t = time.perf_counter()
    run = subprocess.run(["siril-cli", "-d", str(folder), "-s", str(folder / "night.ssf")], capture_output=True,
                         text=True)
    seconds = time.perf_counter() - t
    if run.returncode != 0 or not (folder / "stacked.fit").exists():
        print(run.stdout[-3000:] + run.stderr[-3000:])
        sys.exit(f"calibration.sh: siril-cli failed on the {kind} path")
    with fits.open(folder / "stacked.fit") as hdul:
        data = hdul[0].data.astype(numpy.float64)
    scaled = numpy.clip(numpy.floor(data * 65535 + 0.5), 0, 65535).astype(numpy.uint16)
    shutil.rmtree(folder / "process")
    return seconds, scaled


if shutil.which("siril-cli"):
    version = subprocess.run(["siril-cli", "--version"], capture_output=True, text=True).stdout.strip()
    fits_folder = work / "fits"
    t = time.perf_counter()
    write_fits(fits_folder)
    print(f"Siril: {version}, setcpu {CORES}; the readouts written as FITS in {time.perf_counter() - t:.1f} s "
          "(not timed); winsorized 3,3 for every master and the stack, the flat's CFA channels equalised, "
          "cosmetic correction from the master dark (-cc=dark)")
    seconds, stacked = siril("mosaic", fits_folder)
    mosaic, gain = levelled(stacked)
    image, ri_seconds = ri(mosaic)
    row("Siril mosaic + our ri", seconds, ri_seconds, image, mosaic, gain)
    seconds, colour = siril("colour", fits_folder)
    colour = numpy.moveaxis(colour, 0, -1)
    gain = gain_of(colour[ground], truth[ground])
    row("Siril colour path", seconds, None, colour / gain, None, gain, "Siril's own debayer")
else:
    print("Siril: siril-cli is not installed (apt-get install siril): its rows are skipped")


# --- rawrgb-stack ----------------------------------------------------------------
# build/rawrgb-stack making the masters from the same frames, calibrating and
# stacking the lights and writing the ri image, timed the same way, its image
# through cpsnr() and its stacked mosaic through counts() (bench/stack_rows.py).
stack_tool = build / "rawrgb-stack"
if not stack_tool.exists():
    print(f"rawrgb-stack: {stack_tool} is not built: its rows are skipped")
else:
    import stack_rows
    stack_rows.add(stack_tool, frames, work, row, levelled, ri, gain_of, truth, ground)


# --- the table ---------------------------------------------------------------------
print()
print("The stacked mosaics go to ri as readouts: each sample rounded to the nearest reading (losing the low 6 bits;")
print("the module's ri takes no 16-bit mosaic yet), kept within 1..1023 so that the converter repairs nothing.")
print()
print("Each result is first brought to the truth's level by one gain (the least-squares fit over the flat ground).")
print("\"balanced\": the same readout through ri with its channels balanced before the method and restored after")
print("(calibrated by an empty defect map); rawrgb-stack's colour path balances its own.")
print()
print("| pipeline | stack (s) | ri (s) | total (s) | CPSNR (dB) | balanced (dB) | gain | hot left | dead left "
      "| ground outliers | |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for name, seconds, ri_seconds, total, db, balanced_db, gain, hot, dead, outliers, note in rows:
    ri_text = f"{ri_seconds:.2f}" if ri_seconds is not None else "-"
    balanced_text = f"{balanced_db:.2f}" if balanced_db is not None else "-"
    print(f"| {name} | {seconds:.2f} | {ri_text} | {total:.2f} | {db:.2f} | {balanced_text} | {gain:.4f} | {hot} "
          f"| {dead} | {outliers} | {note} |")
totals = {name: total for name, _, _, total, *_ in rows}
if "Siril colour path" in totals:
    siril_total = totals["Siril colour path"]
    print()
    print(f"Siril's colour path (masters and a stacked, demosaicked result) takes {siril_total:.2f} s; "
          "against it:")
    for name, total in totals.items():
        if name != "Siril colour path":
            print(f"  {name}: {total:.2f} s, {total / siril_total:.2f} x Siril's time")
PY
