#!/usr/bin/env bash
# The batch form of rawrgb-export against the same work done by xargs, side
# by side on the same inputs, N at once (N = the processors this process may
# use, capped at 8):
#   (a) rawrgb-export --format rgb -q --jobs N -o A INPUTS
#   (b) xargs -0 -P N: rawrgb IN B/NAME.rgb > B/NAME.txt, per file
#   (c) rawrgb-export --format tiff -q --jobs N -o C INPUTS
#   (d) xargs -0 -P N: rawrgb-export --format tiff IN D/NAME.tiff, per file
# and the no-op rerun: the batch form again over 1,000 outputs that are
# already complete (small ones, so that 1,000 of them take a few MB), plus the
# same for rgb outputs on a smaller count when the disk has room.
#
# The xargs side gets the least overhead we could honestly give it: the names
# of its outputs are worked out before the clock starts and handed over in
# NUL-separated groups, so (d) runs rawrgb-export directly, and (b) runs one
# `sh -c 'exec ...'` per file (dash here), needed only to redirect the report.
#
# Each round times the four commands once, (a) (b) (c) (d) on odd rounds and
# (b) (a) (d) (c) on even ones, after a warm-up round 0 that isn't counted.
# Before each command its output folder is emptied (rm -rf, mkdir) and `sync`
# flushes whatever the one before left dirty; after it (from round 1 on) the
# folder goes, so that one command's outputs at a time hold memory; none of
# this is timed. A time is the command's wall time until it exits (its writes
# may still sit in the page cache), from bash's $EPOCHREALTIME: microseconds
# of the system clock, not a monotonic one, so a clock step during a run would
# show as one outlier, which the median absorbs. Throughput is FILES / the
# median time; a ratio is the batch form's throughput over xargs'. After
# round 0, (a) is compared with (b) and (c) with (d), byte for byte.
#
# The disk matters: inputs and outputs are in one work folder, a mktemp -d
# under $BENCH_DIR (default $TMPDIR, else /tmp), removed at the end. Round 0
# keeps FILES x ~210 MB of outputs (48 files: ~10 GB), a later round FILES x
# 50 MB at a time (which should fit in memory, or the figures are the page
# cache's reclaim), plus the rgb no-op's BENCH_NOOP_RGB x ~50 MB (default 100:
# ~5 GB, skipped if it doesn't fit).
#
# Exit status: 0 when every command ran and the outputs agree, whether or not
# a target was met (it's a benchmark); 1 when a command failed or outputs
# differ.
#
# usage: bench/batch.sh BUILD_DIR [ROUNDS] [FILES]
#   defaults: ROUNDS 5, FILES 48 (a multiple of 8, half chart, half noise)
set -euo pipefail

usage() { echo "usage: bench/batch.sh BUILD_DIR [ROUNDS] [FILES]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 3 ]] || usage
build=$(realpath "$1") rounds=${2:-5} files=${3:-48}
[[ $rounds =~ ^[1-9][0-9]*$ && $files =~ ^[1-9][0-9]*$ ]] || usage
rgb=$build/rawrgb export=$build/rawrgb-export chart=$build/rawrgb-chart
for tool in "$rgb" "$export" "$chart"; do
  [[ -x $tool ]] || { echo "batch.sh: no $tool (build rawrgb, rawrgb-chart, rawrgb-export)" >&2; exit 2; }
done
noop_files=1000 noop_runs=5 noop_rgb=${BENCH_NOOP_RGB:-100}
image_bytes=49838976 readout_bytes=10383120

jobs=$(nproc)
(( jobs > 8 )) && jobs=8
work=$(mktemp -d -p "${BENCH_DIR:-${TMPDIR:-/tmp}}" rawrgb-batch.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

die() { echo "batch.sh: $*" >&2; exit 1; }
free_bytes() { df -B1 --output=avail "$work" | tail -n 1 | tr -d ' '; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fmt() { awk -v x="$1" 'BEGIN { printf "%.3f", x }'; }
verdict() { awk -v x="$1" -v op="$2" -v t="$3" 'BEGIN { ok = (op == ">=") ? x >= t : x < t; print ok ? "PASS" : "FAIL" }'; }

# Seconds that "$@" takes, into the variable named $1; a failure ends the run.
timed() {
  local -n into=$1; shift
  local start=$EPOCHREALTIME
  "$@" || die "failed (status $?): $*"
  # shellcheck disable=SC2034 # (a reference to the caller's variable)
  into=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
}
# Empties folder $1 and flushes the disk, before a timed command.
fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }

# The four commands, each into its own folder.
run_a() { "$export" --format rgb -q --jobs "$jobs" -o "$work/a" "$work/in"; }
# $0 of the sh -c is rawrgb; each group of three is IN OUT REPORT.
# shellcheck disable=SC2016 # (expanded by that sh)
run_b() { xargs -0 -P "$jobs" -n 3 sh -c 'exec "$0" "$1" "$2" >"$3"' "$rgb" <"$work/b.list"; }
run_c() { "$export" --format tiff -q --jobs "$jobs" -o "$work/c" "$work/in"; }
run_d() { xargs -0 -P "$jobs" -n 2 "$export" --format tiff <"$work/d.list"; }

# Every input's NAME.$1 (and, for rgb, NAME.txt) has the same bytes in folder
# $2 as in folder $3, and neither has another *.$1.
same_outputs() {
  local ext=$1 x=$2 y=$3 n=0 f name
  for f in "$work"/in/*.raw; do
    name=$(basename "$f" .raw)
    cmp "$x/$name.$ext" "$y/$name.$ext" || return 1
    if [[ $ext == rgb ]]; then cmp "$x/$name.txt" "$y/$name.txt" || return 1; fi
    n=$((n + 1))
  done
  [[ $(find "$x" "$y" -name "*.$ext" | wc -l) -eq $((2 * n)) ]] || { echo "extra .$ext files" >&2; return 1; }
}

# The no-op rerun over $1 inputs (hard links of one readout) with the export
# options "${@:2}": converts them once, then times $noop_runs reruns, each of
# which must leave every output as it was (same inode, same mtime; the two
# lists, failed.tsv and reports.tsv, are written anew by every run). Prints the
# median seconds.
noop_median() {
  local count=$1; shift
  local in=$work/noop-in out=$work/noop-out i t times=()
  rm -rf "$in" "$out"; mkdir -p "$in" "$out"
  for ((i = 0; i < count; i++)); do ln "$work/in/f000.raw" "$in/$(printf 'n%04d' "$i").raw"; done
  "$export" "$@" -q --jobs "$jobs" -o "$out" "$in" || die "failed: first no-op conversion $*"
  [[ $(find "$out" -type f ! -name failed.tsv ! -name reports.tsv | wc -l) -ge $count ]] || die "first no-op conversion wrote too few files"
  local before; before=$(find "$out" -type f ! -name failed.tsv ! -name reports.tsv -printf '%i %T@ %s %p\n' | sort)
  sync
  for ((i = 0; i < noop_runs; i++)); do
    timed t "$export" "$@" -q --jobs "$jobs" -o "$out" "$in"
    times+=("$t")
  done
  [[ $(find "$out" -type f ! -name failed.tsv ! -name reports.tsv -printf '%i %T@ %s %p\n' | sort) == "$before" ]] ||
    die "a no-op rerun ($*) rewrote outputs"
  rm -rf "$in" "$out"
  echo "$(median "${times[@]}") (runs: ${times[*]})"
}

# --- the machine
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1); nproc $(nproc) (of $(nproc --all)); kernel $(uname -r)"
echo "work folder: $work on $(stat -f -c %T "$work") ($(df -h --output=avail "$work" | tail -n 1 | tr -d ' ') free)"
echo "N (jobs) $jobs, files $files (half chart, half noise), rounds $rounds"
echo

# --- the inputs: copies of two readouts, and the xargs lists
need=$((files * (readout_bytes + 4 * image_bytes + 4 * 2000000) + 100000000))
(( $(free_bytes) > need )) || die "needs ~$((need / 1000000)) MB free in $work (set BENCH_DIR)"
mkdir -p "$work/in"
"$chart" "$work/chart.raw"
"$chart" --noise "$work/noise.raw"
: >"$work/b.list"; : >"$work/d.list"
for ((i = 0; i < files; i++)); do
  name=$(printf 'f%03d' "$i")
  if (( i % 2 )); then cp "$work/noise.raw" "$work/in/$name.raw"; else cp "$work/chart.raw" "$work/in/$name.raw"; fi
  printf '%s\0%s\0%s\0' "$work/in/$name.raw" "$work/b/$name.rgb" "$work/b/$name.txt" >>"$work/b.list"
  printf '%s\0%s\0' "$work/in/$name.raw" "$work/d/$name.tiff" >>"$work/d.list"
done
rm "$work/chart.raw" "$work/noise.raw"

# --- the rounds: round 0 warms up (the first pass over fresh memory and
# files is several times slower here) and is shown but not counted.
declare -a ta tb tc td
# shellcheck disable=SC2178 # (a reference to the array ta, tb, tc or td)
add_time() { local -n times=t$1; times+=("$2"); }
printf '%-8s %10s %10s %10s %10s   (seconds)\n' round "a rgb" "b xargs" "c tiff" "d xargs"
for ((r = 0; r <= rounds; r++)); do
  if (( r % 2 )); then order=(a b c d); else order=(b a d c); fi
  declare -A this=()
  for x in "${order[@]}"; do
    fresh "$work/$x"
    timed t "run_$x"
    this[$x]=$t
    if (( r > 0 )); then add_time "$x" "$t"; rm -rf "${work:?}/$x"; fi
  done
  label=$r; (( r )) || label="0 (warm)"
  printf '%-8s %10s %10s %10s %10s\n' "$label" "${this[a]}" "${this[b]}" "${this[c]}" "${this[d]}"
  if (( r == 0 )); then
    same_outputs rgb "$work/a" "$work/b" || die "rgb outputs differ: batch vs xargs"
    same_outputs tiff "$work/c" "$work/d" || die "tiff outputs differ: batch vs xargs"
    rm -rf "$work/a" "$work/b" "$work/c" "$work/d"
  fi
done
echo "outputs: (a) = (b) and (c) = (d), byte for byte ($files files each, checked in round 0)"

ma=$(median "${ta[@]}") mb=$(median "${tb[@]}") mc=$(median "${tc[@]}") md=$(median "${td[@]}")
printf '%-8s %10s %10s %10s %10s\n' median "$(fmt "$ma")" "$(fmt "$mb")" "$(fmt "$mc")" "$(fmt "$md")"
rate() { awk -v n="$files" -v s="$1" 'BEGIN { printf "%.1f", n / s }'; }
printf '%-8s %10s %10s %10s %10s   (files/s)\n' rate "$(rate "$ma")" "$(rate "$mb")" "$(rate "$mc")" "$(rate "$md")"
echo

# --- the no-op reruns
noop=$(noop_median "$noop_files" --format tiff --crop --preview --shrink 32)
noop_s=${noop%% *}
echo "no-op rerun, $noop_files done tiff outputs (--crop --preview --shrink 32): median $(fmt "$noop_s") s ${noop#* }"
need=$((noop_rgb * (image_bytes + 200000) + 500000000))
if (( noop_rgb > 0 && $(free_bytes) > need )); then
  noop2=$(noop_median "$noop_rgb" --format rgb)
  echo "no-op rerun, $noop_rgb done rgb outputs with reports: median $(fmt "${noop2%% *}") s ${noop2#* }"
else
  echo "no-op rerun of rgb outputs: skipped ($noop_rgb x 50 MB needs ~$((need / 1000000)) MB, $(( $(free_bytes) / 1000000 )) MB free)"
fi
echo

# --- the targets
rgb_ratio=$(awk -v b="$mb" -v a="$ma" 'BEGIN { printf "%.3f", b / a }')
tiff_ratio=$(awk -v d="$md" -v c="$mc" 'BEGIN { printf "%.3f", d / c }')
echo "rgb:   batch/xargs throughput $rgb_ratio  (target >= 0.95)  $(verdict "$rgb_ratio" '>=' 0.95)"
echo "tiff:  batch/xargs throughput $tiff_ratio  (target >= 1.0)   $(verdict "$tiff_ratio" '>=' 1.0)"
echo "no-op: $noop_files done outputs in $(fmt "$noop_s") s  (target < 1 s)    $(verdict "$noop_s" '<' 1)"
