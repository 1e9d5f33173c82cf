#!/usr/bin/env bash
# An independent reader, ImageMagick, must read the converter's raw output
# as the README describes it, value for value.
#
# usage: interop.sh RAWRGB RAWRGB_CHART CONVERT
set -euo pipefail
rawrgb=$1 chart=$2 convert=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$chart" chart.raw
"$rawrgb" chart.raw chart.rgb >/dev/null
# ImageMagick reads the raw file as the README describes it and writes it
# back as raw 16-bit little-endian RGB: the converter's output, byte for
# byte.
"$convert" -size 3344x2484 -depth 16 -endian LSB rgb:chart.rgb -depth 16 -endian LSB rgb:from-raw.rgb
cmp chart.rgb from-raw.rgb || fail "ImageMagick reads the raw output differently"

# One pixel, read by ImageMagick, against the bytes at its offset: pixel
# (1000, 2000) starts at byte (1000 * 3344 + 2000) * 6.
want=$(od -An -tu2 -j $(( (1000 * 3344 + 2000) * 6 )) -N6 --endian=little chart.rgb | xargs | tr ' ' ,)
got=$("$convert" -size 3344x2484 -depth 16 -endian LSB rgb:chart.rgb -crop 1x1+2000+1000 -format '%[fx:int(65535*r+0.5)],%[fx:int(65535*g+0.5)],%[fx:int(65535*b+0.5)]' info:)
[ "$want" = "$got" ] || fail "pixel (1000, 2000): file has $want, ImageMagick reads $got"

echo "interop: ImageMagick reads the raw output as the README describes it"
