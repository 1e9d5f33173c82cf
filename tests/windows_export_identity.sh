#!/usr/bin/env bash
# rawrgb-export.exe, the Windows build run under wine, writes byte for byte
# what the Linux build's rawrgb-export writes from the same input: every
# format, every demosaic method, --half, --white-balance (grey world and
# given gains), FITS (the image and the mosaic), the compression levels, standard input and output, the batch
# form and rawrgb-png. Its exit status, standard output and standard error
# are the Linux build's too (CR LF read as LF); of them, only the batch
# form's summary names something that may differ, the time it took, and it
# is left out of the comparison.
#
#   tests/windows_export_identity.sh LINUX_BUILD WINDOWS_BUILD [NAME...]
#
# LINUX_BUILD has rawrgb-chart, rawrgb and rawrgb-export; WINDOWS_BUILD has
# rawrgb-export.exe and rawrgb-png.exe. NAMEs pick cases from the table.
# The .exe files run under ${RAWRGB_WINE-wine} (WINEPREFIX and WINEDEBUG as
# the caller set them).
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 LINUX_BUILD WINDOWS_BUILD [NAME...]" >&2; exit 2; }
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
shift 2
wine=${RAWRGB_WINE-wine}
for f in "$linux/rawrgb-chart" "$linux/rawrgb" "$linux/rawrgb-export" "$linux/rawrgb-stack" \
  "$windows/rawrgb-export.exe" "$windows/rawrgb-png.exe" "$windows/rawrgb-stack.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "no $f" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$linux/rawrgb-chart" "$work/chart.raw" >/dev/null
"$linux/rawrgb" "$work/chart.raw" "$work/chart.rgb" >/dev/null
# A folder of readouts for the batch form.
mkdir -p "$work/shots/day"
cp "$work/chart.raw" "$work/shots/a.raw"
cp "$work/chart.raw" "$work/shots/day/b.raw"
# Frames for masters, and the masters made of them by the Linux tool, for
# the calibrated cases (and the Windows rawrgb-stack's own, compared).
mkdir -p "$work/frames"
"$linux/rawrgb-chart" --noise "$work/frames/1.raw" >/dev/null
cp "$work/chart.raw" "$work/frames/2.raw"
"$linux/rawrgb-chart" --noise "$work/frames/3.raw" >/dev/null
"$linux/rawrgb-stack" --master dark -o "$work/dark.fits" "$work/frames" >/dev/null
"$linux/rawrgb-stack" --master flat -o "$work/flat.fits" "$work/frames" >/dev/null
"$linux/rawrgb-stack" --defects -o "$work/defects.txt" --dark "$work/dark.fits" --flat "$work/flat.fits" >/dev/null

# name | program | input | output | options
# @WORK@ is the work folder's absolute path: a path from the root, which on
# Windows (the drive's root) must still be a path, never an option.
# The input is a file in the work folder (or such a path), or "-" for standard input (the
# chart's readout); the output a file name, "-" for standard output (what
# it writes there is then the file compared), or "DIR/" for the batch form
# (every file under it is compared).
cases=$(cat <<'EOF'
tiff                  | export | chart.raw | out.tiff |
tiff-deflate-1        | export | chart.raw | out.tiff | --compress
tiff-deflate-6-crop   | export | chart.raw | out.tiff | --compress 6 --crop
tiff-deflate-12       | export | chart.raw | out.tiff | --compress=12
tiff-from-rgb         | export | chart.rgb | out.tiff |
tiff-preview          | export | chart.raw | out.tiff | --preview
tiff-to-stdout        | export | chart.raw | -        | --format tiff --compress 3
png                   | export | chart.raw | out.png  |
png-level-0           | export | chart.rgb | out.png  | --compress 0
png-level-1           | export | chart.raw | out.png  | --compress
png-level-9-shrink-2  | export | chart.raw | out.png  | --compress=9 --shrink 2
png-preview           | export | chart.raw | out.png  | --preview
png-preview-gamma-1   | export | chart.rgb | out.png  | --preview --gamma 1 --shrink 4
png-detail            | export | chart.raw | out.png  | --detail 972,1074,96,96 --demosaic directional
png-detail-zoom-2     | export | chart.raw | out.png  | --detail 0,0,40,30 --zoom 2
png-stdin-stdout      | export | -         | -        | --format png --preview --shrink 8
rawrgb-png            | png    | chart.raw | out.tiff | --shrink 3
ppm                   | export | chart.raw | out.ppm  |
ppm-preview           | export | chart.rgb | out.ppm  | --preview
ppm-detail            | export | chart.raw | out.ppm  | --detail 100,200,64,48
pam                   | export | chart.raw | out.pam  |
pam-half              | export | chart.raw | out.pam  | --half
pam-preview-crop      | export | chart.raw | out.pam  | --preview --crop
npy                   | export | chart.raw | out.npy  |
npy-crop-shrink-5     | export | chart.rgb | out.npy  | --crop --shrink 5
rgb                   | export | chart.raw | out.rgb  |
rgb-gradient          | export | chart.raw | out.rgb  | --format rgb --demosaic gradient
dng                   | export | chart.raw | out.dng  |
dng-unrepaired        | export | chart.raw | out.dng  | --unrepaired --color-matrix 0.9,-0.1,0.2,-0.3,1.25,0.05,0.01,-0.2,1.1
dng-as-shot-neutral   | export | chart.raw | out.dng  | --as-shot-neutral 0.5,1,0.75
dng-white-balance     | export | chart.raw | out.dng  | --white-balance auto
demosaic-bilinear     | export | chart.raw | out.tiff | --demosaic bilinear
demosaic-gradient     | export | chart.raw | out.tiff | --demosaic gradient
demosaic-directional  | export | chart.raw | out.tiff | --demosaic directional --compress 2
demosaic-ri           | export | chart.raw | out.tiff | --demosaic ri
ri-threads            | export | chart.raw | out.rgb  | --format rgb --demosaic ri --threads 3
directional-1-thread  | export | chart.raw | out.npy  | --demosaic directional --threads 1
half                  | export | chart.raw | out.tiff | --half
half-white-balance    | export | chart.raw | out.png  | --half --white-balance 1.5,1,2.25
half-auto-npy         | export | chart.raw | out.npy  | --half --white-balance auto
white-balance-auto    | export | chart.raw | out.tiff | --white-balance auto
white-balance-gains   | export | chart.raw | out.png  | --white-balance 2.5,1,1.75 --demosaic directional
white-balance-preview | export | chart.raw | out.ppm  | --white-balance auto --preview --demosaic gradient
batch                 | export | shots     | out/     | --format png --preview -j 2 -r
batch-tiff            | export | shots     | out/     | --format tiff --compress -j 1
fits                  | export | chart.raw | out.fits |
fits-from-rgb         | export | chart.rgb | out.fit  |
fits-ri-white-balance | export | chart.raw | out.fts  | --demosaic ri --white-balance auto
fits-half-preview     | export | chart.raw | out.fits | --half --preview
fits-mosaic           | export | chart.raw | out.fits | --mosaic
fits-mosaic-unrepaired| export | chart.raw | -        | --format fits --mosaic --unrepaired
batch-fits            | export | shots     | out/     | --format fits --mosaic -j 2 -r
calibrated            | export | chart.raw | out.tiff | --dark ../dark.fits --flat ../flat.fits --defects ../defects.txt
calibrated-ri-fits    | export | chart.raw | out.fits | --demosaic ri --threads 3 --dark ../dark.fits --flat ../flat.fits --defects ../defects.txt
calibrated-gradient-wb | export | chart.raw | out.tiff | --demosaic gradient --white-balance auto --threads 2 --dark ../dark.fits
batch-calibrated      | export | shots     | out/     | --format rgb -j 2 -r --dark ../dark.fits --flat ../flat.fits --defects ../defects.txt
master-bias-median    | stack  | frames    | bias.fits | --master bias --method median
master-dark           | stack  | frames    | dark.fits | --master dark --threads 3
master-flat-whole     | stack  | frames    | flat.fits | --master flat --normalise whole --method sigma
defect-map            | stack  | -         | map.txt   | --defects --dark ../dark.fits --flat ../flat.fits
stack-ri-tiff         | stack  | frames    | out.tiff  | --dark ../dark.fits --flat ../flat.fits --defects ../defects.txt
stack-directional     | stack  | frames    | out.npy   | --demosaic directional --dark ../dark.fits --flat ../flat.fits
rooted-paths          | export | @WORK@/chart.raw | out.tiff | --dark @WORK@/dark.fits --flat @WORK@/flat.fits
stack-rooted-paths    | stack  | @WORK@/frames | out.tiff | --dark @WORK@/dark.fits
EOF
)

# Runs one side, the program in exe: input, output, options; leaves what it
# wrote (the output, its status, stdout and stderr) in the current folder.
run() {
  local input=$1 output=$2
  shift 2
  local args=("$@") from=../$input status=0
  [ "$input" = - ] && from=-
  case $input in /*) from=$input ;; esac
  if [ "$program" = stack ]; then
    # rawrgb-stack: -o OUT, then its frames (none for the defect map).
    args+=(-o "$output")
    [ "$input" = - ] || args+=("$from")
    "${exe[@]}" "${args[@]}" </dev/null >stdout 2>stderr || status=$?
    echo "$status" >status
    return
  fi
  case $output in
    */) args+=(-o "$output" "$from") ;;
    *) args+=("$from" "$output") ;;
  esac
  if [ "$input" = - ]; then
    "${exe[@]}" "${args[@]}" <../chart.raw >stdout 2>stderr || status=$?
  else
    "${exe[@]}" "${args[@]}" </dev/null >stdout 2>stderr || status=$?
  fi
  echo "$status" >status
}

# Where two files first differ, and what differs in two texts (CR LF read as
# LF; the batch form's summary ends with the time it took).
where() { cmp "$1" "$2" 2>&1 | head -n 1 || true; }
mask() { tr -d '\r' <"$1" | sed -E 's/ in [0-9]+(:[0-9]+)+$/ in TIME/'; }
text_diff() { diff <(mask "$1") <(mask "$2") | head -n 4 | tr '\n' ' ' || true; }

failed=0 ran=0
while IFS='|' read -r name program input output options; do
  trim() { local v=${1#"${1%%[![:space:]]*}"}; echo "${v%"${v##*[![:space:]]}"}"; }
  name=$(trim "$name") program=$(trim "$program") input=$(trim "$input") output=$(trim "$output")
  if [ $# -gt 0 ]; then
    wanted=0
    for n in "$@"; do [ "$n" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  fi
  input=${input//@WORK@/$work}
  read -r -a opts <<<"${options//@WORK@/$work}"
  case $program in
    export) l=("$linux/rawrgb-export") w=($wine "$windows/rawrgb-export.exe") ;;
    png) l=("$linux/rawrgb-png") w=($wine "$windows/rawrgb-png.exe") ;;
    stack) l=("$linux/rawrgb-stack") w=($wine "$windows/rawrgb-stack.exe") ;;
  esac
  rm -rf "$work/l" "$work/w"
  mkdir "$work/l" "$work/w"
  (cd "$work/l" && exe=("${l[@]}") && run "$input" "$output" "${opts[@]}")
  (cd "$work/w" && exe=("${w[@]}") && run "$input" "$output" "${opts[@]}")
  problems=()
  ls_status=$(cat "$work/l/status") ws_status=$(cat "$work/w/status")
  [ "$ls_status" = 0 ] || problems+=("the Linux build failed (status $ls_status): $(head -c 300 "$work/l/stderr")")
  [ "$ls_status" = "$ws_status" ] || problems+=("status $ws_status, not $ls_status: $(tr -d '\r' <"$work/w/stderr" | head -c 300)")
  case $output in
    -)
      cmp -s "$work/l/stdout" "$work/w/stdout" || problems+=("standard output: $(where "$work/l/stdout" "$work/w/stdout")")
      ;;
    */)
      diff -r "$work/l/$output" "$work/w/$output" >"$work/diff" 2>&1 || problems+=("the folders differ: $(head -n 3 "$work/diff" | tr '\n' ' ')")
      [ -n "$(find "$work/l/$output" -type f -size +0 ! -name failed.tsv)" ] || problems+=("the batch wrote nothing")
      [ "$(mask "$work/l/stdout")" = "$(mask "$work/w/stdout")" ] ||
        problems+=("standard output: $(text_diff "$work/l/stdout" "$work/w/stdout")")
      ;;
    *)
      [ -s "$work/l/$output" ] || problems+=("the Linux build wrote no $output")
      cmp -s "$work/l/$output" "$work/w/$output" || problems+=("$output: $(where "$work/l/$output" "$work/w/$output")")
      [ "$(mask "$work/l/stdout")" = "$(mask "$work/w/stdout")" ] ||
        problems+=("standard output: $(text_diff "$work/l/stdout" "$work/w/stdout")")
      ;;
  esac
  [ "$(mask "$work/l/stderr")" = "$(mask "$work/w/stderr")" ] ||
    problems+=("standard error: $(text_diff "$work/l/stderr" "$work/w/stderr")")
  ran=$((ran + 1))
  if [ ${#problems[@]} = 0 ]; then
    printf 'same     %s\n' "$name"
  else
    failed=$((failed + 1))
    printf 'DIFFERS  %s\n' "$name"
    printf '           %s\n' "${problems[@]}"
  fi
done <<<"$cases"

[ $ran -gt 0 ] || { echo "no case named $*" >&2; exit 2; }
if [ $failed -gt 0 ]; then
  echo "$failed of $ran cases differ between rawrgb-export.exe and rawrgb-export" >&2
  exit 1
fi
echo "rawrgb-export.exe wrote what rawrgb-export wrote in all $ran cases"
