#!/bin/sh
# The single-file export to TIFF with --demosaic directional and ri at --threads 1,
# 2, 4 and every processor this process may use (the default), against the
# single-file bilinear export, side by side in one run: each command N times
# (default 21), in rounds that take every command once, the order turned
# round on even rounds, after one warm-up round that is not counted; the
# median of each, and its ratio to bilinear's. Outputs go to one file in a
# mktemp -d folder under TMPDIR (default /tmp), removed with its page-cache
# contents still dirty; before each command `sync` flushes what the one
# before left, untimed.
#   bench/threads.sh build/rawrgb-export IN.raw [N]
set -eu
tool=$1 in=$2 n=${3:-21}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 - "$tool" "$in" "$out" "$n" <<'PY'
import os, statistics, subprocess, sys, time
tool, raw, out, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cores = len(os.sched_getaffinity(0))
runs = {"bilinear": []}
for method in ("directional", "ri"):
    for threads in ("1", "2", "4"):
        runs[f"{method} --threads {threads}"] = ["--demosaic", method, "--threads", threads]
    runs[f"{method} (default, {cores})"] = ["--demosaic", method]
times = {k: [] for k in runs}
for round in range(n + 1):
    order = list(runs) if round % 2 else list(reversed(runs))
    for name in order:
        os.sync()
        t = time.perf_counter()
        subprocess.run([tool, *runs[name], raw, f"{out}/out.tiff"], check=True)
        if round > 0:
            times[name].append(time.perf_counter() - t)
base = statistics.median(times["bilinear"])
print(f"{'':30s} {'median':>9s} {'of bilinear':>12s}   (min - max)")
for name in runs:
    m = statistics.median(times[name])
    print(f"{name:30s} {m * 1000:6.1f} ms {m / base:9.2f} x   ({min(times[name]) * 1000:.1f} - "
          f"{max(times[name]) * 1000:.1f} ms)")
PY
