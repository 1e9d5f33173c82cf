#!/usr/bin/env bash
# rawrgb-export, read back by tools nobody here wrote: every format must hold
# the converter's image (or the readout's mosaic), value for value.
#   ImageMagick: TIFF, PNG, PPM, PAM      tifffile, libvips: TIFF   NumPy: .npy
#   dcraw -D -4, raw-identify, exiftool: DNG
# And its refusals and failures: one line, status 1, no partial file, the
# input never written.
#
# The checks come in sections, the functions section_NAME below, each run
# alone in a folder of its own, so that the sections run at once and each
# fails by itself: tests/CMakeLists.txt makes one test, export.NAME, of each
# function it finds here.
#
# usage: export.sh BUILD_DIR SOURCE_DIR CONVERT IDENTIFY SECTION
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: export.sh BUILD_DIR SOURCE_DIR CONVERT IDENTIFY SECTION" >&2; exit 2; }
build=$1 source=$2 convert=$3 identify=$4 section=$5
export=$build/rawrgb-export rawrgb=$build/rawrgb chart=$build/rawrgb-chart
python=/usr/bin/python3 check="/usr/bin/python3 $source/tests/export_check.py"

fail() { echo "FAIL: $*" >&2; exit 1; }
# ImageMagick's reading of a picture, as raw 16-bit little-endian RGB.
im_rgb() { "$convert" "$1" -depth 16 -endian LSB "rgb:$2"; }

# The chart's readout and the converter's image of it, which every section
# starts from.
inputs() {
  "$chart" chart.raw
  "$rawrgb" chart.raw chart.rgb >/dev/null
}
# The same image cropped, as ImageMagick cuts it from the converter's file.
cropped_reference() {
  "$convert" -size 3344x2484 -depth 16 -endian LSB rgb:chart.rgb -crop 3342x2482+1+1 +repage -depth 16 -endian LSB rgb:chart-crop.rgb
}

# Every EXT, from the converter's output and from the readout, whole and
# cropped, as ImageMagick reads it.
read_back() {
  local ext in info
  for ext in "$@"; do
    for in in chart.rgb chart.raw; do
      "$export" "$in" "out.$ext"
      info=$("$identify" -format '%w %h %z' "out.$ext")
      [ "$info" = "3344 2484 16" ] || fail "$in -> .$ext: identify says '$info'"
      im_rgb "out.$ext" back.rgb
      cmp -s back.rgb chart.rgb || fail "$in -> .$ext: ImageMagick reads other values"
      "$export" --crop "$in" "crop.$ext"
      im_rgb "crop.$ext" back.rgb
      cmp -s back.rgb chart-crop.rgb || fail "$in -> .$ext --crop: not the image less its border ring"
    done
  done
}

section_formats_tiff() {
  echo "--- TIFF, as ImageMagick, tifffile and libvips read it; each a valid baseline TIFF"
  cropped_reference
  read_back tif tiff
  local tiff validation
  for tiff in out.tif crop.tif; do
    validation=$(exiftool -validate -warning -a "$tiff")
    [ "$validation" = "Validate                        : OK" ] || fail "$tiff: exiftool -validate: $validation"
  done
  $check tiff out.tif chart.rgb full
  vips rawsave out.tif vips.rgb
  cmp -s vips.rgb chart.rgb || fail "libvips reads other values from the TIFF"
}

section_formats_png() {
  echo "--- PNG, as ImageMagick reads it"
  cropped_reference
  read_back png
}

section_png_levels() {
  echo "--- PNG levels"
  local level
  for level in =0 =9; do
    "$export" "--compress$level" chart.rgb level.png
    im_rgb level.png back.rgb
    cmp -s back.rgb chart.rgb || fail "PNG --compress$level: ImageMagick reads other values"
  done
}

section_formats_netpbm() {
  echo "--- PPM and PAM, as ImageMagick reads them"
  cropped_reference
  read_back ppm pam
  head -c 2 out.ppm | grep -q P6 || fail "a .ppm is not P6"
  head -c 2 out.pam | grep -q P7 || fail "a .pam is not P7"
  "$identify" -format '%m %r\n' out.pam | grep -q 'PAM' || fail "a .pam is not PAM"
}

# A deflated TIFF at --compressLEVEL, of IN whose image is IMAGE, through
# tifffile, libvips and ImageMagick.
deflated() {
  local level=$1 in=$2 image=$3
  # shellcheck disable=SC2086
  "$export" --compress$level "$in" deflate.tif
  $check tiff deflate.tif "$image" full
  vips rawsave deflate.tif vips.rgb
  cmp -s vips.rgb "$image" || fail "--compress$level: libvips reads other values"
  im_rgb deflate.tif back.rgb
  cmp -s back.rgb "$image" || fail "--compress$level: ImageMagick reads other values"
  [ "$(stat -c %s deflate.tif)" -lt 40000000 ] || fail "--compress$level did not compress"
}

section_tiff_deflate() {
  echo "--- deflated TIFF at the default level, and a level given either way"
  local level
  for level in "" =1 " 3"; do deflated "$level" chart.raw chart.rgb; done
  "$export" --crop --compress chart.rgb crop.tif
  $check tiff crop.tif chart.rgb crop
}

section_tiff_deflate_levels() {
  echo "--- deflated TIFF at a middle level and at the highest"
  deflated =6 chart.raw chart.rgb
  # Level 12 on the chart takes libdeflate twenty seconds; on noise, whose
  # image is as large, it takes two, and shows the same: the level taken,
  # a TIFF that every reader reads exactly, smaller than a plain one.
  "$chart" --noise noise.raw
  "$rawrgb" noise.raw noise.rgb >/dev/null
  deflated =12 noise.raw noise.rgb
}

section_npy() {
  echo "--- NumPy"
  local in
  for in in chart.rgb chart.raw; do
    "$export" "$in" out.npy
    $check npy out.npy chart.rgb full
    "$export" --crop "$in" crop.npy
    $check npy crop.npy chart.rgb crop
  done
}

section_dng() {
  echo "--- DNG: the mosaic, through a general raw decoder"
  "$export" chart.raw repaired.dng
  "$export" --unrepaired chart.raw unrepaired.dng
  local kind info validation tags
  for kind in repaired unrepaired; do
    dcraw -D -4 -c "$kind.dng" >"$kind.pgm"
    $check mosaic "$kind.pgm" chart.rgb chart.raw "$kind"
    info=$(raw-identify -v "$kind.dng")
    grep -q '^Filter pattern: RGGB' <<<"$info" || fail "$kind.dng: raw-identify sees no RGGB pattern: $info"
    grep -q '^Raw size: *3344 x 2484' <<<"$info" || grep -q '^Full size: *3344 x 2484' <<<"$info" ||
      fail "$kind.dng: raw-identify sees another size: $info"
    validation=$(exiftool -validate -warning -a "$kind.dng")
    [ "$validation" = "Validate                        : OK" ] || fail "$kind.dng: exiftool -validate: $validation"
  done
  # The tags a user sets, as exiftool reads them.
  "$export" --color-matrix 0.5,0,0,0,1,0,0,0,2 --as-shot-neutral 0.5,1,0.75 chart.raw tagged.dng
  tags=$(exiftool -s -s -s -ColorMatrix1 -AsShotNeutral -CFAPattern2 -WhiteLevel -BlackLevel tagged.dng)
  [ "$tags" = "$(printf '0.5 0 0 0 1 0 0 0 2\n0.5 1 0.75\n0 1 1 2\n65472\n0')" ] || fail "DNG tags read back as: $tags"
  # And those the tool sets itself, as numbers: the illuminant is D65 (21).
  tags=$(exiftool -n -s -s -s -DNGVersion -CFARepeatPatternDim -CalibrationIlluminant1 repaired.dng)
  [ "$tags" = "$(printf '1 4 0 0\n2 2\n21')" ] || fail "DNG's own tags read back as: $tags"
  # For a DNG the gains set the neutral, and the mosaic stays as the sensor read it.
  "$export" --white-balance 2,1,0.5 chart.raw balanced.dng
  [ "$(exiftool -s -s -s -AsShotNeutral balanced.dng)" = "0.5 1 2" ] || fail "DNG white balance: AsShotNeutral"
  dcraw -D -4 -c balanced.dng >balanced.pgm
  cmp -s repaired.pgm balanced.pgm || fail "white balance changed a DNG's mosaic"
}

section_methods() {
  echo "--- the finer pictures: bilinear is the converter's; half size and the methods as the library makes them"
  "$export" --demosaic bilinear chart.raw bilinear.npy
  $check npy bilinear.npy chart.rgb full
  "$export" --half chart.raw half.tif
  [ "$("$identify" -format '%w %h %z' half.tif)" = "1672 1242 16" ] || fail "half size: identify says otherwise"
  "$export" --half chart.raw half.npy
  "$export" --demosaic directional --crop chart.raw directional.png
  [ "$("$identify" -format '%w %h %z' directional.png)" = "3342 2482 16" ] || fail "directional, cropped: wrong size"
  "$export" --demosaic directional chart.raw directional.npy
  "$export" --white-balance 2,1,0.5 chart.raw gained.npy
  # Against the library through the Python module, where this build has it
  # (the sanitizer build has none).
  if PYTHONPATH=$build/python $python -c 'import rawrgb' 2>/dev/null; then
    PYTHONPATH=$build/python $python - <<'PY' || fail "the export tool's finer pictures differ from the library's"
import numpy, rawrgb
data = open("chart.raw", "rb").read()
for name, options in [("half.npy", dict(half=True)), ("directional.npy", dict(demosaic="directional")),
                      ("gained.npy", dict(white_balance=(2, 1, 0.5)))]:
    assert (numpy.load(name) == rawrgb.convert(data, **options)[0]).all(), name
PY
  else
    echo "(no Python module in this build: the finer pictures are compared with the library's in the others)"
  fi
}

section_streams() {
  echo "--- standard output: a pipe and a file give the same bytes as a path"
  local format feed
  for format in tiff png ppm pam npy dng; do
    "$export" --format "$format" chart.raw "named.$format"
    "$export" --format "$format" chart.raw - | cat >piped.out
    cmp -s "named.$format" piped.out || fail "--format $format to a pipe: other bytes"
    "$export" --format "$format" chart.raw - >redirected.out
    cmp -s "named.$format" redirected.out || fail "--format $format to a redirected file: other bytes"
    rm -f appended.out
    "$export" --format "$format" chart.raw - >>appended.out
    cmp -s "named.$format" appended.out || fail "--format $format appended to a new file: other bytes"
  done

  echo "--- standard input, or a pipe as input: its length is told by reading"
  cat chart.raw | "$export" - piped-in.npy
  $check npy piped-in.npy chart.rgb full
  cat chart.rgb | "$export" /dev/stdin piped-in.tif
  cmp -s piped-in.tif named.tiff || fail "an image from a pipe: another TIFF"
  for feed in "head -c 20000000 chart.rgb" "cat chart.rgb chart.raw" "head -c 10383119 chart.raw"; do
    if $feed | "$export" - bad.tif 2>err.txt; then fail "$feed | rawrgb-export succeeded"; fi
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$feed | rawrgb-export: not one line: $(cat err.txt)"
    [ ! -e bad.tif ] || fail "$feed | rawrgb-export left a file"
  done
}

section_preview() {
  echo "--- the preview and the detail"
  "$export" --preview --shrink 4 chart.rgb preview.png
  [ "$("$identify" -format '%w %h %z' preview.png)" = "836 621 8" ] || fail "preview size or depth"
  "$convert" preview.png -depth 8 rgb:preview.rgb8
  $check preview preview.rgb8 chart.rgb 4 2.2
  # The same 8-bit preview in the other formats.
  local ext
  for ext in tiff ppm pam; do
    "$export" --preview --shrink 4 chart.rgb "preview.$ext"
    "$convert" "preview.$ext" -depth 8 rgb:other.rgb8
    cmp -s other.rgb8 preview.rgb8 || fail "the 8-bit preview as .$ext differs from the PNG's"
  done
  "$export" --preview --shrink 4 chart.rgb preview.npy
  $python -c "
import numpy, sys
a = numpy.load('preview.npy')
b = numpy.fromfile('preview.rgb8', numpy.uint8).reshape(621, 836, 3)
sys.exit(0 if a.dtype == numpy.uint8 and numpy.array_equal(a, b) else f'8-bit .npy: {a.dtype} {a.shape}')"
  "$export" --preview --gamma 1 chart.rgb - --format ppm | "$convert" - -depth 8 rgb:linear.rgb8
  $check preview linear.rgb8 chart.rgb 1 1
  "$export" --detail 972,1074,96,96 chart.raw detail.png
  [ "$("$identify" -format '%w %h %z' detail.png)" = "784 384 8" ] || fail "detail size or depth"
  "$convert" detail.png -depth 8 rgb:detail.rgb8
  $check detail detail.rgb8 chart.raw 972 1074 96 96 4

  echo "--- rawrgb-png is the PNG path under its old name"
  "$build/rawrgb-png" chart.rgb old-name.out
  [ "$("$identify" -format '%m %z' old-name.out)" = "PNG 16" ] || fail "rawrgb-png wrote no 16-bit PNG"
  [ "$("$build/rawrgb-png" --version)" = "rawrgb-png $("$export" --version | cut -d' ' -f2)" ] || fail "rawrgb-png --version"
}

section_refusals() {
  echo "--- refusals: one line, status 1, nothing written"
  head -c 100 chart.rgb >short.rgb
  mkdir folder
  local args
  while IFS= read -r args; do
    [ -n "$args" ] || continue
    rm -f bad.*
    # shellcheck disable=SC2086
    if "$export" $args 2>err.txt >/dev/null; then fail "rawrgb-export $args succeeded"; fi
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "rawrgb-export $args: not one line: $(cat err.txt)"
    grep -q '^rawrgb-export: ' err.txt || fail "rawrgb-export $args: not our message: $(cat err.txt)"
    [ -z "$(ls bad.* 2>/dev/null)" ] || fail "rawrgb-export $args left $(ls bad.*)"
  done <<'CASES'
short.rgb bad.tif
missing.rgb bad.tif
folder bad.tif
chart.rgb
chart.rgb bad.tif extra
chart.rgb bad.unknown
chart.rgb -
--bogus chart.rgb bad.tif
--format gif chart.rgb bad.tif
chart.rgb bad.dng
--detail 0,0,8,8 chart.rgb bad.png
--detail 3340,0,8,8 chart.raw bad.png
--unrepaired chart.raw bad.tif
--color-matrix 1,0,0 chart.raw bad.dng
--as-shot-neutral 1,0,1 chart.raw bad.dng
--crop chart.raw bad.dng
--compress chart.raw bad.npy
--compress=13 chart.raw bad.tif
--compress 13 chart.raw bad.tif
--compress 6 bad.tif
--compress=10 chart.raw bad.png
--compress=x chart.raw bad.tif
--shrink 0 chart.rgb bad.png
--detail 2147483647,0,10,10 chart.raw bad.png
--detail 1,0,2147483647,10 chart.raw bad.png
--detail 0,0,1e40,8 chart.raw bad.png
--color-matrix nan,0,0,0,1,0,0,0,1 chart.raw bad.dng
--color-matrix 1e40,0,0,0,1,0,0,0,1 chart.raw bad.dng
--as-shot-neutral inf,1,1 chart.raw bad.dng
--gamma 0 --preview chart.rgb bad.png
--gamma 2 chart.rgb bad.png
--zoom 2 chart.rgb bad.png
--demosaic nearest chart.raw bad.npy
--demosaic gradient chart.rgb bad.npy
--half chart.rgb bad.npy
--demosaic gradient --half chart.raw bad.npy
--demosaic gradient chart.raw bad.dng
--half chart.raw bad.dng
--white-balance 1,2 chart.raw bad.npy
--white-balance 256,1,1 chart.raw bad.npy
--white-balance daylight chart.raw bad.npy
--white-balance 2,1,1 --as-shot-neutral 0.5,1,1 chart.raw bad.dng
--white-balance auto --detail 0,0,8,8 chart.raw bad.png
--crop=1 chart.rgb bad.tif
--half=-1 chart.raw bad.tif
--threads 0x10 chart.raw bad.tif
--shrink +2 chart.rgb bad.png
--preview --gamma 0x2 chart.rgb bad.png
-h1 chart.rgb bad.tif
chart.raw folder
chart.raw missing-folder/bad.tif
--mosaic chart.raw bad.tif
--mosaic chart.rgb bad.fits
--mosaic --crop chart.raw bad.fits
--mosaic --demosaic ri chart.raw bad.fits
--mosaic --white-balance auto chart.raw bad.fits
--unrepaired chart.raw bad.fits
--verify chart.raw bad.fits
--compress chart.raw bad.fits
CASES

  echo "--- the input is never written, under any name"
  cp chart.rgb copy.rgb
  ln copy.rgb hard.rgb
  ln -s copy.rgb soft.rgb
  for args in copy.rgb hard.rgb ./copy.rgb soft.rgb "$PWD/copy.rgb" -; do
    args="--format npy copy.rgb $args"
    # shellcheck disable=SC2086
    if "$export" $args 2>err.txt >>copy.rgb; then fail "rawrgb-export $args succeeded"; fi
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "rawrgb-export $args: not one line"
    cmp -s chart.rgb copy.rgb || fail "rawrgb-export $args changed its input"
  done

  "$export" --help | grep -qi '^usage: rawrgb-export' || fail "--help prints no usage"
}

section_failed_writes() {
  echo "--- failed writes: one line, status 1, no partial file, an old file as it was"
  echo "an earlier picture" >old.tif
  local target format
  for target in /dev/full new.tif old.tif; do
    for format in tiff png npy fits; do
      if (ulimit -f 1000; "$export" --format "$format" chart.raw "$target" 2>err.txt); then fail "writing $target succeeded"; fi
      [ "$(wc -l <err.txt)" -eq 1 ] || fail "a failed write to $target: not one line: $(cat err.txt)"
      grep -q '^rawrgb-export: ' err.txt || fail "a failed write to $target: not our message: $(cat err.txt)"
    done
  done
  [ ! -e new.tif ] || fail "a failed write left a partial new.tif"
  [ "$(cat old.tif)" = "an earlier picture" ] || fail "a failed write changed old.tif"
  [ -z "$(ls | grep -E '\.tif\.')" ] || fail "a failed write left a temporary file: $(ls)"
  # A reader that goes away is a failure too.
  if "$export" --format tiff chart.raw - 2>err.txt | head -c 10 >/dev/null; (exit "${PIPESTATUS[0]}"); then
    fail "a closed pipe passed for success"
  fi
  grep -q '^rawrgb-export: ' err.txt || fail "a closed pipe: not our message: $(cat err.txt)"

  echo "--- a terminal as standard output, and a block device as OUT, are refused"
  # script(1) gives the run a pseudo-terminal as its standard output; what the
  # tool wrote there comes back in typescript.
  script -qec "$export --format tiff chart.raw - 2>err.txt" typescript >/dev/null </dev/null &&
    fail "a terminal as standard output was written"
  grep -q '^rawrgb-export: standard output is a terminal' err.txt || fail "a terminal: $(cat err.txt)"
  ! grep -qa 'II\*' typescript || fail "TIFF bytes reached the terminal"
  # A node of a loop device bound to nothing: a tool that took it could only
  # fail to write. Making a node needs root; elsewhere the check can't be made.
  local minor=200
  while [ $minor -lt 250 ] && [ -e /sys/block/loop$minor ]; do minor=$((minor + 1)); done
  if mknod disk b 7 $minor 2>/dev/null; then
    if "$export" chart.raw disk --format tiff 2>err.txt; then fail "a block device was taken as OUT"; fi
    grep -q 'is a block device' err.txt || fail "a block device: $(cat err.txt)"
    [ -z "$(ls | grep -E '^disk.')" ] || fail "a block device left a temporary file: $(ls)"
    rm disk
  else
    echo "(not root: no device node to try)"
  fi

  echo "--- a terminal by any name, and a FIFO that nobody reads, are refused at once"
  local name status
  for name in /dev/stdout /dev/tty; do
    script -qec "$export --format tiff chart.raw $name 2>err.txt" typescript >/dev/null </dev/null &&
      fail "a terminal as $name was written"
    grep -q 'is a terminal' err.txt || fail "a terminal as $name: $(cat err.txt)"
    ! grep -qa 'II\*' typescript || fail "TIFF bytes reached the terminal through $name"
  done
  mkfifo unread.fifo
  status=0
  timeout 60 "$export" --format tiff chart.raw unread.fifo 2>err.txt || status=$?
  [ $status -eq 1 ] || fail "a FIFO that nobody reads: status $status"
  grep -q 'nobody reads' err.txt || fail "a FIFO that nobody reads: $(cat err.txt)"

  echo "--- a write-protected file is refused as the converter refuses it; root aside"
  # Run as nobody where this is root, for whom no file is write-protected.
  local shared as_user=
  shared=$(mktemp -d)
  chmod 777 "$shared"
  cp chart.rgb "$shared/in.rgb"
  chmod 644 "$shared/in.rgb"
  echo "protected" >"$shared/protected.npy"
  chmod 444 "$shared/protected.npy"
  [ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
  if $as_user test -x "$export"; then
    if $as_user "$export" "$shared/in.rgb" "$shared/protected.npy" 2>err.txt; then fail "a write-protected file was replaced"; fi
    grep -q 'Permission denied' err.txt || fail "a write-protected file: $(cat err.txt)"
    [ "$(cat "$shared/protected.npy")" = protected ] || fail "a write-protected file was changed"
    [ "$(ls "$shared")" = "$(printf 'in.rgb\nprotected.npy')" ] || fail "a refused run left $(ls "$shared")"
  else
    echo "(nobody can't run $export here: no write-protection check)"
  fi
  rm -rf "$shared"
}

section_signals() {
  # An interrupted run leaves no temporary file, and ends as the signal ends
  # it, for every signal that ends a process. (PNG at level 9 from noise takes
  # seconds; the signal may come before the file is begun, which must leave
  # nothing too. SIGINT is left out: a script's background job ignores it, and
  # so does the tool then.)
  echo "--- an interrupted run leaves nothing, and ends by its signal"
  "$chart" --noise noise.raw
  local signal status
  for signal in TERM HUP USR1 XCPU ALRM; do
    "$export" --compress=9 noise.raw interrupted.png 2>err.txt &
    sleep 0.3
    kill -$signal $!
    status=0
    wait $! || status=$?
    [ $status -gt 128 ] || fail "SIG$signal: the run ended with $status"
    [ -z "$(ls | grep interrupted)" ] || fail "SIG$signal left $(ls | grep interrupted)"
  done
}

section_files() {
  echo "--- a new file has the usual permissions, a replaced one keeps its own; a link stays a link"
  # Neither is the temporary's own mode (600).
  (umask 022 && "$export" chart.rgb kept.npy)
  [ "$(stat -c %a kept.npy)" = 644 ] || fail "a new file's mode under umask 022 is $(stat -c %a kept.npy)"
  chmod 640 kept.npy
  ln -s kept.npy link.npy
  "$export" --crop chart.rgb link.npy
  [ -L link.npy ] || fail "the link was replaced by a file"
  [ "$(stat -c %a kept.npy)" = 640 ] || fail "the replaced file's mode is $(stat -c %a kept.npy)"
  $check npy kept.npy chart.rgb crop

  echo "--- a link whose target does not exist yet: the target is made, the link stays"
  ln -s made-by-link.npy dangling.npy
  "$export" chart.rgb dangling.npy
  [ -L dangling.npy ] || fail "the dangling link was replaced by a file"
  $check npy made-by-link.npy chart.rgb full

  echo "--- names at the system's limits: a 250-byte name, a 4090-byte path"
  local long deep
  long=$(printf 'n%.0s' $(seq 246)).npy
  "$export" chart.rgb "$long"
  $check npy "$long" chart.rgb full
  rm "$long"
  deep=$PWD
  while [ $((${#deep} + 251)) -lt 4080 ]; do deep=$deep/$(printf 'd%.0s' $(seq 250)); done
  mkdir -p "$deep"
  deep=$deep/$(printf 'f%.0s' $(seq $((4090 - ${#deep} - 5)))).npy
  [ ${#deep} -eq 4090 ] || fail "the deep path is ${#deep} bytes, not 4090"
  "$export" --crop chart.rgb "$deep"
  "$export" chart.rgb "$deep"
  $check npy "$deep" chart.rgb full
  rm -r "$PWD/$(printf 'd%.0s' $(seq 250))"
}

section_memory() {
  echo "--- out of memory at any point: one line, status 1, no file left"
  # (Not under the sanitizers, whose shadow memory needs more address space
  # than any limit here.)
  [ -z "${RAWRGB_SANITIZED:-}" ] || echo "(a sanitizer build: no address-space limits)"
  local kib status least=12288
  # From the least address space in which the tool starts at all, its
  # libraries loaded (Debian's cfitsio brings libcurl and GnuTLS, whose
  # start needs some 30 MiB and aborts in less), on over 28 MiB: every
  # limit in which it runs, up to one in which the conversion succeeds.
  if [ -z "${RAWRGB_SANITIZED:-}" ]; then
    while ! (ulimit -v $least; "$export" --version >/dev/null 2>&1); do
      least=$((least + 512))
      [ $least -le 131072 ] || fail "rawrgb-export does not start in 128 MiB of address space"
    done
  fi
  for kib in $([ -n "${RAWRGB_SANITIZED:-}" ] || seq $((least + 512)) 512 $((least + 28672))); do
    rm -f limited.tif*
    status=0
    (ulimit -v $kib; "$export" chart.raw limited.tif 2>err.txt) || status=$?
    [ $status -eq 0 ] && continue
    [ $status -eq 1 ] || fail "$kib KiB of address space: status $status"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$kib KiB of address space: not one line: $(cat err.txt)"
    [ -z "$(ls | grep limited)" ] || fail "$kib KiB of address space left $(ls | grep limited)"
  done
}

declare -F "section_$section" >/dev/null ||
  { echo "export.sh: no section $section: $(declare -F | sed -n 's/^declare -f section_//p' | xargs)" >&2; exit 2; }
for tool in dcraw raw-identify exiftool vips; do
  command -v $tool >/dev/null ||
    { echo "FAIL: $tool is missing: apt-get install dcraw libraw-bin libimage-exiftool-perl libvips-tools" >&2; exit 1; }
done
$python -c 'import numpy, tifffile' || { echo "FAIL: apt-get install python3-numpy python3-tifffile" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
inputs
"section_$section"
echo "export $section: read back exactly (ImageMagick, tifffile, libvips, NumPy, dcraw, raw-identify, exiftool), refusals and failures as they must be"
