#include "reconstruct/mosaic.h"

#include <cstdint>

namespace rawrgb {

void MirrorMargins(MosaicRow& row) {
    std::uint16_t* even = row.at(0);
    std::uint16_t* odd = row.at(1);
    // Column -2j is column 2j, -2j + 1 is 2j - 1; column 3343 + k is 3343 - k.
    for (int j = 1; j <= kHalfMargin; ++j) {
        even[-j] = even[j];
        odd[-j] = odd[j - 1];
        even[kPairs - 1 + j] = even[kPairs - j];
        odd[kPairs - 1 + j] = odd[kPairs - 1 - j];
    }
}

}  // namespace rawrgb
