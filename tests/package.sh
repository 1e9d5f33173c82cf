#!/usr/bin/env bash
# The Debian packages as a user's apt-get would take them: built by CPack
# from this build, split as Debian splits a C library (librawrgb0,
# librawrgb-dev, rawrgb, python3-rawrgb), checked by lintian, which must
# report no error and no warning, and taken apart: each file in one package
# alone, the library named after its soname with an ldconfig trigger and no
# maintainer script, its development files in Debian's multiarch folder, and
# a C program built on them, through pkg-config and through CMake, that
# converts exactly what the converter converts.
#
# usage: package.sh BUILD_DIR [SOURCE_DIR]   (the source: where this script is)
set -euo pipefail
build=$1 source=${2:-$(cd "$(dirname "$0")/.." && pwd)}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is missing: apt-get install lintian"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the packages"; }

packages="librawrgb0 librawrgb-dev rawrgb"
if ls "$build"/python/rawrgb/_core*.so >/dev/null 2>&1; then packages="$packages python3-rawrgb"; fi
for package in $packages; do
  ls "$work/${package}"_*.deb >/dev/null 2>&1 || fail "no package $package"
done
for deb in "$work"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  [ -z "$report" ] || printf '%s\n' "$report"
  if grep -qE '^[EW]: ' <<<"$report"; then
    fail "lintian finds errors or warnings in $(basename "$deb")"
  fi
  echo "package: $(basename "$deb") has no lintian error or warning"
  mkdir -p "$work/root/$package" "$work/control/$package"
  dpkg-deb -x "$deb" "$work/root/$package"
  dpkg-deb -e "$deb" "$work/control/$package"
  (cd "$work/root/$package" && find . ! -type d | sed 's|^\.||') >"$work/$package.files"
done

# No file in two packages (dpkg would refuse the second).
shared=$(cat "$work"/*.files | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"

# librawrgb0: the shared library, named after its soname, in the multiarch
# folder; the loader's cache brought up to date by the trigger, not by a
# maintainer script.
lib=$work/root/librawrgb0
real=$(find "$lib" -name 'librawrgb.so.*.*' -type f)
[ -n "$real" ] || fail "librawrgb0 holds no shared library"
[ "$(dirname "$real")" = "$lib/usr/lib/$multiarch" ] || fail "librawrgb0's library is not in /usr/lib/$multiarch: $real"
soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expected=$(sed -E 's/^(.*)\.so\.([0-9]+)$/\1\2/' <<<"$soname")
[ "$expected" = librawrgb0 ] || fail "the soname $soname names the package $expected, not librawrgb0"
[ "$(readlink "$lib/usr/lib/$multiarch/$soname")" = "$(basename "$real")" ] || fail "librawrgb0 has no link $soname"
grep -qx 'activate-noawait ldconfig' "$work/control/librawrgb0/triggers" || fail "librawrgb0 does not activate the ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/librawrgb0/$script" ] || fail "librawrgb0 has a $script"
done
grep -q "^librawrgb 0 librawrgb0 (>= " "$work/control/librawrgb0/shlibs" || fail "librawrgb0's shlibs: $(cat "$work/control/librawrgb0/shlibs")"

# librawrgb-dev: the header, the link, the static library, the .pc file and
# the CMake package, depending on this very librawrgb0.
dev=$work/root/librawrgb-dev
for file in usr/include/rawrgb/rawrgb.h usr/lib/$multiarch/librawrgb.so usr/lib/$multiarch/librawrgb.a \
    usr/lib/$multiarch/pkgconfig/rawrgb.pc usr/lib/$multiarch/cmake/rawrgb/rawrgbConfig.cmake; do
  [ -e "$dev/$file" ] || [ -L "$dev/$file" ] || fail "librawrgb-dev has no /$file"
done
[ "$(readlink "$dev/usr/lib/$multiarch/librawrgb.so")" = "$soname" ] || fail "librawrgb.so does not name $soname"
version=$(dpkg-deb -f "$work"/librawrgb0_*.deb Version)
dpkg-deb -f "$work"/librawrgb-dev_*.deb Depends | grep -qF "librawrgb0 (= $version)" ||
  fail "librawrgb-dev does not depend on librawrgb0 (= $version)"

# The other packages depend on librawrgb0 exactly when one of their
# programs is linked to it.
for package in $packages; do
  case $package in librawrgb0 | librawrgb-dev) continue ;; esac
  linked=no
  while read -r file; do
    # (grep reads a whole output: one it leaves early would end its writer
    # by SIGPIPE, a failure of the pipe under pipefail.)
    if grep -q "(NEEDED).*\[$soname\]" <<<"$(readelf -d "$work/root/$package$file" 2>/dev/null)"; then linked=yes; fi
  done <"$work/$package.files"
  depends=no
  if dpkg-deb -f "$work/${package}"_*.deb Depends | grep -qE '(^|, )librawrgb0( |,|$)'; then depends=yes; fi
  [ "$linked" = "$depends" ] || fail "$package: linked to $soname: $linked, depends on librawrgb0: $depends"
done

# A C program built on the unpacked packages, as on a system that has them:
# the tree stands for /, through pkg-config's sysroot and CMake's prefix.
tree=$work/tree
mkdir -p "$tree"
cp -a "$lib"/. "$dev"/. "$tree"
"$build/rawrgb-chart" "$work/chart.raw"
"$build/rawrgb" "$work/chart.raw" "$work/expected.rgb" >/dev/null
PKG_CONFIG_LIBDIR=$tree/usr/lib/$multiarch/pkgconfig PKG_CONFIG_SYSROOT_DIR=$tree \
  pkg-config --cflags --libs rawrgb >"$work/flags"
# shellcheck disable=SC2046
cc -o "$work/pc" "$source/examples/convert.c" $(cat "$work/flags")
LD_LIBRARY_PATH=$tree/usr/lib/$multiarch "$work/pc" "$work/chart.raw" "$work/pc.rgb" >/dev/null
cmp "$work/expected.rgb" "$work/pc.rgb" || fail "the program built through pkg-config converts differently"
cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$tree/usr" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
for program in convert convert_static; do
  LD_LIBRARY_PATH=$tree/usr/lib/$multiarch "$work/cmake/$program" "$work/chart.raw" "$work/$program.rgb" >/dev/null
  cmp "$work/expected.rgb" "$work/$program.rgb" || fail "the program built through CMake converts differently ($program)"
done
grep -qF "$tree/usr/lib/$multiarch/$soname" <<<"$(LD_LIBRARY_PATH=$tree/usr/lib/$multiarch ldd "$work/cmake/convert")" ||
  fail "the CMake program is not linked to the packaged library"
echo "package: $packages split as a C library, the library found in /usr/lib/$multiarch through pkg-config and CMake"
