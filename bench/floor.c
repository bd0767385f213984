/* The user-space floor of a compile: what any design pays that copies the
 * source into its own memory twice and writes the output once.
 *
 *   floor SRC OUT SIZE
 *
 * Reads SRC twice from its start in 256 KiB blocks with read(2), finding every
 * line end with memchr (one call per line, as a line reader must), then
 * creates OUT and writes SIZE bytes to it in 256 KiB writes. Prints nothing;
 * exits 1 on a failed call. bench/run builds it with the C compiler. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 256 * 1024 };

static char block[block_size];

static void fail(const char *what) {
    perror(what);
    exit(1);
}

/* One pass over the source: returns the line ends found, so that the
 * compiler cannot drop the scan. */
static unsigned long read_pass(int fd) {
    unsigned long lines = 0;
    if (lseek(fd, 0, SEEK_SET) < 0) fail("lseek");
    for (;;) {
        ssize_t r = read(fd, block, block_size);
        if (r < 0) fail("read");
        if (r == 0) return lines;
        const char *p = block, *end = block + r;
        while (p < end) {
            const char *lf = memchr(p, '\n', (size_t)(end - p));
            if (!lf) break; /* a line that goes on in the next block */
            ++lines;
            p = lf + 1;
        }
    }
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: floor SRC OUT SIZE\n", stderr);
        return 2;
    }
    unsigned long long size = strtoull(argv[3], NULL, 10);
    int in = open(argv[1], O_RDONLY);
    if (in < 0) fail(argv[1]);
    unsigned long lines = read_pass(in);
    lines += read_pass(in);
    close(in);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) fail(argv[2]);
    memset(block, (int)(lines & 0x7F), block_size);
    while (size > 0) {
        size_t n = size < block_size ? (size_t)size : block_size;
        if (write(out, block, n) != (ssize_t)n) fail("write");
        size -= n;
    }
    if (close(out) < 0) fail("close");
    return 0;
}
