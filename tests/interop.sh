#!/usr/bin/env bash
# An independent reader, ImageMagick, must see in the converter's raw output
# and in the PNG made of it the same picture, value for value.
#
# usage: interop.sh RAWRGB RAWRGB_CHART RAWRGB_PNG CONVERT IDENTIFY
set -euo pipefail
rawrgb=$1 chart=$2 png=$3 convert=$4 identify=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$chart" chart.raw
"$rawrgb" chart.raw chart.rgb >/dev/null
"$png" chart.rgb chart.png

# The PNG: 3344 x 2484, 16 bits a channel, RGB.
info=$("$identify" -format '%w %h %z %[channels]' chart.png)
case "$info" in
  "3344 2484 16 srgb"*) ;;
  *) fail "identify says '$info'" ;;
esac

# ImageMagick reads the raw file as the README describes it, and the PNG,
# and writes both back as raw 16-bit little-endian RGB: each must be the
# converter's output, byte for byte.
"$convert" -size 3344x2484 -depth 16 -endian LSB rgb:chart.rgb -depth 16 -endian LSB rgb:from-raw.rgb
"$convert" chart.png -depth 16 -endian LSB rgb:from-png.rgb
cmp chart.rgb from-raw.rgb || fail "ImageMagick reads the raw output differently"
cmp chart.rgb from-png.rgb || fail "the PNG does not carry the converter's values"

# One pixel, read by ImageMagick, against the bytes at its offset: pixel
# (1000, 2000) starts at byte (1000 * 3344 + 2000) * 6.
want=$(od -An -tu2 -j $(( (1000 * 3344 + 2000) * 6 )) -N6 --endian=little chart.rgb | xargs | tr ' ' ,)
got=$("$convert" chart.png -depth 16 -crop 1x1+2000+1000 -format '%[fx:int(65535*r+0.5)],%[fx:int(65535*g+0.5)],%[fx:int(65535*b+0.5)]' info:)
[ "$want" = "$got" ] || fail "pixel (1000, 2000): file has $want, ImageMagick reads $got"

# The preview: 8-bit, shrunk.
"$png" --preview --shrink 4 chart.rgb preview.png
info=$("$identify" -format '%w %h %z' preview.png)
[ "$info" = "836 621 8" ] || fail "preview is '$info'"

# Refusals: one line on standard error, a non-zero status, no PNG.
head -c 100 chart.rgb >short.rgb
for args in "short.rgb bad.png" "missing.rgb bad.png" "chart.rgb" "--shrink 0 chart.rgb bad.png" "--bogus chart.rgb bad.png"; do
  # shellcheck disable=SC2086
  if "$png" $args 2>err.txt; then fail "rawrgb-png $args succeeded"; fi
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "rawrgb-png $args: message is not one line: $(cat err.txt)"
  [ ! -e bad.png ] || fail "rawrgb-png $args left a PNG"
done
# Failed writes: one line of ours, status 1, and no partial PNG: a new path
# stays absent, an existing PNG stays as it was.
echo "an earlier picture" >old.png
for target in /dev/full new.png old.png; do
  if (ulimit -f 100; "$png" chart.rgb "$target" 2>err.txt); then fail "writing $target succeeded"; fi
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "a failed write to $target: message is not one line: $(cat err.txt)"
  grep -q '^rawrgb-png: ' err.txt || fail "a failed write to $target: not our message: $(cat err.txt)"
done
[ ! -e new.png ] || fail "a failed write left a partial new.png"
[ "$(cat old.png)" = "an earlier picture" ] || fail "a failed write changed old.png"
[ -z "$(ls | grep -E '\.png\.')" ] || fail "a failed write left a temporary file: $(ls)"

# The input is never replaced by its PNG, under any name.
cp chart.rgb copy.rgb
ln copy.rgb link.rgb
for out in copy.rgb link.rgb ./copy.rgb; do
  if "$png" copy.rgb "$out" 2>err.txt; then fail "rawrgb-png copy.rgb $out succeeded"; fi
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "rawrgb-png copy.rgb $out: message is not one line"
  cmp -s chart.rgb copy.rgb || fail "rawrgb-png copy.rgb $out changed its input"
done

"$png" --help | grep -q '^usage: rawrgb-png' || fail "--help prints no usage"

echo "interop: raw output and PNG read back identically by ImageMagick"
