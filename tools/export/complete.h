// Whether a file is a complete output of rawrgb-export, judged from the
// file itself: what a rerun of the batch form trusts as done.
//
// A file is complete when its format's own structure says it holds the
// whole picture and the file is as long as that structure requires:
//   rgb   exactly width x height x channels x depth / 8 bytes;
//   tiff  a classic little-endian TIFF whose first directory is within the
//   dng   file, names the expected shape, and whose every strip (offset plus
//         byte count) lies within the file;
//   png   the signature, an IHDR of the expected shape, and from there a
//         chain of chunks, each length leading to the next chunk's head,
//         through one run of IDATs to the IEND chunk as the file's last
//         12 bytes;
//   npy   the magic, a header giving '<u2' (or '|u1'), C order and the
//         expected shape, and exactly the header plus the data's length;
//   ppm   a P6/P5 (ppm) or P7 (pam) header of the expected shape and
//   pam   maxval, and exactly the header plus the data's length;
//   fits  a primary header whose cards parse up to END, naming the expected
//         shape (BITPIX, NAXISn, BZERO 32768 for 16 bits), exactly the
//         header plus the data padded to 2880-byte blocks, and a CHECKSUM
//         that holds over the header with the DATASUM it names; with
//         `verify`, also a DATASUM that matches the data, read whole.
// Anything that can't be opened or read is not complete. This is no
// checksum (but a FITS's with `verify`): a sample changed within the data,
// or a PNG chunk's CRC, is not looked at. Reads only the file's head, its
// directory or a PNG's 8-byte chunk heads (one for each 8 KiB of data, as
// libpng writes them), and its tail, never the picture (but a FITS's data
// with `verify`). Prints nothing.
#pragma once

#include <string>

#include "format.h"
#include "writer.h"

namespace rawrgb::exporter {

bool IsComplete(const std::string& path, Format format, const Shape& shape, bool verify = false);

}  // namespace rawrgb::exporter
