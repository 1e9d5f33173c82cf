#!/usr/bin/env bash
# The report page of a night of 1,000 exposures: how long
# `python3 -m rawrgb.report DIR` takes to write it, and how long the page
# takes to open in headless chromium.
#
#   bench/report.sh [BUILD] [FILES]      (default build/ and 1000)
#
# The inputs are FILES hard links to two readouts (the chart and noise, by
# turns), so they take 20 MB of disk; the batch converts them into small
# outputs (--format png --preview --shrink 8: the page reads the inputs, not
# the outputs), which is timed once, for the record. Then the page is made
# ROUNDS times (default 3; BENCH_ROUNDS), each from scratch over the last
# (the report/ folder written anew), on every processor this process may
# use; the first round is the one after a cold start of Python, the figure
# is the median. Then the page is opened ROUNDS times in headless chromium
# (Selenium, chromedriver), served by an HTTP server of this script's own on
# 127.0.0.1: the time from the request to the load event (the navigation
# timing's loadEventEnd), and how many thumbnails had loaded by then (lazy:
# only those in view, or near it). The work folder, a mktemp -d under
# $BENCH_DIR (default $TMPDIR, else /tmp), is removed at the end.
#
# Targets: the page in under 10 s, opened in under 2 s. Exit status: 0 when
# every step ran (whether or not a target was met: it's a benchmark), 1 when
# one failed.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
files=${2:-1000}
rounds=${BENCH_ROUNDS:-3}
python=/usr/bin/python3
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/rawrgb-report-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) processors usable, $(uname -sr)"
echo "inputs: $files hard links to 2 readouts (chart, noise); $rounds rounds"

"$build/rawrgb-chart" "$work/chart.raw"
"$build/rawrgb-chart" --noise "$work/noise.raw"
mkdir "$work/in"
for ((i = 0; i < files; i++)); do
  if ((i % 2)); then src=noise; else src=chart; fi
  ln "$work/$src.raw" "$(printf '%s/in/e%04d.raw' "$work" "$i")"
done

start=$EPOCHREALTIME
"$build/rawrgb-export" --format png --preview --shrink 8 -q -o "$work/out" "$work/in"
echo "batch: $(echo "$EPOCHREALTIME - $start" | bc) s ($files files, --format png --preview --shrink 8)"

times=()
for ((r = 1; r <= rounds; r++)); do
  start=$EPOCHREALTIME
  PYTHONPATH="$build/python" "$python" -m rawrgb.report "$work/out" >/dev/null
  t=$(echo "$EPOCHREALTIME - $start" | bc)
  times+=("$t")
  echo "page, round $r: $t s"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")
echo "page: median $median s (target: under 10 s)"
echo "folder: index.html $(du -k "$work/out/index.html" | cut -f1) KiB; report/ $(du -sk "$work/out/report" | cut -f1) KiB in $(find "$work/out/report" -type f | wc -l) files; thumbnails $(du -sk "$work/out/report/t" | cut -f1) KiB, previews $(du -sk "$work/out/report/p" | cut -f1) KiB"

"$python" - "$work/out" "$rounds" <<'EOF'
import functools, http.server, os, shutil, statistics, sys, tempfile, threading, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

folder, rounds = sys.argv[1], int(sys.argv[2])


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
threading.Thread(target=server.serve_forever, daemon=True).start()
profile = tempfile.mkdtemp(prefix="rawrgb-bench-chromium-")
driver = None
try:
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    loads = []
    for r in range(1, rounds + 1):
        driver.get("about:blank")
        driver.get(url)  # returns once the page has loaded
        load = driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0]; return n.loadEventEnd - n.startTime") / 1000
        tiles, loaded = driver.execute_script(
            "const t = [...document.querySelectorAll('img.thumb')];"
            "return [t.length, t.filter(i => i.complete && i.naturalWidth > 0).length]")
        loads.append(load)
        print(f"open, round {r}: {load:.3f} s to the load event, {loaded} of {tiles} thumbnails loaded by then")
    print(f"open: median {statistics.median(loads):.3f} s (target: under 2 s)")
finally:
    if driver is not None:
        driver.quit()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)
EOF
