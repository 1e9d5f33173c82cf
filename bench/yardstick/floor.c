/* floor IN OUT: the floor of any converter with this output. Reads the whole
 * input, brings a 49,838,976-byte frame into existence in fresh memory held in
 * transparent huge pages (page faults taken 2 MiB at a time, where the kernel
 * allows it), fills it and writes it to a new OUT: the reading, the writing and
 * the first touch that every converter of this input into this output pays,
 * with no work done. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int in = open(argv[1], O_RDONLY);
    struct stat s;
    if (in < 0 || fstat(in, &s) != 0) return 3;
    unsigned char* input = malloc(s.st_size);
    if (!input || read(in, input, s.st_size) != s.st_size) return 4;
    close(in);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 5;
    const size_t frame = 49838976, huge = (size_t)2 << 20, room = (frame + huge - 1) & ~(huge - 1);
    unsigned char* image = aligned_alloc(huge, room);
    if (!image) return 6;
    madvise(image, room, MADV_HUGEPAGE);
    memset(image, input[0], frame);
    free(input);
    if (write(out, image, frame) != (ssize_t)frame || close(out) != 0) return 7;
    free(image);
    return 0;
}
