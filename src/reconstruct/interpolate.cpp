#include "reconstruct/interpolate.h"

namespace rawrgb {

// Not built yet: the other channels are left as they are.
void InterpolateMissingChannels(RgbFrame&) {}

}  // namespace rawrgb
