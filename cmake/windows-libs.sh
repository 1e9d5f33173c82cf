#!/usr/bin/env bash
# The static 32-bit Windows libraries rawrgb-export.exe links: zlib (Debian's
# libz-mingw-w64-dev, as it is), and libdeflate, libpng, libtiff, libnetpbm
# and cfitsio cross-built from Debian's own source packages, of the versions
# the Linux build uses (those of libdeflate-dev, libpng-dev, libtiff-dev,
# libnetpbm-dev and libcfitsio-dev here), with the mingw-w64 toolchain of cmake/mingw-i686.cmake.
#
# Built once, into a folder outside the source tree named after the versions
# and the toolchain:
#   ${RAWRGB_WINDOWS_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/rawrgb/windows-i686}/<key>
# A later run finds it there and builds nothing. The folder's path is the
# last line this prints on stdout; all else goes to stderr.
#
# The sources come from the Debian archive alone, through apt-get source,
# which checks each file against the archive's signed index; dpkg-source then
# checks them against the .dsc. apt needs a deb-src line for the suite: run as
# root, this adds one (/etc/apt/sources.list.d/rawrgb-deb-src.sources) when
# there is none; as any other user it says what to add.
#
#   cmake/windows-libs.sh           build if needed, print the folder
#   cmake/windows-libs.sh --key     print the key only
#   cmake/windows-libs.sh --deb-src as root: add the deb-src lines if apt has
#                                   none (then run apt-get update)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain=$here/mingw-i686.cmake
host=i686-w64-mingw32
cc=$host-gcc-posix
sysroot=/usr/$host
jobs=${RAWRGB_WINDOWS_LIBS_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { printf 'windows-libs: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# Adds a deb-src line for each archive and suite apt has deb lines for, when
# it has none at all (an apt-get update is then needed).
add_deb_src() {
  local list=/etc/apt/sources.list.d/rawrgb-deb-src.sources
  [ -z "$(apt-get indextargets 'Created-By: Sources' 2>/dev/null)" ] || return 0
  say "apt has no source packages: adding $list"
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' | sort -u | awk '
    { uri = $1; sub("/$", "", uri); suites[uri] = suites[uri] " " $2 }
    END { for (u in suites) printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n", u, suites[u] }' >"$list.new"
  [ -s "$list.new" ] || { rm -f "$list.new"; die "apt has no deb lines to add deb-src lines for"; }
  mv "$list.new" "$list"
}
have_sources() { local s; s=$(apt-cache showsrc "$1" 2>/dev/null) && [[ $s == *Version:* ]]; }
if [ "${1:-}" = --deb-src ]; then add_deb_src; exit 0; fi

command -v "$cc" >/dev/null || die "no $cc (apt-get install g++-mingw-w64-i686)"
command -v dpkg-source >/dev/null || die "no dpkg-source (apt-get install dpkg-dev)"
command -v cmake >/dev/null || die "no cmake"

# The installed version of a package, or nothing.
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$1" 2>/dev/null | awk '$1 == "ii" { print $2; exit }'; }
# The source package and its version a binary package was built from.
source_of() { dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" 2>/dev/null | head -n 1; }
upstream() { local v=${1#*:}; echo "${v%-*}"; }

[ -f "$sysroot/lib/libz.a" ] && [ -n "$(installed libz-mingw-w64-dev)" ] ||
  die "no static zlib for $host (apt-get install libz-mingw-w64-dev)"
zlib_version=$(installed libz-mingw-w64-dev)

# What is built: the source package behind each Linux -dev package.
libs=(libdeflate-dev libpng-dev libtiff-dev libnetpbm-dev libcfitsio-dev)
declare -A src want
for dev in "${libs[@]}"; do
  read -r s v < <(source_of "$dev") || true
  [ -n "${v:-}" ] || die "$dev is not installed: its version is the one built (apt-get install $dev)"
  src[$dev]=$s want[$dev]=$v
done

# The toolchain: the compiler, the mingw-w64 runtime, and this script and the
# toolchain file themselves (but their comments), so that a change to how
# they build rebuilds.
gcc_version=$(installed g++-mingw-w64-i686-posix)
[ -n "$gcc_version" ] || gcc_version=$("$cc" -dumpfullversion)
runtime_version=$(installed mingw-w64-i686-dev)
recipe=$(cat "$0" "$toolchain" | grep -v '^[[:space:]]*#' | sha256sum | cut -c1-12)
sanitize() { echo "$1" | tr ':~' '__'; }
key="zlib-$(sanitize "$zlib_version")"
for dev in "${libs[@]}"; do key+="_${src[$dev]}-$(sanitize "${want[$dev]}")"; done
key+="_gcc-$gcc_version-mingw-$(sanitize "${runtime_version:-unknown}")-$recipe"
if [ "${1:-}" = --key ]; then echo "$key"; exit 0; fi

base=${RAWRGB_WINDOWS_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/rawrgb/windows-i686}
prefix=$base/$key
# Found: marked as used, for the pruning below.
if [ -f "$prefix/versions.txt" ]; then touch "$prefix/versions.txt" 2>/dev/null || true; echo "$prefix"; exit 0; fi

mkdir -p "$base"
# One build at a time: a second configure waits for the first's and uses it.
exec 9>"$base/.lock"
if ! flock -n 9; then
  say "waiting for another build of the libraries into $base"
  flock 9
fi
if [ -f "$prefix/versions.txt" ]; then echo "$prefix"; exit 0; fi

say "building the Windows libraries once, into $prefix"
started=$(date +%s)
work=$(mktemp -d "$base/build.XXXXXX")
# Kept when a build fails, for its logs.
trap 'status=$?; if [ $status = 0 ]; then rm -rf "$work"; else say "the logs are in $work"; fi' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib" "$work/src"

if ! have_sources "${src[libpng-dev]}"; then
  [ "$(id -u)" = 0 ] && add_deb_src && apt-get update -qq >&2
  have_sources "${src[libpng-dev]}" ||
    die "apt has no source packages: add a deb-src line for your suite (as for deb, with Types: deb-src) and run apt-get update"
fi

# Fetches and unpacks a source package of the version given; where the
# archive no longer serves that exact revision (a security archive that keeps
# binaries only, say), the newest it serves of the same upstream version,
# unless RAWRGB_WINDOWS_LIBS_EXACT=1. Prints the version unpacked.
fetch() {
  local pkg=$1 version=$2 dir=$3 candidates v
  candidates=$(apt-cache showsrc "$pkg" | awk '/^Version:/ { print $2 }' | sort -u |
    while read -r v; do [ "$(upstream "$v")" = "$(upstream "$version")" ] && [ "$v" != "$version" ] && echo "$v"; done |
    sort -r -V)
  [ "${RAWRGB_WINDOWS_LIBS_EXACT:-0}" = 1 ] && candidates=
  for v in "$version" $candidates; do
    rm -rf "$dir" && mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>"$dir.log"); then
      [ "$v" = "$version" ] || say "$pkg $version: its sources are not served; building $v, the same upstream version"
      (cd "$dir" && dpkg-source -q -x ./*.dsc tree >/dev/null 2>>"$dir.log") ||
        { cat "$dir.log" >&2; die "$pkg $v: dpkg-source refused it"; }
      echo "$v"
      return 0
    fi
  done
  cat "$dir.log" >&2
  die "$pkg $version: the archive serves no sources of it$( [ -z "$candidates" ] || echo " nor of" $candidates)"
}

# cmake for the cross compiler, static, into the stage.
cross_cmake() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_FIND_ROOT_PATH="$stage;$sysroot" -DBUILD_SHARED_LIBS=OFF \
    -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a" "$@" >"$build.log" 2>&1 &&
    cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; die "$source: the build failed"; }
}

declare -A got dir=([libdeflate-dev]=libdeflate [libpng-dev]=libpng [libtiff-dev]=tiff [libnetpbm-dev]=netpbm
  [libcfitsio-dev]=cfitsio)
{
  echo "# The static i686-w64-mingw32 libraries of rawrgb-export.exe, built by cmake/windows-libs.sh"
  echo "toolchain $cc $gcc_version, mingw-w64-i686-dev ${runtime_version:-unknown}"
  echo "zlib libz-mingw-w64-dev $zlib_version (Debian's binary package, as it is)"
} >"$work/versions.txt"

# libdeflate: its own makefile, the static library only.
got[libdeflate-dev]=$(fetch "${src[libdeflate-dev]}" "${want[libdeflate-dev]}" "$work/src/libdeflate")
tree=$work/src/libdeflate/tree
make -C "$tree" -j "$jobs" CC="$cc" AR="$host-ar" CFLAGS=-O2 libdeflatestatic.lib >"$work/libdeflate.log" 2>&1 ||
  { tail -n 40 "$work/libdeflate.log" >&2; die "libdeflate: the build failed"; }
cp "$tree/libdeflatestatic.lib" "$stage/lib/libdeflate.a"
cp "$tree/libdeflate.h" "$stage/include/"

# libpng: static, its library alone.
got[libpng-dev]=$(fetch "${src[libpng-dev]}" "${want[libpng-dev]}" "$work/src/libpng")
cross_cmake "$work/src/libpng/tree" "$work/libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF \
  -DPNG_TESTS=OFF

# libtiff: static, with Deflate (zlib and libdeflate, as Debian's) and
# without the codecs the export tool never writes.
got[libtiff-dev]=$(fetch "${src[libtiff-dev]}" "${want[libtiff-dev]}" "$work/src/tiff")
cross_cmake "$work/src/tiff/tree" "$work/tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dcxx=OFF -Dzlib=ON -Dlibdeflate=ON -DDeflate_INCLUDE_DIR="$stage/include" -DDeflate_LIBRARY="$stage/lib/libdeflate.a" \
  -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF
grep -q '^#define LIBDEFLATE_SUPPORT 1' "$stage/include/tiffconf.h" || die "libtiff was configured without libdeflate"

# libnetpbm: netpbm's own makefiles, told of the cross compiler (and of the
# build machine's, for the programs that write its configuration headers),
# its library alone; the headers libnetpbm-dev installs.
got[libnetpbm-dev]=$(fetch "${src[libnetpbm-dev]}" "${want[libnetpbm-dev]}" "$work/src/netpbm")
tree=$work/src/netpbm/tree
{
  cat "$tree/config.mk.in"
  cat <<EOF
CC = $cc
LD = \$(CC)
CFLAGS_CONFIG = -O2
CC_FOR_BUILD = cc
LD_FOR_BUILD = cc
CFLAGS_FOR_BUILD =
LDFLAGS_FOR_BUILD =
AR = $host-ar
RANLIB = $host-ranlib
WINDRES = $host-windres
EXE = .exe
NETPBMLIBTYPE = unixstatic
NETPBMLIBSUFFIX = a
STATICLIB_TOO = N
DONT_HAVE_PROCESS_MGMT = Y
OMIT_NETWORK = Y
EOF
} >"$tree/config.mk"
# Serially: several rules at once would each make its generated headers.
make -C "$tree/lib" libnetpbm.a SRCDIR="$tree" BUILDDIR="$tree" >"$work/netpbm.log" 2>&1 ||
  { tail -n 40 "$work/netpbm.log" >&2; die "netpbm: the build failed"; }
cp "$tree/lib/libnetpbm.a" "$stage/lib/"
mkdir -p "$stage/include/netpbm"
for h in colorname mallocvar pam pamdraw pammap pbm pbmfont pbmfontdata pgm pm pm_config pm_gamma pm_system pnm ppm \
  ppmcmap ppmdfont ppmdraw runlength shhopt; do
  for d in "$tree/lib" "$tree/lib/util" "$tree"; do
    if [ -f "$d/$h.h" ]; then cp "$d/$h.h" "$stage/include/netpbm/"; break; fi
  done
  [ -f "$stage/include/netpbm/$h.h" ] || die "netpbm: no $h.h"
done

# cfitsio: static, reentrant (the batch form writes several files at once,
# on threads of the mingw-w64 toolchain's POSIX threads), with zlib, its
# library alone: no curl, bzip2, tests or utilities, and none of its Fortran
# wrappers (whose macros take a Windows compiler for Visual C++ and fail).
got[libcfitsio-dev]=$(fetch "${src[libcfitsio-dev]}" "${want[libcfitsio-dev]}" "$work/src/cfitsio")
sed -i '/^ *f77_wrap1\.c f77_wrap2\.c f77_wrap3\.c f77_wrap4\.c$/d' "$work/src/cfitsio/tree/CMakeLists.txt"
! grep -q f77_wrap "$work/src/cfitsio/tree/CMakeLists.txt" || die "cfitsio: its Fortran wrappers are still in its build"
cross_cmake "$work/src/cfitsio/tree" "$work/cfitsio" -DUSE_PTHREADS=ON -DUSE_CURL=OFF -DUSE_BZIP2=OFF \
  -DUSE_SSE2=OFF -DUSE_SSSE3=OFF -DTESTS=OFF -DUTILS=OFF
[ -f "$stage/lib/libcfitsio.a" ] && [ -f "$stage/include/fitsio.h" ] || die "cfitsio: no static library or header"

for dev in "${libs[@]}"; do
  line="${src[$dev]} ${got[$dev]}"
  [ "${got[$dev]}" = "${want[$dev]}" ] || line+=" (the Linux build's $dev is of ${want[$dev]}, whose sources are not served)"
  echo "$line" >>"$work/versions.txt"
  (cd "$work/src/${dir[$dev]}" && sha256sum -- *.dsc) >>"$work/versions.txt"
done
took=$(($(date +%s) - started))
echo "built in ${took}s with $jobs jobs" >>"$work/versions.txt"
cp "$work/versions.txt" "$stage/"
rm -rf "$prefix"
mv "$stage" "$prefix"
# Builds of other versions or toolchains unused for 90 days go.
find "$base" -mindepth 2 -maxdepth 2 -name versions.txt -mtime +90 -printf '%h\n' 2>/dev/null | while read -r old; do
  say "removing $old, unused for 90 days"
  rm -rf "$old"
done
say "built in ${took}s: $prefix"
echo "$prefix"
