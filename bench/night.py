#!/usr/bin/python3
"""A synthetic night with known truth: bias, darks, flats and lights of the
sensor (3344 x 2484, RGGB, 10-bit readings), written as packed readouts.

  bench/night.py OUT_DIR [--frames 16] [--seed 1]

writes OUT_DIR/{bias,darks,flats,lights}/NNN.raw (frames 000 ... N-1), and
  truth.npy   the scene as the calibrated RGB should show it: float32, 2484 x
              3344 x 3, at the 16-bit scale (a reading is 64)
  hot.txt     the planted hot sites, `x y` a line, sorted by y then x
  dead.txt    the planted dead sites, the same way
  truth.json  the parameters, the photographs' places and the trails

The physics of a reading, at a site of CFA colour c:
  r = clip(round(bias_level + bias_pattern + dark + flat x response_c x scene + noise), 0, 1023)
with the read noise Gaussian and the shot noise Poisson on the electrons of
the signal and the dark current (electrons_per_reading electrons a reading).
- bias frames: the bias alone; darks: bias and the dark current of the
  lights' exposure; flats: a uniform panel (about half of full scale) through
  the optics, with the dark current of their short exposure; lights: the
  scene through the optics, 300 cosmic-ray hits a frame (1 to 4 sites each,
  far above the signal), and a satellite trail across each of two lights.
- the optics: vignetting falling to 0.55 in the corners (1 - 0.45 r^2 / r_corner^2)
  times a few soft dust discs (each dims to at least 0.8);
- response: R 0.8, G 1.0, B 0.6;
- hot sites: a dark current far above the others (60 to 1200 readings, so
  that some saturate with the signal); dead sites: 0 in every frame of every
  kind. Neither in the two columns at each end of a row (the repair's margins).
The scene: five photographs of Debian's python3-skimage (as bench/quality.py
uses them, 8-bit, scaled to 20 + v x 780 / 255 readings) laid on a flat ground
of 250 readings, each at an even offset.

The truth is what a perfect calibration with a flat normalised per CFA
position gives: 64 x response_c x mean_c(optics) x scene_c, mean_c the mean of
the optics over the sites of colour c (both G positions for G). Every number
comes from one generator seeded by --seed: the same seed writes the same
bytes.
"""
import argparse
import json
import pathlib
import sys

import numpy

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import readout  # noqa: E402  (the mosaic, the packing and the photographs, shared with the tests)

HEIGHT, WIDTH = readout.HEIGHT, readout.WIDTH
KINDS = ("bias", "darks", "flats", "lights")

PARAMETERS = {
    "bias_level": 64.0,           # readings
    "bias_column_sd": 1.0,        # the fixed pattern: a column offset and a row offset
    "bias_row_sd": 0.5,
    "read_noise": 2.5,            # readings, Gaussian
    "electrons_per_reading": 0.3,  # shot noise: Poisson on the electrons (a high gain)
    "dark_mean": 1.5,             # readings, the lights' (and darks') exposure
    "dark_sd": 0.3,
    "flat_exposure": 0.02,        # the flats' dark current, as a share of the lights'
    "hot_sites": 300,
    "hot_low": 60.0, "hot_high": 1200.0,  # their dark current, log-uniform
    "dead_sites": 100,
    "vignetting_corner": 0.55,
    "dust_discs": 6,
    "dust_depth": [0.1, 0.2],     # each disc dims to 1 - depth at its centre
    "dust_radius": [15, 50],
    "response": {"R": 0.8, "G": 1.0, "B": 0.6},
    "panel": 512.0,               # the flats' light, readings at response 1 and no vignetting
    "ground": 250.0,              # the scene's flat ground, readings
    "photo_floor": 20.0, "photo_span": 780.0,
    "cosmic_rays": 300,           # a light
    "cosmic_low": 200.0, "cosmic_high": 1500.0,
    "trail_peak": 300.0, "trail_sigma": 1.2,
}

# The photographs and their top-left corners (row, column), even: an R site.
PHOTOGRAPHS = [("astronaut.png", 200, 200), ("coffee.png", 200, 1000), ("motorcycle_left.png", 200, 1900),
               ("ihc.png", 1300, 600), ("chelsea.png", 1500, 1500)]


def colour_map():
    """Each site's colour, 0 R, 1 G, 2 B."""
    y = numpy.arange(HEIGHT)[:, None] % 2
    x = numpy.arange(WIDTH)[None, :] % 2
    return numpy.array([[0, 1], [1, 2]], numpy.uint8)[y, x]


def response_map(params):
    r = params["response"]
    return numpy.array([r["R"], r["G"], r["B"]])[colour_map()]


def scene(params):
    """The scene in readings at response 1 and no vignetting: HEIGHT x WIDTH x 3
    float64, and the photographs' boxes (top, left, height, width)."""
    s = numpy.full((HEIGHT, WIDTH, 3), params["ground"])
    boxes = []
    for name, top, left in PHOTOGRAPHS:
        rgb8 = readout.photograph(name)
        h, w = rgb8.shape[0] // 2 * 2, rgb8.shape[1] // 2 * 2
        s[top:top + h, left:left + w] = params["photo_floor"] + rgb8[:h, :w] * (params["photo_span"] / 255)
        boxes.append((top, left, h, w))
    return s, boxes


def optics(params):
    """The vignetting times the dust: HEIGHT x WIDTH float64."""
    y = numpy.arange(HEIGHT)[:, None] + 0.5 - HEIGHT / 2
    x = numpy.arange(WIDTH)[None, :] + 0.5 - WIDTH / 2
    r2 = (x * x + y * y) / ((HEIGHT / 2) ** 2 + (WIDTH / 2) ** 2)
    v = 1 - (1 - params["vignetting_corner"]) * r2
    for cy, cx, radius, depth in params["dust"]:
        d2 = ((numpy.arange(HEIGHT)[:, None] - cy) ** 2 + (numpy.arange(WIDTH)[None, :] - cx) ** 2) / radius ** 2
        v = v * (1 - depth * numpy.exp(-2 * d2))  # a soft disc, deepest at its centre
    return v


def mosaic_of(rgb):
    return numpy.choose(colour_map(), [rgb[..., 0], rgb[..., 1], rgb[..., 2]])


def truth(params, s, o):
    """The ideal calibrated RGB at the 16-bit scale (float32)."""
    c = colour_map()
    means = [float(o[c == k].mean()) for k in range(3)]
    r = params["response"]
    gains = numpy.array([64 * r["R"] * means[0], 64 * r["G"] * means[1], 64 * r["B"] * means[2]])
    return (s * gains).astype(numpy.float32), means


def plant_sites(rng, count, taken):
    """count distinct sites (y, x), none in taken, none in the margin columns."""
    sites = []
    while len(sites) < count:
        y = int(rng.integers(0, HEIGHT))
        x = int(rng.integers(2, WIDTH - 2))
        if (y, x) not in taken:
            taken.add((y, x))
            sites.append((y, x))
    return sites


def trail(rng, params):
    """A bright line across the frame: (the row of its crossing of the middle
    column, its slope), and its light (HEIGHT x WIDTH, readings)."""
    y0 = float(rng.uniform(0.2 * HEIGHT, 0.8 * HEIGHT))
    slope = float(rng.uniform(-0.5, 0.5))
    yy = numpy.arange(HEIGHT)[:, None]
    xx = numpy.arange(WIDTH)[None, :]
    distance = numpy.abs(yy - (y0 + slope * (xx - WIDTH / 2))) / numpy.sqrt(1 + slope * slope)
    return (y0, slope), params["trail_peak"] * numpy.exp(-0.5 * (distance / params["trail_sigma"]) ** 2)


def cosmic_rays(rng, params, count):
    """count hits of 1 to 4 adjacent sites: (ys, xs, added readings)."""
    ys, xs, vs = [], [], []
    for _ in range(count):
        y, x = int(rng.integers(0, HEIGHT)), int(rng.integers(0, WIDTH))
        value = float(rng.uniform(params["cosmic_low"], params["cosmic_high"]))
        for dy, dx in [(0, 0), (0, 1), (1, 0), (1, 1)][:int(rng.integers(1, 5))]:
            ys.append(min(y + dy, HEIGHT - 1))
            xs.append(min(x + dx, WIDTH - 1))
            vs.append(value * (1 if (dy, dx) == (0, 0) else 0.5))
    return numpy.array(ys), numpy.array(xs), numpy.array(vs)


def readings(rng, params, mean_signal, electrons, fixed):
    """One frame: fixed (bias level and pattern) + Poisson electrons of the
    signal + Gaussian read noise, rounded and clipped to 0..1023."""
    e = params["electrons_per_reading"]
    shot = rng.poisson(numpy.maximum(mean_signal, 0) * e) / e if electrons else mean_signal
    value = fixed + shot + rng.normal(0.0, params["read_noise"], (HEIGHT, WIDTH))
    return numpy.clip(numpy.round(value), 0, 1023).astype(numpy.uint16)


def make_night(out, frames=16, seed=1, log=print):
    out = pathlib.Path(out)
    rng = numpy.random.default_rng(seed)
    params = dict(PARAMETERS)
    params["seed"], params["frames"], params["height"], params["width"] = seed, frames, HEIGHT, WIDTH
    params["dust"] = [[float(rng.uniform(0.25, 0.75) * HEIGHT), float(rng.uniform(0.25, 0.75) * WIDTH),
                       float(rng.uniform(*params["dust_radius"])), float(rng.uniform(*params["dust_depth"]))]
                      for _ in range(params["dust_discs"])]
    s, boxes = scene(params)
    o = optics(params)
    ideal, means = truth(params, s, o)
    params["photographs"] = [{"name": n, "top": t, "left": l, "height": h, "width": w}
                             for (n, _, _), (t, l, h, w) in zip(PHOTOGRAPHS, boxes)]
    params["optics_means"] = dict(zip("RGB", means))

    bias = (params["bias_level"] + rng.normal(0, params["bias_column_sd"], WIDTH)[None, :]
            + rng.normal(0, params["bias_row_sd"], HEIGHT)[:, None])
    dark = numpy.maximum(rng.normal(params["dark_mean"], params["dark_sd"], (HEIGHT, WIDTH)), 0)
    taken = set()
    hot = plant_sites(rng, params["hot_sites"], taken)
    dead = plant_sites(rng, params["dead_sites"], taken)
    hy, hx = numpy.array(hot).T
    dark[hy, hx] = numpy.exp(rng.uniform(numpy.log(params["hot_low"]), numpy.log(params["hot_high"]), len(hot)))
    dy, dx = numpy.array(dead).T
    light_signal = o * response_map(params) * mosaic_of(s)
    flat_signal = o * response_map(params) * params["panel"]
    trail_frames = sorted({frames // 4, (3 * frames) // 4} if frames >= 2 else {0})
    params["trails"] = []

    for kind in KINDS:
        (out / kind).mkdir(parents=True, exist_ok=True)
    for i in range(frames):
        for kind in KINDS:
            if kind == "bias":
                r = readings(rng, params, numpy.zeros((HEIGHT, WIDTH)), False, bias)
            elif kind == "darks":
                r = readings(rng, params, dark, True, bias)
            elif kind == "flats":
                r = readings(rng, params, flat_signal + params["flat_exposure"] * dark, True, bias)
            else:
                signal = light_signal
                if i in trail_frames:
                    line, light = trail(rng, params)
                    params["trails"].append({"frame": i, "row_at_middle": line[0], "slope": line[1]})
                    signal = signal + o * response_map(params) * light
                r = readings(rng, params, signal + dark, True, bias)
                cy, cx, cv = cosmic_rays(rng, params, params["cosmic_rays"])
                r[cy, cx] = numpy.clip(r[cy, cx] + numpy.round(cv), 0, 1023).astype(numpy.uint16)
            r[dy, dx] = 0
            (out / kind / f"{i:03d}.raw").write_bytes(readout.pack(r))
        log(f"night: frame {i + 1} of {frames} of each kind")

    numpy.save(out / "truth.npy", ideal)
    for name, sites in (("hot", hot), ("dead", dead)):
        (out / f"{name}.txt").write_text("".join(f"{x} {y}\n" for y, x in sorted(sites)))
    (out / "truth.json").write_text(json.dumps(params, indent=1) + "\n")
    return params


def read_sites(path):
    """The sites of a hot.txt or dead.txt: (ys, xs) arrays."""
    xy = numpy.loadtxt(path, dtype=numpy.int64, ndmin=2)
    return xy[:, 1], xy[:, 0]


def noise_sd(params, frames=None):
    """The expected standard deviation, at the 16-bit scale, of a site of the
    stacked calibrated mosaic (before any rejection), from the physics above:
    the lights' read and shot noise, the master dark's and the master flat's,
    each through the flat; HEIGHT x WIDTH float64."""
    n = frames or params["frames"]
    s, _ = scene(params)
    o = optics(params)
    resp = response_map(params)
    e, rn = params["electrons_per_reading"], params["read_noise"]
    signal = o * resp * mosaic_of(s)
    flat_signal = o * resp * params["panel"]
    dark = params["dark_mean"]
    var_light = rn ** 2 + (signal + dark) / e
    var_dark = (rn ** 2 + dark / e) / n
    rel_flat = (2 * rn ** 2 + flat_signal / e) / n / flat_signal ** 2  # the flat and its bias
    f = flat_signal / numpy.array([flat_signal[colour_map() == k].mean() for k in range(3)])[colour_map()]
    value = signal / f
    var = (var_light / n + var_dark) / f ** 2 + rel_flat * value ** 2
    return 64 * numpy.sqrt(var)


def main():
    parser = argparse.ArgumentParser(description="Writes a synthetic night with known truth.")
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--frames", type=int, default=16, help="frames of each kind (default 16)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.frames < 1:
        parser.error("--frames must be at least 1")
    make_night(args.out, args.frames, args.seed)


if __name__ == "__main__":
    main()
