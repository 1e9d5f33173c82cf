#!/usr/bin/env bash
# Valgrind's memcheck over whole runs: a full conversion and refused ones,
# each with no memory error, no leak and no file left open.
#
# usage: memcheck.sh RAWRGB RAWRGB_CHART   (RAWRGB built with its buffers on the heap)
set -euo pipefail
# Taken as given, relative to the folder it was started from.
rawrgb=$(realpath "$1") chart=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$chart" in.raw
head -c 1000 in.raw >short.raw

check() {  # check WANTED_STATUS ARGS...
  local want=$1 status=0
  shift
  valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --track-fds=yes --log-file=vg.log "$rawrgb" "$@" >/dev/null || status=$?
  if [ "$status" -ne "$want" ]; then
    cat vg.log; echo "FAIL: rawrgb $* ended with $status, not $want" >&2; exit 1
  fi
  # A memory error or a leak of any kind would have made the status 99.
  grep -q 'ERROR SUMMARY: 0 errors' vg.log || { cat vg.log; echo "FAIL: memory errors in rawrgb $*" >&2; exit 1; }
  grep -q 'All heap blocks were freed' vg.log || { cat vg.log; echo "FAIL: rawrgb $* leaks" >&2; exit 1; }
  # Every descriptor still open at the end came from the parent.
  if grep -q '   at 0x' <<<"$(grep -A1 'Open file descriptor' vg.log)"; then
    cat vg.log; echo "FAIL: rawrgb $* leaves a file open" >&2; exit 1
  fi
  echo "memcheck: rawrgb $* -> $status, clean"
}

check 0 in.raw out.rgb
check 250 short.raw out.rgb
check 254 in.raw in.raw
check 255 missing.raw out.rgb
