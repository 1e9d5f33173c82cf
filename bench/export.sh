#!/usr/bin/env bash
# How long rawrgb-export takes for each format, on the test chart and on a
# frame of random readings (compression's worst case), beside the
# conversion itself and a plain copy of the image. Each figure is the median
# wall time of RUNS runs (default 5), the output on the same file system as
# the input.
#
# usage: bench/export.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1") runs=${2:-5}
work=$(mktemp -d -p "${TMPDIR:-/tmp}")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The median of `runs` wall times of a command, in ms.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }

"$build/rawrgb-chart" chart.raw
"$build/rawrgb-chart" --noise noise.raw
for frame in chart noise; do "$build/rawrgb" $frame.raw $frame.rgb >/dev/null; done

printf '%-40s %10s %7s %10s %7s\n' "" "chart ms" "MB" "noise ms" "MB"
row() {
  local label=$1 ext=$2; shift 2
  local cells=()
  for frame in chart noise; do
    local args=("${@//FRAME/$frame}")
    cells+=("$(median_ms "${args[@]}")" "$(size_mb "$frame.$ext")")
  done
  printf '%-40s %10s %7s %10s %7s\n' "$label" "${cells[@]}"
}
row "cp of the image (floor)" copy cp FRAME.rgb FRAME.copy
row "rawrgb (the conversion)" rgb "$build/rawrgb" FRAME.raw FRAME.rgb
for format in tiff png ppm pam npy fits; do
  row "rawrgb-export image -> .$format" $format "$build/rawrgb-export" FRAME.rgb FRAME.$format
done
row "rawrgb-export image -> .tiff deflate 1" tiff "$build/rawrgb-export" --compress FRAME.rgb FRAME.tiff
row "rawrgb-export image -> .tiff deflate 6" tiff "$build/rawrgb-export" --compress=6 FRAME.rgb FRAME.tiff
row "rawrgb-export image -> .png level 6" png "$build/rawrgb-export" --compress=6 FRAME.rgb FRAME.png
row "rawrgb-export readout -> .tiff" tiff "$build/rawrgb-export" FRAME.raw FRAME.tiff
row "rawrgb-export readout -> .dng" dng "$build/rawrgb-export" FRAME.raw FRAME.dng
row "rawrgb-export readout -> .fits" fits "$build/rawrgb-export" FRAME.raw FRAME.fits
row "rawrgb-export readout -> .fits --mosaic" fits "$build/rawrgb-export" --mosaic FRAME.raw FRAME.fits
row "rawrgb-export image -> .png preview/4" png "$build/rawrgb-export" --preview --shrink 4 FRAME.rgb FRAME.png
