/* Converts IN.raw into OUT.rgb in memory with librawrgb. */
#include <rawrgb/rawrgb.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads the readout into a static buffer, converts it in one call and writes the image, exiting 0
   only if the status stays 0. */
int main(int argc, char **argv) {
    /* The spare byte exposes an overlong file: length then exceeds RAWRGB_PACKED_BYTES and the
       conversion returns -6. */
    static unsigned char packed[RAWRGB_PACKED_BYTES + 1];
    FILE *in = argc == 3 ? fopen(argv[1], "rb") : NULL, *out;
    size_t length = in ? fread(packed, 1, sizeof packed, in) : 0;
    unsigned short *image = malloc(RAWRGB_IMAGE_BYTES);
    struct rawrgb_report report = {0, 0, 0};
    int status = image ? rawrgb_convert(packed, length, image, &report) : -5;
    if (status == 0 && (!(out = fopen(argv[2], "wb")) || fwrite(image, RAWRGB_IMAGE_BYTES, 1, out) != 1 || fclose(out))) status = -8;
    printf("status %d: %lu R, %lu G, %lu B repaired\n", status, report.red, report.green, report.blue);
    return status == 0 ? 0 : 1;
}
