// rawrgb IN OUT: converts one packed raw readout into a 16-bit RGB image.
#include "driver/convert.h"

int main(int argc, char** argv) { return rawrgb::Convert(argc, argv); }
