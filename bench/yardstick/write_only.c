/* write_only OUT: writes 49,838,976 bytes of a buffer that is already in
 * memory to a new OUT, its room set aside first, 1 MiB at a time: what writing
 * the converter's output costs with no input read and no work done, the limit
 * of a run that writes this output through the page cache. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { kImage = 49838976, kChunk = 1 << 20 };
static unsigned char chunk[kChunk];

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    memset(chunk, 0x5a, sizeof chunk);
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 3;
    fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kImage);
    for (long done = 0; done < kImage;) {
        long n = kImage - done < kChunk ? kImage - done : kChunk;
        ssize_t w = write(fd, chunk, n);
        if (w <= 0) return 4;
        done += w;
    }
    return close(fd) == 0 ? 0 : 5;
}
