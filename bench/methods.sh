#!/bin/sh
# The export tool's time for each method and half size, side by side in one
# run: each command N times (default 15), interleaved, the median of each.
#   bench/methods.sh build/rawrgb-export IN.raw [N [OPTIONS]]
# OPTIONS (one word list, e.g. "--threads 1") go to the finer methods.
set -eu
tool=$1 in=$2 n=${3:-15} extra=${4:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 - "$tool" "$in" "$out" "$n" "$extra" <<'PY'
import statistics, subprocess, sys, time
tool, raw, out, n, extra = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5].split()
runs = {"bilinear": [], **{f"--demosaic {m} {' '.join(extra)}".rstrip(): ["--demosaic", m, *extra]
                           for m in ("gradient", "directional", "ri")}, "--half": ["--half"]}
times = {k: [] for k in runs}
for _ in range(n):
    for name, args in runs.items():
        t = time.perf_counter()
        subprocess.run([tool, *args, raw, f"{out}/out.npy"], check=True)
        times[name].append(time.perf_counter() - t)
base = statistics.median(times["bilinear"])
for name in runs:
    m = statistics.median(times[name])
    print(f"{name:38s} {m * 1000:7.1f} ms  {m / base:5.2f} x bilinear")
PY
