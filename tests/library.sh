#!/usr/bin/env bash
# The library as its users take it: installed, found by CMake and by
# pkg-config, called from C and from Python; each must convert exactly what
# the converter converts.
#
# usage: library.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name 'librawrgb.so.0' | head -n 1)")
# A plain installation has the library in PREFIX/lib, as the docs say; the
# Debian packages' layout (lib/<multiarch>, their own doc folders) is theirs
# alone.
[ "$libdir" = "$prefix/lib" ] || fail "the library is installed in $libdir, not PREFIX/lib"
[ "$(find "$prefix" -name 'librawrgb.so*' | wc -l)" -eq 3 ] || fail "the library is installed twice: $(find "$prefix" -name 'librawrgb.so*')"
for folder in "$prefix/share/doc/librawrgb0" "$prefix/share/doc/librawrgb-dev"; do
  [ ! -e "$folder" ] || fail "a plain installation has the packages' $folder"
done

"$prefix/bin/rawrgb-chart" "$work/chart.raw"
"$prefix/bin/rawrgb" "$work/chart.raw" "$work/expected.rgb" >"$work/report.txt"
report=$(awk 'NR == 2 { r = $1 } NR == 3 { g = $1 } NR == 4 { b = $1 } END { print r " R, " g " G, " b " B repaired" }' "$work/report.txt")

# CMake: find_package(rawrgb), rawrgb::rawrgb and rawrgb::rawrgb_static, from
# a project in C alone.
cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
for program in convert convert_static; do
  LD_LIBRARY_PATH=$libdir "$work/cmake/$program" "$work/chart.raw" "$work/cmake.rgb" >"$work/cmake.txt"
  cmp "$work/expected.rgb" "$work/cmake.rgb" || fail "the CMake consumer's image differs ($program)"
  [ "$(cat "$work/cmake.txt")" = "status 0: $report" ] || fail "the CMake consumer says: $(cat "$work/cmake.txt")"
done
! grep -q librawrgb <<<"$(LD_LIBRARY_PATH=$libdir ldd "$work/cmake/convert_static")" || fail "convert_static is linked to the shared library"

# pkg-config, the static library as well as the shared one.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -o "$work/pc" "$source/examples/convert.c" $(pkg-config --cflags --libs rawrgb)
cc -o "$work/pc-static" "$source/examples/convert.c" $(pkg-config --cflags rawrgb) "$libdir/librawrgb.a" \
  $(pkg-config --static --libs-only-l rawrgb | sed 's/-lrawrgb//')
LD_LIBRARY_PATH=$libdir "$work/pc" "$work/chart.raw" "$work/pc.rgb" >/dev/null
"$work/pc-static" "$work/chart.raw" "$work/pc-static.rgb" >/dev/null
cmp "$work/expected.rgb" "$work/pc.rgb" || fail "the pkg-config consumer's image differs"
cmp "$work/expected.rgb" "$work/pc-static.rgb" || fail "the static consumer's image differs"

# Refusals come back as the converter's statuses.
head -c 100 "$work/chart.raw" >"$work/short.raw"
if LD_LIBRARY_PATH=$libdir "$work/pc" "$work/short.raw" "$work/short.rgb" >"$work/short.txt"; then fail "a short readout converted"; fi
grep -q '^status -6:' "$work/short.txt" || fail "a short readout: $(cat "$work/short.txt")"

# Python with NumPy, through ctypes: a failure exits 1 and writes nothing.
if /usr/bin/python3 "$source/examples/convert.py" "$work/short.raw" "$work/py-short.rgb" "$libdir/librawrgb.so.0" \
    >"$work/py-short.txt"; then
  fail "the Python example exits 0 after: $(cat "$work/py-short.txt")"
fi
grep -q '^status -6:' "$work/py-short.txt" || fail "a short readout in Python: $(cat "$work/py-short.txt")"
[ ! -e "$work/py-short.rgb" ] || fail "the Python example wrote an image after a failure"
/usr/bin/python3 "$source/examples/convert.py" "$work/chart.raw" "$work/py.rgb" "$libdir/librawrgb.so.0" >"$work/py.txt"
cmp "$work/expected.rgb" "$work/py.rgb" || fail "the Python example's image differs"
[ "$(cat "$work/py.txt")" = "status 0: $report" ] || fail "the Python example says: $(cat "$work/py.txt")"

# The Python module, installed: imported from where the install put it.
pydir=$(dirname "$(find "$prefix" -name '__init__.py' -path '*/rawrgb/*' | head -n 1)")
[ -n "$pydir" ] && [ "$pydir" != . ] || fail "the Python module was not installed"
PYTHONPATH=$(dirname "$pydir") /usr/bin/python3 -c "
import rawrgb, sys
image, report = rawrgb.read(sys.argv[1])
open(sys.argv[2], 'wb').write(image.tobytes())
print(f'status 0: {report.red} R, {report.green} G, {report.blue} B repaired')" "$work/chart.raw" "$work/module.rgb" >"$work/module.txt"
cmp "$work/expected.rgb" "$work/module.rgb" || fail "the installed module's image differs"
[ "$(cat "$work/module.txt")" = "status 0: $report" ] || fail "the installed module says: $(cat "$work/module.txt")"

# The tools' versions are the package's, and rawrgb-png is installed as the
# export tool's other name.
release=$("$prefix/bin/rawrgb-chart" --version | cut -d' ' -f2)
[ "$("$prefix/bin/rawrgb-export" --version)" = "rawrgb-export $release" ] || fail "rawrgb-export's version"
[ "$("$prefix/bin/rawrgb-png" --version)" = "rawrgb-png $release" ] || fail "rawrgb-png's version"
[ "$(readlink "$prefix/bin/rawrgb-png")" = rawrgb-export ] || fail "rawrgb-png is not a link to rawrgb-export"
grep -q 'pixels remapped' <<<"$(man -l "$prefix/share/man/man1/rawrgb.1.gz" 2>/dev/null)" || [ ! -x /usr/bin/man ] ||
  fail "rawrgb(1) has no report"
echo "library: installed, found by CMake and pkg-config, and exact from C and Python"
