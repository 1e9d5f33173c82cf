#!/usr/bin/env bash
# rawrgb-export.exe's batch form under wine, as a Windows user runs it: a
# folder with a non-ASCII name holding two readouts and a file too short to
# be one, converted with two jobs: exit 1, the two outputs the Linux tool's
# bytes, failed.tsv naming the short one with its status, no temporary left;
# then a rerun after one output was cut short redoes exactly that one and
# leaves the other untouched, and takes over a temporary a killed run left
# beside it while another program's look-alike stays. With -r, failed.tsv
# names a found input with '/' (as on Linux), and folders `sub` and `sub.`,
# one folder to Windows, are refused as a collision before anything is
# written.
#
#   tests/windows_batch.sh LINUX_BUILD WINDOWS_BUILD
#
# The .exe runs under ${RAWRGB_WINE-wine} (WINEPREFIX and WINEDEBUG as the
# caller set them).
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 LINUX_BUILD WINDOWS_BUILD" >&2; exit 2; }
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${RAWRGB_WINE-wine}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "windows_batch: $*" >&2; exit 1; }

folder="Aufnahmen – été ☃"
mkdir -p "$work/$folder"
"$linux/rawrgb-chart" "$work/$folder/chart.raw" >/dev/null
"$linux/rawrgb-chart" --noise "$work/$folder/noise.raw" >/dev/null
head -c 1000 "$work/$folder/chart.raw" >"$work/$folder/short.raw"
for name in chart noise; do
  "$linux/rawrgb-export" --demosaic directional "$work/$folder/$name.raw" "$work/$name.linux.tiff"
done

run() {  # the batch, from the work folder, with relative names; its status
  local status=0
  (cd "$work" && "$wine" "$windows/rawrgb-export.exe" --format tiff --demosaic directional -j 2 \
    -o "out ☃" "$folder") >"$work/stdout" 2>"$work/stderr" || status=$?
  echo "$status"
}

status=$(run)
[ "$status" = 1 ] || fail "exit $status, not 1: $(cat "$work/stderr")"
for name in chart noise; do
  cmp -s "$work/out ☃/$name.tiff" "$work/$name.linux.tiff" || fail "$name.tiff is not the Linux tool's"
done
[ "$(wc -l <"$work/out ☃/failed.tsv")" = 1 ] || fail "failed.tsv: $(cat "$work/out ☃/failed.tsv")"
IFS=$'\t' read -r input code message <"$work/out ☃/failed.tsv"
[ "$input" = "$folder/short.raw" ] || fail "failed.tsv names $input, not $folder/short.raw"
[ "$code" = -6 ] || fail "failed.tsv gives status $code for the short input, not -6"
[ -n "$message" ] || fail "failed.tsv has no message"
grep -q $'\r$' "$work/stderr" || fail "the console lines do not end with CR LF"
left=$(cd "$work/out ☃" && ls -A | sort | tr '\n' ' ')
[ "$left" = "chart.tiff failed.tsv noise.tiff " ] || fail "the output folder holds: $left"

# The rerun: chart.tiff cut short is redone, noise.tiff is left as it is.
# A temporary that a killed run left beside chart.tiff is taken over; a
# look-alike of another program's stays.
truncate -s 5000 "$work/out ☃/chart.tiff"
echo stale >"$work/out ☃/.chart.tiff.rawrgb-part"
echo theirs >"$work/out ☃/.chart.tiff.Ab12Cd"
before=$(stat -c '%i %Y' "$work/out ☃/noise.tiff")
sleep 1
status=$(run)
[ "$status" = 1 ] || fail "rerun: exit $status, not 1"
cmp -s "$work/out ☃/chart.tiff" "$work/chart.linux.tiff" || fail "rerun: chart.tiff was not redone exactly"
[ "$(stat -c '%i %Y' "$work/out ☃/noise.tiff")" = "$before" ] || fail "rerun: noise.tiff was written again"
left=$(cd "$work/out ☃" && ls -A | sort | tr '\n' ' ')
[ "$left" = ".chart.tiff.Ab12Cd chart.tiff failed.tsv noise.tiff " ] || fail "rerun: the output folder holds: $left"
[ "$(cat "$work/out ☃/.chart.tiff.Ab12Cd")" = theirs ] || fail "rerun: another program's file was changed"

# -r: the found input is named with '/' in failed.tsv, the same bytes as on
# Linux; `sub` and `sub.` would write one output: refused, exit 2.
mkdir -p "$work/tree/sub"
head -c 1000 "$work/$folder/chart.raw" >"$work/tree/sub/short.raw"
status=0
(cd "$work" && "$wine" "$windows/rawrgb-export.exe" --format tiff -r -o tree-out tree) >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "-r: exit $status, not 1"
printf 'tree/sub/short.raw\t-6\t' | cmp -s -n 19 - "$work/tree-out/failed.tsv" ||
  fail "-r: failed.tsv holds $(cat "$work/tree-out/failed.tsv")"
mkdir "$work/tree/sub."
cp "$work/tree/sub/short.raw" "$work/tree/sub./short.raw"
status=0
(cd "$work" && "$wine" "$windows/rawrgb-export.exe" --format tiff -r -o tree-out2 tree) >/dev/null 2>"$work/stderr" || status=$?
[ "$status" = 2 ] || fail "sub and sub.: exit $status, not 2: $(cat "$work/stderr")"
grep -q "would both be written as" "$work/stderr" || fail "sub and sub.: $(cat "$work/stderr")"
[ ! -e "$work/tree-out2" ] || fail "sub and sub.: something was written"
echo "rawrgb-export.exe's batch form: a non-ASCII folder with a bad input, two jobs, a rerun after a cut output and a killed run, -r's names, sub and sub."
