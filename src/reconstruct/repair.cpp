#include "reconstruct/repair.h"

namespace rawrgb {

// Not built yet: the frame is left as placed and no report is printed.
void RepairDeadSamples(RgbFrame&) {}

}  // namespace rawrgb
