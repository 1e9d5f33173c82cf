#!/bin/sh
# The peak resident memory (GNU time's maximum resident set size) of the
# converter and of the export tool, bilinear, --compress=12, each
# --demosaic (by default threads, and ri on one thread) and --half, on the
# test chart, and of the library's stack (rawrgb.stack, through the build's
# Python module, beside the import alone) of 8, 32 and 100 frames (links to
# the chart), for one build or several side by side in one run: each
# command N times (default 9) a build, in rounds that take every command of
# every build once, the builds' order turned round every other round; the
# median of each, and in brackets the least and the most.
#   bench/memory.sh [-n N] [LABEL=]BUILD_DIR ...
# e.g. bench/memory.sh -n 9 before=../old/build after=build
# The chart comes from the first build's rawrgb-chart; the outputs go to a
# mktemp -d folder under TMPDIR (default /tmp), each removed before its
# command runs again. A command that fails (a build without the option)
# has no figure: its cell says how many of its runs failed.
set -eu
n=9
if [ "${1:-}" = "-n" ]; then n=$2; shift 2; fi
[ $# -ge 1 ] || { echo "usage: bench/memory.sh [-n N] [LABEL=]BUILD_DIR ..." >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 - "$out" "$n" "$@" <<'PY'
import os, platform, statistics, subprocess, sys, time
out, n, given = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
builds = {}
for word in given:
    label, _, path = word.rpartition("=")
    builds[label or word] = os.path.abspath(path)
first = next(iter(builds.values()))
chart = f"{out}/chart.raw"
subprocess.run([f"{first}/rawrgb-chart", chart], check=True, stdout=subprocess.DEVNULL)
cores = len(os.sched_getaffinity(0))
commands = {
    "rawrgb chart.raw out.rgb": ("rawrgb", [], "rgb"),
    "rawrgb-export chart.raw out.tiff": ("rawrgb-export", [], "tiff"),
    "  --compress=12": ("rawrgb-export", ["--compress=12"], "tiff"),
    **{f"  --demosaic {m} ({cores} threads)": ("rawrgb-export", ["--demosaic", m], "tiff")
       for m in ("gradient", "directional", "ri")},
    "  --demosaic ri --threads 1": ("rawrgb-export", ["--demosaic", "ri", "--threads", "1"], "tiff"),
    "  --half": ("rawrgb-export", ["--half"], "tiff"),
    "python3: import rawrgb": ("python", 0, None),
    **{f"  rawrgb.stack of {k} frames": ("python", k, None) for k in (8, 32, 100)},
}
os.mkdir(f"{out}/frames")
frames = [f"{out}/frames/{i:03d}.raw" for i in range(100)]
for f in frames:
    os.link(chart, f)

def peak_mib(build, tool, args, ext):
    target, report = f"{out}/out.{ext}", f"{out}/time.txt"
    env = None
    if tool == "python":
        # args frames stacked by the library, or none: the import alone.
        code = "import sys, rawrgb\nif sys.argv[1:]: rawrgb.stack(sys.argv[1:])"
        argv = ["/usr/bin/python3", "-c", code, *frames[:args]]
        env = dict(os.environ, PYTHONPATH=f"{build}/python")
    else:
        if os.path.exists(target):
            os.remove(target)
        argv = [f"{build}/{tool}", *args, chart, target]
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *argv], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if run.returncode != 0:
        return None  # a build without the option, or a failure: no figure
    with open(report) as f:
        return int(f.read().split()[-1]) / 1024  # KiB

def first_line(path):
    try:
        with open(path) as f:
            return f.readline().strip()
    except OSError:
        return "?"

model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
fs = subprocess.run(["df", "-T", out], capture_output=True, text=True).stdout.splitlines()[-1].split()[1]
thp = first_line("/sys/kernel/mm/transparent_hugepage/enabled")
print(f"machine: {model}; nproc {cores}; Linux {platform.release()}; {out} on {fs}; huge pages {thp}; "
      f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
print(f"builds: " + ", ".join(f"{k} = {v}" for k, v in builds.items()))
print(f"input: the chart (rawrgb-chart); {n} runs of each command a build, interleaved")
print(f"load average at the start: {first_line('/proc/loadavg')}")
peaks = {(c, b): [] for c in commands for b in builds}
for round in range(n):
    order = list(builds) if round % 2 == 0 else list(reversed(builds))
    for c, (tool, args, ext) in commands.items():
        for b in order:
            peaks[(c, b)].append(peak_mib(builds[b], tool, args, ext))
print(f"load average at the end:   {first_line('/proc/loadavg')}")
print()
print(f"peak resident MiB, median [least - most]")
print(f"{'command':44s}" + "".join(f"{b:>22s}" for b in builds))
for c in commands:
    cells = []
    for b in builds:
        p = [m for m in peaks[(c, b)] if m is not None]
        if len(p) < len(peaks[(c, b)]):
            cells.append(f"failed {len(peaks[(c, b)]) - len(p)} of {len(peaks[(c, b)])}")
        else:
            cells.append(f"{statistics.median(p):6.1f} [{min(p):5.1f} - {max(p):5.1f}]")
    print(f"{c:44s}" + "".join(f"{cell:>22s}" for cell in cells))
PY
