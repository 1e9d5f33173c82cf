"""The batch's reports.tsv and the page of rawrgb.report.

reports.tsv against the converter's own reports (NAME.txt) row by row, the
inputs' order and facts, pandas reading it, and a rerun's counts of outputs
found done. The page in a real browser (marked slow: Debian's chromium,
headless, driven by Selenium through chromedriver, started by the test with
an HTTP server of its own on 127.0.0.1, both stopped at the end): no error
in its console, every thumbnail loaded, the failure table exactly
failed.tsv's lines, the plot with one point a converted frame and channel
and its rings where the frames are far from the median, hostile names shown
as text with no script run, and a screenshot that is not blank. A
calibrated batch's page: its counts against the defect map's lines and
reports.tsv's column, the map drawn (a mark a site in its channel's group,
upright as the frame), and a map that can't be read refused with one line,
the page in place left as it was.

RAWRGB_BUILD names the build folder (rawrgb-chart, rawrgb-export)."""
import csv
import datetime
import functools
import html.parser
import http.server
import io
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

import pytest

BUILD = pathlib.Path(os.environ.get("RAWRGB_BUILD", "build")).resolve()
EXPORT = BUILD / "rawrgb-export"
COLUMNS = ["output", "input", "status", "total", "red", "green", "blue", "defects", "modified", "length"]

# The night: readouts of the chart and of noise, each its own file with its
# own modification time (in this order), a file too short to be a readout,
# and names a page could be fooled by. Bytes: one is not UTF-8.
HOSTILE = "<img src=x onerror=alert(1)>"
NIGHT = [
    (b"chart-1.raw", "chart"),
    (b"chart-2.raw", "chart"),
    (HOSTILE.encode() + b".raw", "chart"),
    (b"q'uo\"te.raw", "chart"),
    (b"new\nline.raw", "noise"),
    (b"bad\xff.raw", "noise"),
    (b"\"><svg onload=alert(2)>.raw", "short"),
]


def export(*args, cwd):
    return subprocess.run([EXPORT, *args], cwd=cwd, capture_output=True)


def make_night(folder):
    """The inputs of NIGHT under folder/in, from one chart and one noise
    readout; returns their paths (bytes, relative to folder) in the batch's
    order, and the readouts' own counts as rawrgb reports them."""
    made = {}
    for kind, extra in (("chart", []), ("noise", ["--noise"])):
        raw = folder / f"{kind}.source"
        subprocess.run([BUILD / "rawrgb-chart", *extra, raw], check=True)
        made[kind] = raw
    (folder / "in").mkdir()
    start = datetime.datetime(2027, 1, 2, 20, 0, tzinfo=datetime.timezone.utc).timestamp()
    for i, (name, kind) in enumerate(NIGHT):
        path = os.path.join(os.fsencode(folder / "in"), name)
        if kind == "short":
            with open(path, "wb") as f:
                f.write(made["chart"].read_bytes()[:1000])
        else:
            shutil.copyfile(made[kind], path)
        t = start + 600 * i
        os.utime(path, ns=(int(t * 1e9) + 123456789, int(t * 1e9) + 123456789))
    return sorted(b"in/" + name for name, _ in NIGHT)


def rows(folder):
    lines = (folder / "reports.tsv").read_bytes().split(b"\n")
    assert lines[0] == "\t".join(COLUMNS).encode()
    assert lines[-1] == b""
    return [dict(zip(COLUMNS, line.split(b"\t"))) for line in lines[1:-1]]


def iso(ns):
    t = datetime.datetime.fromtimestamp(ns // 10**9, datetime.timezone.utc)
    return (t.strftime("%Y-%m-%dT%H:%M:%S") + ".%06dZ" % (ns % 10**9 // 1000)).encode()


def unescaped(field):
    # The inverse of the lists' escaping, for these names (no backslash in them).
    return field.replace(b"\\n", b"\n").replace(b"\\t", b"\t")


@pytest.fixture(scope="module")
def night_rgb(tmp_path_factory):
    folder = tmp_path_factory.mktemp("night-rgb")
    inputs = make_night(folder)
    run = export("--format", "rgb", "-o", "out", "in/", cwd=folder)
    assert run.returncode == 1, run.stderr  # the short file fails
    return folder, inputs


def test_reports_tsv_row_by_row_against_each_report(night_rgb):
    folder, inputs = night_rgb
    out = folder / "out"
    table = rows(out)
    # One row an input, in the inputs' order, named as failed.tsv names it.
    assert [unescaped(r["input"]) for r in table] == inputs
    failed = {unescaped(line.split(b"\t")[0]): line.split(b"\t")[1]
              for line in (out / "failed.tsv").read_bytes().splitlines()}
    for r in table:
        given = unescaped(r["input"])
        facts = os.stat(os.path.join(os.fsencode(folder), given))
        assert r["modified"] == iso(facts.st_mtime_ns) and r["length"] == str(facts.st_size).encode()
        stem = os.path.basename(given)[:-len(b".raw")]
        assert unescaped(r["output"]) == stem + b".rgb"
        if given in failed:
            assert r["status"] == failed[given] != b"0"
            assert [r[c] for c in ("total", "red", "green", "blue", "defects")] == [b""] * 5
            continue
        assert r["status"] == b"0"
        report = (out / os.fsdecode(stem + b".txt")).read_text().splitlines()
        assert [int(r[c]) for c in ("total", "red", "green", "blue")] == [int(line.split()[0]) for line in report]
        assert r["defects"] == b"0"


def test_pandas_reads_reports_tsv(night_rgb):
    pandas = pytest.importorskip("pandas")
    folder, _ = night_rgb
    # Names may hold quotes: QUOTE_NONE keeps them as they are.
    frame = pandas.read_csv(folder / "out" / "reports.tsv", sep="\t", quoting=csv.QUOTE_NONE,
                            encoding_errors="surrogateescape", parse_dates=["modified"])
    table = rows(folder / "out")
    assert list(frame.columns) == COLUMNS and len(frame) == len(table)
    ok = frame[frame.status == 0]
    assert len(ok) == sum(r["status"] == b"0" for r in table)
    assert (ok.total == ok.red + ok.green + ok.blue).all()
    assert [os.fsencode(name) for name in frame.input] == [r["input"] for r in table]
    for when, r in zip(frame.modified, table):
        assert when.value == int(pandas.Timestamp(r["modified"].decode()).value)  # to the microsecond, UTC
    assert str(frame.modified.dt.tz) == "UTC"
    assert (frame.length[frame.status == 0] == 10383120).all()


@pytest.mark.parametrize("case", ["carried over", "list older than the outputs", "list removed"])
def test_a_rerun_gives_the_counts_of_outputs_found_done(tmp_path, case):
    """For TIFF there is no NAME.txt: a done output's counts come from the
    previous reports.tsv where it was written after the output, else the
    readout is counted again."""
    night = tmp_path
    inputs = make_night(night)
    assert export("--format", "tiff", "-o", "out", "in/", cwd=night).returncode == 1
    first = rows(night / "out")
    listed = night / "out" / "reports.tsv"
    expected = first
    if case == "carried over":
        # A row that adds up, with other counts: taken as it is.
        text = listed.read_bytes().replace(b"\t5872\t1610\t2823\t1439\t", b"\t6\t1\t2\t3\t")
        listed.write_bytes(text)
        expected = rows(night / "out")
        assert expected != first
    elif case == "list older than the outputs":
        listed.write_bytes(listed.read_bytes().replace(b"\t5872\t1610\t2823\t1439\t", b"\t6\t1\t2\t3\t"))
        os.utime(listed, (0, 0))
    else:
        listed.unlink()
    run = export("--format", "tiff", "-o", "out", "in/", cwd=night)
    assert b"0 converted, 6 already done, 1 failed" in run.stderr, run.stderr
    assert rows(night / "out") == expected
    assert [unescaped(r["input"]) for r in expected] == inputs


class Tiles(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tiles, self.thumbs = 0, []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "li" and "tile" in attrs.get("class", "").split():
            self.tiles += 1
        if tag == "img" and "thumb" in attrs.get("class", "").split():
            self.thumbs.append(attrs["src"])


def report(folder, cwd, *args):
    return subprocess.run([sys.executable, "-m", "rawrgb.report", folder, *args], cwd=cwd, capture_output=True,
                          check=True)


# A defect map by hand: sites of each channel (RGGB: even row and column
# red, odd and odd blue, else green), the corners, a comment, a third column.
DEFECT_MAP = b"""# x y, from the top left
0 0
11 20
10 21 1700000000
11 21
3343 2483
3000 100   # red
100 100
2 2483
"""


def map_sites(path):
    """The map's sites by channel, read from its lines here."""
    sites = {"red": [], "green": [], "blue": []}
    seen = set()
    for line in path.read_bytes().splitlines():
        words = line.split(b"#")[0].split()
        if words and (int(words[0]), int(words[1])) not in seen:
            x, y = int(words[0]), int(words[1])
            seen.add((x, y))
            sites["red" if x % 2 == 0 and y % 2 == 0 else "blue" if x % 2 and y % 2 else "green"].append((x, y))
    return sites


@pytest.fixture(scope="module")
def calibrated(tmp_path_factory):
    """A batch of two frames (chart, noise) calibrated with DEFECT_MAP alone."""
    night = tmp_path_factory.mktemp("night-calibrated")
    (night / "in").mkdir()
    subprocess.run([BUILD / "rawrgb-chart", night / "in" / "a.raw"], check=True)
    subprocess.run([BUILD / "rawrgb-chart", "--noise", night / "in" / "b.raw"], check=True)
    (night / "defects.txt").write_bytes(DEFECT_MAP)
    run = export("--defects", "defects.txt", "--format", "tiff", "-o", "out", "in/", cwd=night)
    assert run.returncode == 0, run.stderr
    return night


def by_id(page):
    """The text of each element of the page that has an id."""
    class Texts(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.open, self.texts = [], {}

        def handle_starttag(self, tag, attrs):
            if tag in ("img", "meta", "link", "br", "input"):
                return
            self.open.append(dict(attrs).get("id"))
            if self.open[-1]:
                self.texts[self.open[-1]] = ""

        def handle_endtag(self, tag):
            if tag not in ("img", "meta", "link", "br", "input") and self.open:
                self.open.pop()

        def handle_data(self, data):
            for name in self.open:
                if name:
                    self.texts[name] += data

    parser = Texts()
    parser.feed(page)
    return parser.texts


@pytest.mark.parametrize("with_map", [True, False], ids=["with the map", "without the map"])
def test_the_page_of_a_calibrated_batch_gives_its_counts(calibrated, with_map):
    night = calibrated
    out = night / "out"
    report("out", night, *(["--defects", "defects.txt"] if with_map else []))
    texts = by_id((out / "index.html").read_text())
    repairs = [int(r["defects"]) for r in rows(out)]
    assert min(repairs) > 0
    assert int(texts["repairs-sum"]) == sum(repairs) == int(texts["defects"])
    assert float(texts["repairs-median"]) == statistics.median(repairs)
    assert (out / "report" / "defects.svg").exists() == with_map
    if with_map:
        sites = map_sites(night / "defects.txt")
        assert [int(texts[f"sites-{c}"]) for c in ("red", "green", "blue")] == [len(sites[c]) for c in sites]
        assert int(texts["sites-total"]) == sum(len(v) for v in sites.values())
        assert "map-hint" not in texts
    else:
        assert not any(name.startswith("sites-") for name in texts)
        assert "--defects FILE" in texts["map-hint"]


@pytest.mark.parametrize("content", [
    b"10 20\n11 x\n",                     # not a site
    b"10 20\n3344 0\n",                   # off the sensor, to the right
    b"0 2484\n",                          # below it
    b"10 20 30 40\n",                     # a fourth column
    b"10 20\n\xff\xfe\n",                   # not text
    None,                                 # not there
    "folder",                             # a folder
])
def test_a_map_that_cannot_be_read_is_one_line_and_the_page_stays(calibrated, tmp_path, content):
    night = calibrated
    out = night / "out"
    report("out", night)
    before = {p.relative_to(out): (p.read_bytes(), p.stat().st_mtime_ns)
              for p in [out / "index.html", *(out / "report").rglob("*")] if p.is_file()}
    bad = tmp_path / "bad map.txt"
    if content == "folder":
        bad.mkdir()
    elif content is not None:
        bad.write_bytes(content)
    run = subprocess.run([sys.executable, "-m", "rawrgb.report", "out", "--defects", bad], cwd=night,
                         capture_output=True)
    assert run.returncode == 2 and run.stdout == b""
    lines = run.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("rawrgb.report: ") and str(bad) in lines[0], run.stderr
    assert "Traceback" not in lines[0]
    after = {p.relative_to(out): (p.read_bytes(), p.stat().st_mtime_ns)
             for p in [out / "index.html", *(out / "report").rglob("*")] if p.is_file()}
    assert after == before
    assert not [p for p in out.iterdir() if p.name.endswith(".rawrgb-part")]


def test_a_rerun_of_the_batch_then_of_the_report_updates_the_page(tmp_path):
    night = tmp_path
    make_night(night)
    export("--format", "png", "-o", "out", "in/", cwd=night)
    report("out", night)
    page = Tiles()
    page.feed((night / "out" / "index.html").read_text())
    assert page.tiles == len(NIGHT) and len(page.thumbs) == len(NIGHT) - 1
    assert "calibration" not in by_id((night / "out" / "index.html").read_text())  # not calibrated
    assert all((night / "out" / src).stat().st_size > 0 for src in page.thumbs)
    # One more exposure, one fixed: the page says so, and holds nothing else.
    shutil.copyfile(night / "noise.source", night / "in" / "later.raw")
    shutil.copyfile(night / "chart.source", night / "in" / "\"><svg onload=alert(2)>.raw")
    assert export("--format", "png", "-o", "out", "in/", cwd=night).returncode == 0
    report("out", night)
    page = Tiles()
    page.feed((night / "out" / "index.html").read_text())
    assert page.tiles == len(NIGHT) + 1 and len(page.thumbs) == len(NIGHT) + 1
    assert sorted(p.name for p in (night / "out" / "report" / "t").iterdir()) == sorted(
        os.path.basename(src) for src in page.thumbs)
    assert not [p for p in (night / "out").iterdir() if p.name.endswith(".rawrgb-part")]


# The browser: Debian's chromium and chromedriver.
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    """The night converted to TIFF and its page, served on 127.0.0.1 and
    opened in headless chromium; yields (driver, base URL, folder)."""
    night = tmp_path_factory.mktemp("night-page")
    make_night(night)
    assert export("--format", "tiff", "-o", "out", "in/", cwd=night).returncode == 1
    report("out", night)
    yield from browse(night / "out")


def browse(out):
    """The page of the folder `out`, served on 127.0.0.1 and opened in
    headless chromium; yields (driver, base URL, folder), then stops both."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(out)))
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    profile = tempfile.mkdtemp(prefix="rawrgb-chromium-")
    driver = None
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                     "--window-size=1280,800"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        # A viewport of 1280 x 800, whatever the headless window's frame takes.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        # Any alert, from whatever ran, sets the flag instead.
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "window.alert = () => { window.__alerted = true; };"})
        base = f"http://127.0.0.1:{server.server_address[1]}/"
        driver.get(base + "index.html")
        yield driver, base, out
    finally:
        if driver is not None:
            driver.quit()
        server.shutdown()
        server.server_close()
        shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture(scope="module")
def calibrated_page(calibrated):
    """The calibrated batch's page with its map, in the browser."""
    report("out", calibrated, "--defects", "defects.txt")
    yield from browse(calibrated / "out")


def wait(driver, script, *args):
    from selenium.webdriver.support.ui import WebDriverWait
    return WebDriverWait(driver, 60).until(lambda d: d.execute_script(script, *args))


@pytest.mark.slow
def test_browser_loads_every_thumbnail_with_no_console_error(page):
    driver, base, out = page
    converted = [r for r in rows(out) if r["status"] == b"0"]
    thumbs = driver.find_elements("css selector", "img.thumb")
    assert len(thumbs) == len(converted)
    assert all(t.get_attribute("loading") == "lazy" for t in thumbs)
    for thumb in thumbs:  # lazy: each loads once it is in view
        driver.execute_script("arguments[0].scrollIntoView()", thumb)
        wait(driver, "return arguments[0].complete && arguments[0].naturalWidth > 0", thumb)
    assert all(driver.execute_script("return arguments[0].naturalWidth", t) > 0 for t in thumbs)
    # The larger preview behind each thumbnail is there too.
    for thumb in thumbs:
        link = thumb.find_element("xpath", "..").get_attribute("href")
        assert link.startswith(base + "report/p/") and (out / link[len(base):]).stat().st_size > 0
    errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
    assert errors == []


@pytest.mark.slow
def test_browser_failure_table_holds_failed_tsv(page):
    driver, _, out = page
    lines = (out / "failed.tsv").read_bytes().splitlines()
    assert lines
    cells = driver.execute_script(
        "return [...document.querySelectorAll('#failures tbody tr')].map(r => [...r.cells].map(c => c.textContent))")
    assert cells == [line.decode("utf-8", "backslashreplace").split("\t", 2) for line in lines]


@pytest.mark.slow
def test_browser_plot_has_a_point_a_converted_frame_and_rings_the_far_ones(page):
    driver, base, out = page
    frames = [r for r in rows(out) if r["status"] == b"0"]
    assert wait(driver, "const i = document.getElementById('dead'); return i && i.complete && i.naturalWidth > 0")
    driver.get(base + "report/dead.svg")
    try:
        for channel in ("red", "green", "blue"):
            values = [int(r[channel]) for r in frames]
            median = statistics.median(values)
            sigma = 1.4826 * statistics.median(abs(v - median) for v in values)
            far = sum(abs(v - median) > max(3 * sigma, 0.01 * median, 1) for v in values)
            count = driver.execute_script(
                "return document.querySelectorAll(arguments[0]).length", f"#points-{channel} use")
            rings = driver.execute_script(
                "return document.querySelectorAll(arguments[0]).length", f"#far-{channel} use")
            assert (count, rings) == (len(frames), far)
        assert far > 0  # the night's noise frames stand out from its charts
    finally:
        driver.get(base + "index.html")


@pytest.mark.slow
def test_browser_shows_hostile_names_as_text_and_runs_nothing(page):
    driver, _, out = page
    names = driver.execute_script(
        "return [...document.querySelectorAll('.tile .name')].map(n => n.textContent)")
    expected = [r["output"].decode("utf-8", "backslashreplace") for r in rows(out)]
    assert names == expected
    assert HOSTILE + ".tiff" in names and "bad\\xff.tiff" in names and "new\\nline.tiff" in names
    assert "q'uo\"te.tiff" in names
    assert driver.execute_script("return document.querySelectorAll('img[src=\"x\"], script, svg').length") == 0
    for thumb in driver.find_elements("css selector", "img.thumb"):
        driver.execute_script("arguments[0].scrollIntoView()", thumb)
    assert driver.execute_script("return window.__alerted === undefined")
    # The hostile failure's message is text in its tile too.
    assert "<svg onload=alert(2)>" in driver.execute_script(
        "return document.querySelector('.tile.failed .message').textContent")


@pytest.mark.slow
def test_browser_screenshot_is_not_blank(page):
    from PIL import Image, ImageStat

    driver, _, _ = page
    driver.execute_script("window.scrollTo(0, 0)")
    shot = Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
    assert shot.size == (1280, 800)
    assert max(ImageStat.Stat(shot).stddev) > 20
    assert len(shot.getcolors(1280 * 800)) > 200


@pytest.mark.slow
def test_browser_shows_the_defect_map_upright_with_a_mark_a_site_and_its_counts(calibrated_page, calibrated):
    driver, base, out = calibrated_page
    sites = map_sites(calibrated / "defects.txt")
    assert wait(driver, "const i = document.getElementById('defect-map'); return i && i.complete && i.naturalWidth > 0")
    shown = driver.execute_script(
        "return ['red', 'green', 'blue', 'total'].map(c => document.getElementById('sites-' + c).textContent)")
    assert [int(n) for n in shown] == [len(sites[c]) for c in ("red", "green", "blue")] + [
        sum(len(v) for v in sites.values())]
    assert int(driver.find_element("id", "repairs-sum").text) == sum(int(r["defects"]) for r in rows(out))
    errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
    assert errors == []
    driver.get(base + "report/defects.svg")
    try:
        marks = []
        for channel in ("red", "green", "blue"):
            at = driver.execute_script(
                "return [...document.querySelectorAll(arguments[0])].map(u => [+u.getAttribute('x'), +u.getAttribute('y')])",
                f"#sites-{channel} use")
            assert len(at) == len(sites[channel]), channel
            marks += zip(sites[channel], at)
        # Upright as the frame: a site further right is drawn further right,
        # one further down (a higher row) further down.
        for (site, mark) in marks:
            for (other, other_mark) in marks:
                for axis in (0, 1):
                    if site[axis] < other[axis]:
                        assert mark[axis] < other_mark[axis], (site, other)
    finally:
        driver.get(base + "index.html")
