#!/usr/bin/env bash
# The Debian package as a user's apt-get would take it: built by CPack from
# this build, then checked by lintian, which must report no error.
#
# usage: package.sh BUILD_DIR
set -euo pipefail
build=$1
command -v lintian >/dev/null || { echo "FAIL: lintian is missing: apt-get install lintian" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack could not build the package" >&2; exit 1; }
ls "$work"/rawrgb_*.deb >/dev/null || { echo "FAIL: no rawrgb package" >&2; exit 1; }
for deb in "$work"/*.deb; do
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  printf '%s\n' "$report"
  if grep -q '^E: ' <<<"$report"; then
    echo "FAIL: lintian finds errors in $(basename "$deb")" >&2
    exit 1
  fi
  echo "package: $(basename "$deb") has no lintian error"
done
