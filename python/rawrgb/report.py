"""A night at a glance: the page of a batch's folder.

    python3 -m rawrgb.report DIR [--inputs ROOT] [--jobs N] [--defects FILE]

After `rawrgb-export -o DIR ...`, writes DIR/index.html and its files under
DIR/report/, from DIR/reports.tsv and DIR/failed.tsv and a preview of each
converted input: the totals, a plot of the dead samples per frame in time
order (per channel, the frames far from the night's median marked), a
contact sheet (a thumbnail per output, its name and counts, a click opening
a larger preview; a failure as a tile with its message), the failure table
and, where the batch was calibrated, the defect repairs: their sum and
median a frame, and with --defects FILE (the batch's defect map, `x y`
lines) the map drawn as the frame (an SVG, a mark a site, coloured by its
CFA channel) and its sites counted by channel. A map that can't be read is
one line and exit status 2, before anything is written.

The page is offline (no script, font or picture from anywhere else) and the
folder can be copied or served as it is. It is built from a Jinja2 template
with autoescaping, so every name, path and message is text; the plot is an
SVG made by matplotlib. Names are shown as the lists write them (a tab as
\\t, a newline as \\n, a backslash as \\\\), each byte that is not UTF-8 as
\\xHH.

The previews are made through the library from each input (rawrgb.read
with half=True), as `rawrgb-export --preview` makes its 8-bit samples (the
mean of each block, then a display gamma of 2.2), on every processor at
once. An input's path in reports.tsv is as the batch was given it: a
relative one is taken from ROOT (--inputs, by default the current folder).
An input that is not there, or not the file that was converted (another
modification time or length), gets a tile that says so and no preview.

Nothing but DIR/index.html and DIR/report/ is written: the new report/ is
made under a temporary name in DIR and put in place by renaming, then
index.html the same way, so a page in place is always whole.
"""
import argparse
import concurrent.futures
import datetime
import os
import pathlib
import shutil
import statistics
import sys
import tempfile

import numpy

import rawrgb

REPORTS = b"reports.tsv"
FAILED = b"failed.tsv"
COLUMNS = ["output", "input", "status", "total", "red", "green", "blue", "defects", "modified", "length"]
CHANNELS = ["red", "green", "blue"]
GAMMA = 2.2
# The preview is the half-size image shrunk by 2 (836 x 621), the thumbnail
# by 8 (209 x 155).
FAR = 3.0            # robust sigmas from the median that make a frame far
COLOURS = {"red": "#d62728", "green": "#2ca02c", "blue": "#1f77b4"}


class MapError(Exception):
    """A defect map that can't be read; the message is one line."""


def channel_of(x, y):
    """The CFA channel of the site at column x, row y (RGGB from the top
    left): even row and column red, odd row and column blue, else green."""
    if y % 2 == 0 and x % 2 == 0:
        return "red"
    if y % 2 == 1 and x % 2 == 1:
        return "blue"
    return "green"


def read_map(path):
    """The sites of the defect map at `path` (`x y` lines, a third column
    ignored, `#` comments), each once in the order of the file."""
    try:
        sites = rawrgb.Calibration._read_defects(path)
    except (rawrgb.Error, ValueError) as e:
        if isinstance(e, UnicodeDecodeError):
            e = f"the defect list {os.fsdecode(path)} is not text"
        raise MapError(str(e).replace("\n", "\\n")) from None
    for x, y in sites:
        if x >= rawrgb.WIDTH or y >= rawrgb.HEIGHT:
            raise MapError(f"the defect list {os.fsdecode(path)}: the site {x} {y} is off the sensor's "
                           f"{rawrgb.WIDTH} x {rawrgb.HEIGHT}".replace("\n", "\\n"))
    return list(dict.fromkeys(sites))


def unescape(field):
    """A field of the lists, as bytes, from its escaped form."""
    out = bytearray()
    i = 0
    while i < len(field):
        c = field[i]
        if c == 0x5C and i + 1 < len(field):
            nxt = field[i + 1:i + 2]
            out += {b"\\": b"\\", b"t": b"\t", b"n": b"\n", b"r": b"\r", b"0": b"\0"}.get(nxt, b"\\" + nxt)
            i += 2
        else:
            out.append(c)
            i += 1
    return bytes(out)


def shown(field):
    """An escaped field as the page shows it: as the list writes it, each
    byte that is not UTF-8 as \\xHH."""
    return field.decode("utf-8", errors="backslashreplace")


def read_rows(folder):
    """reports.tsv's rows: dicts of its columns (bytes), in its order."""
    lines = (folder / os.fsdecode(REPORTS)).read_bytes().split(b"\n")
    if lines[0].split(b"\t") != [c.encode() for c in COLUMNS]:
        raise SystemExit(f"rawrgb.report: {folder / os.fsdecode(REPORTS)} is not a reports.tsv of rawrgb-export")
    return [dict(zip(COLUMNS, line.split(b"\t"))) for line in lines[1:] if line.count(b"\t") == len(COLUMNS) - 1]


def read_failed(folder):
    """failed.tsv's lines, each split into its three fields (bytes)."""
    path = folder / os.fsdecode(FAILED)
    if not path.exists():
        return []
    return [line.split(b"\t", 2) for line in path.read_bytes().split(b"\n") if line]


def number(field):
    return int(field) if field else None


def robust_far(values):
    """Which of `values` lie far from their median: by more than FAR robust
    sigmas (1.4826 times the median absolute deviation) and by more than 1%
    of the median, so that a night of equal frames marks none for one
    sample."""
    if not values:
        return []
    median = statistics.median(values)
    sigma = 1.4826 * statistics.median(abs(v - median) for v in values)
    return [abs(v - median) > max(FAR * sigma, 0.01 * median, 1) for v in values]


def whole(value):
    """A median as the page shows it: an int where it is one."""
    return int(value) if value == int(value) else value


def halved(image):
    """The sums of each 2 x 2 block of `image` (as uint32), an odd last row
    or column left out."""
    h, w = image.shape[0] // 2 * 2, image.shape[1] // 2 * 2
    rows = numpy.add(image[0:h:2, :w], image[1:h:2, :w], dtype=numpy.uint32)
    return numpy.add(rows[:, 0::2], rows[:, 1::2])


CURVE = numpy.round(255.0 * (numpy.arange(65536) / 65535.0) ** (1.0 / GAMMA)).astype(numpy.uint8)


def previews(path, preview_file, thumb_file):
    """Writes the larger preview and the thumbnail of the input at `path`
    (a readout, or a converter's image) as JPEG files; their sizes."""
    from PIL import Image

    size = os.stat(path).st_size
    if size == rawrgb.PACKED_BYTES:
        half, _ = rawrgb.read(path, half=True, threads=1)
    else:  # a converter's image: every other pixel of every other row
        image = numpy.fromfile(path, dtype="<u2").reshape(rawrgb.HEIGHT, rawrgb.WIDTH, 3)
        half = numpy.ascontiguousarray(image[::2, ::2])
    # The mean of each block (sums of 2 x 2 sums, rounded), then the curve.
    sums = halved(half)                  # 2 x 2 blocks: the preview
    preview = numpy.take(CURVE, (sums + 2) >> 2)
    sums = halved(halved(sums))          # 8 x 8 blocks: the thumbnail
    thumb = numpy.take(CURVE, (sums + 32) >> 6)
    Image.fromarray(preview).save(preview_file, "JPEG", quality=85)
    Image.fromarray(thumb).save(thumb_file, "JPEG", quality=85)
    return preview.shape[1], preview.shape[0], thumb.shape[1], thumb.shape[0]


def same_input(path, row):
    """Why the file at `path` is not the input the row converted, or None."""
    try:
        facts = os.stat(path)
    except OSError as e:
        return f"the input is not there ({e.strerror})"
    modified = datetime.datetime.fromtimestamp(facts.st_mtime_ns // 10**9, datetime.timezone.utc)
    text = modified.strftime("%Y-%m-%dT%H:%M:%S") + ".%06dZ" % (facts.st_mtime_ns % 10**9 // 1000)
    if text.encode() != row["modified"] or str(facts.st_size).encode() != row["length"]:
        return "the input has changed since it was converted"
    return None


def parse_time(field):
    """reports.tsv's ISO 8601 time as a datetime (to the microsecond)."""
    text = field.decode()
    return datetime.datetime.strptime(text[:26], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)


def plot(frames, svg_path):
    """The dead samples per frame in time order, a series a channel, the far
    ones ringed; written as SVG. Each series' points are the SVG group
    `points-CHANNEL`, the rings `far-CHANNEL`."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    matplotlib.rcParams["svg.hashsalt"] = "rawrgb"  # the same file for the same night
    matplotlib.rcParams["svg.fonttype"] = "path"    # no font needed where it is shown
    figure, axes = pyplot.subplots(figsize=(10, 3), dpi=100)
    colours = COLOURS
    order = sorted(frames, key=lambda f: f["time"])
    times = [f["time"] for f in order]
    for channel in CHANNELS:
        axes.plot(times, [f[channel] for f in order], linestyle="-", linewidth=0.6, alpha=0.5,
                  color=colours[channel], marker="o", markersize=3.5, label=channel, gid=f"points-{channel}")
    for channel in CHANNELS:
        values = [f[channel] for f in order]
        far = [(t, v) for t, v, out in zip(times, values, robust_far(values)) if out]
        axes.plot([t for t, _ in far], [v for _, v in far], linestyle="none", marker="o", markersize=10,
                  markerfacecolor="none", markeredgecolor="black", markeredgewidth=1.2,
                  gid=f"far-{channel}", label="far from the median" if channel == "red" else None)
    axes.set_ylabel("dead samples")
    axes.set_xlabel("input's modification time (UTC)")
    axes.grid(alpha=0.3)
    axes.legend(loc="upper left", fontsize=8, ncol=4)
    figure.autofmt_xdate()
    figure.tight_layout()
    figure.savefig(svg_path, format="svg")
    pyplot.close(figure)


MAP_SIZE = (900, 700)  # the map's figure, pixels


def draw_map(sites, svg_path):
    """The defect map as the frame (row 0 at the top), a mark a site, a
    series a CFA channel; written as SVG. Each channel's marks are the SVG
    group `sites-CHANNEL`."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    matplotlib.rcParams["svg.hashsalt"] = "rawrgb"
    matplotlib.rcParams["svg.fonttype"] = "path"
    figure, axes = pyplot.subplots(figsize=(MAP_SIZE[0] / 100, MAP_SIZE[1] / 100), dpi=100)
    for channel in CHANNELS:
        mine = [(x, y) for x, y in sites if channel_of(x, y) == channel]
        axes.plot([x for x, _ in mine], [y for _, y in mine], linestyle="none", marker="s", markersize=3,
                  markeredgewidth=0, clip_on=False, color=COLOURS[channel], label=f"{channel} ({len(mine)})", gid=f"sites-{channel}")
    axes.set_xlim(-0.5, rawrgb.WIDTH - 0.5)
    axes.set_ylim(rawrgb.HEIGHT - 0.5, -0.5)  # upright: row 0 at the top
    axes.set_aspect("equal")
    axes.set_xlabel("column (x)")
    axes.set_ylabel("row (y)")
    axes.grid(alpha=0.2)
    axes.legend(loc="lower right", fontsize=8, ncol=3, markerscale=3, framealpha=0.9)
    figure.tight_layout()
    figure.savefig(svg_path, format="svg")
    pyplot.close(figure)


def environment():
    import jinja2

    return jinja2.Environment(loader=jinja2.PackageLoader("rawrgb", "templates"),
                              autoescape=True, undefined=jinja2.StrictUndefined)


def build(folder, inputs_root=".", jobs=None, defects=None):
    """Writes DIR/index.html and DIR/report/ for the batch folder `folder`,
    its relative input paths taken from `inputs_root`, the previews made on
    `jobs` threads (None: the processors), the defect map at `defects` (if
    given) drawn; returns the page's totals. A map that can't be read raises
    MapError before anything is written."""
    folder = pathlib.Path(os.fsdecode(folder))
    inputs_root = os.fsencode(inputs_root)
    jobs = jobs or processors()
    rows = read_rows(folder)
    failed = read_failed(folder)
    sites = read_map(defects) if defects is not None else None
    map_name = shown(os.fsencode(defects)) if defects is not None else None
    work = pathlib.Path(tempfile.mkdtemp(prefix=".report.", suffix=".rawrgb-part", dir=folder))
    try:
        os.chmod(work, 0o755)  # as a folder made by mkdir: the page may be served
        (work / "t").mkdir()
        (work / "p").mkdir()
        tiles = []
        for i, row in enumerate(rows):
            status = int(row["status"])
            counts = {c: number(row[c]) for c in ("total", "red", "green", "blue", "defects")}
            tiles.append({"index": i, "name": shown(row["output"]), "input": shown(row["input"]),
                          "status": status, "counts": counts, "modified": shown(row["modified"]),
                          "thumb": None, "preview": None, "note": None, "far": False})
        messages = {unescape(f[0]): shown(f[2]) if len(f) > 2 else "" for f in failed}

        def make(i):
            row, tile = rows[i], tiles[i]
            path = unescape(row["input"])
            if not os.path.isabs(path):
                path = os.path.join(inputs_root, path)
            why = same_input(path, row)
            if why is not None:
                tile["note"] = why
                return
            name = "%06d.jpg" % i
            try:
                pw, ph, tw, th = previews(path, work / "p" / name, work / "t" / name)
            except (OSError, ValueError, rawrgb.Error) as e:
                tile["note"] = f"no preview: {e}"
                return
            tile["preview"], tile["thumb"] = f"report/p/{name}", f"report/t/{name}"
            tile["thumb_size"] = (tw, th)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(make, [t["index"] for t in tiles if t["status"] == 0]))

        for tile, row in zip(tiles, rows):
            if tile["status"] != 0:
                tile["note"] = messages.get(unescape(row["input"]), "")
        frames = [dict(tile["counts"], time=parse_time(row["modified"]), index=tile["index"])
                  for tile, row in zip(tiles, rows) if tile["status"] == 0 and tile["counts"]["total"] is not None]
        for channel in ["total"] + CHANNELS:
            for frame, far in zip(frames, robust_far([f[channel] for f in frames])):
                if far:
                    tiles[frame["index"]]["far"] = True
        if frames:
            plot(frames, work / "dead.svg")
        shutil.copyfile(pathlib.Path(__file__).parent / "templates" / "icon.svg", work / "icon.svg")  # an RGGB cell
        totals = [f["total"] for f in frames]
        defects = [t["counts"]["defects"] for t in tiles if t["counts"]["defects"]]
        repairs = [t["counts"]["defects"] for t in tiles if t["counts"]["defects"] is not None]
        calibration = None
        if sites is not None or defects:
            calibration = {"sum": sum(repairs), "median": whole(statistics.median(repairs)) if repairs else None,
                           "frames": len(repairs), "map": None}
            if sites is not None:
                draw_map(sites, work / "defects.svg")
                counts = {c: 0 for c in CHANNELS}
                for x, y in sites:
                    counts[channel_of(x, y)] += 1
                calibration["map"] = {"name": map_name, "counts": counts, "sites": len(sites),
                                      "size": MAP_SIZE}
        summary = {
            "files": len(rows),
            "converted": sum(1 for t in tiles if t["status"] == 0),
            "failed": sum(1 for t in tiles if t["status"] != 0),
            "median": statistics.median(totals) if totals else None,
            "low": min(totals) if totals else None,
            "high": max(totals) if totals else None,
            "far": sum(1 for t in tiles if t["far"]),
            "defects": sum(defects) if defects else None,
        }
        page = environment().get_template("index.html.j2").render(
            folder=shown(os.fsencode(folder)), summary=summary, tiles=tiles,
            plotted=bool(frames), points=len(frames), calibration=calibration,
            failures=[[shown(f) for f in line] for line in failed],
            made=datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
        # Into place: report/ by renaming (the old one renamed aside first,
        # then removed), then index.html.
        target = folder / "report"
        old = None
        if target.is_symlink() or target.exists():
            old = pathlib.Path(tempfile.mkdtemp(prefix=".report-old.", suffix=".rawrgb-part", dir=folder))
            os.replace(target, old / "report")
        os.replace(work, target)
        work = None
        if old is not None:
            shutil.rmtree(old, ignore_errors=True)
        handle, temporary = tempfile.mkstemp(prefix=".index.html.", suffix=".rawrgb-part", dir=folder)
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(page)
        os.chmod(temporary, 0o644)
        os.replace(temporary, folder / "index.html")
        return summary
    finally:
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)


def processors():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m rawrgb.report",
                                     description="Writes DIR/index.html, the page of a batch's folder.")
    parser.add_argument("folder", metavar="DIR", help="the folder of rawrgb-export -o DIR")
    parser.add_argument("--inputs", metavar="ROOT", default=".",
                        help="where the batch ran: relative input paths are taken from here (default: .)")
    parser.add_argument("--jobs", "-j", type=int, default=processors(),
                        help="previews made at once (default: the processors)")
    parser.add_argument("--defects", metavar="FILE",
                        help="the batch's defect map (x y lines): drawn on the page, its sites counted")
    args = parser.parse_args(argv)
    folder = pathlib.Path(args.folder)
    if not (folder / os.fsdecode(REPORTS)).is_file():
        parser.exit(2, f"rawrgb.report: no {folder / os.fsdecode(REPORTS)}: run rawrgb-export -o {args.folder} first\n")
    try:
        summary = build(folder, os.fsencode(args.inputs), max(1, args.jobs), args.defects)
    except MapError as e:
        parser.exit(2, f"rawrgb.report: {e}\n")
    print(f"rawrgb.report: {folder / 'index.html'}: {summary['files']} files, {summary['converted']} converted, "
          f"{summary['failed']} failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
