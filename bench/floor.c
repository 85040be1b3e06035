/* quelt-floor: the least that a quiet run must do on the file system, as the
 * floor that the benchmark compares the run with. It reads every input file in
 * 1 MiB blocks, then writes two new files of the given sizes in 1 MiB blocks,
 * each beside its bulletin, and renames each over its bulletin:
 *
 *   quelt-floor BULLETIN_A BYTES_A BULLETIN_B BYTES_B [INPUT...]
 *
 * The bytes written are those last read (zeros where nothing was read): what
 * is measured is moving bytes, not making them. Exit status 0, or 1 with a
 * message when a file operation fails. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlockBytes = 1024 * 1024 };

static char block[kBlockBytes];

static int Fail(const char* what, const char* path) {
    fprintf(stderr, "quelt-floor: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

static int ReadAll(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Fail("cannot open", path);
    }
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got == 0) {
            break;
        }
        if (got < 0 && errno != EINTR) {
            close(fd);
            return Fail("cannot read", path);
        }
    }
    close(fd);
    return 0;
}

static int WriteBulletin(const char* path, unsigned long long bytes) {
    char new_path[4096];
    if (snprintf(new_path, sizeof new_path, "%s.floorXXXXXX", path) >= (int)sizeof new_path) {
        errno = ENAMETOOLONG;
        return Fail("cannot create beside", path);
    }
    const int fd = mkostemp(new_path, O_CLOEXEC);
    if (fd < 0) {
        return Fail("cannot create", new_path);
    }
    while (bytes > 0) {
        const size_t part = bytes < sizeof block ? (size_t)bytes : sizeof block;
        const ssize_t written = write(fd, block, part);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            unlink(new_path);
            return Fail("cannot write", new_path);
        }
        bytes -= (unsigned long long)written;
    }
    if (close(fd) != 0 || rename(new_path, path) != 0) {
        unlink(new_path);
        return Fail("cannot replace", path);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "Usage: quelt-floor BULLETIN_A BYTES_A BULLETIN_B BYTES_B [INPUT...]\n");
        return 2;
    }
    for (int i = 5; i < argc; ++i) {
        if (ReadAll(argv[i]) != 0) {
            return 1;
        }
    }
    if (WriteBulletin(argv[1], strtoull(argv[2], NULL, 10)) != 0 ||
        WriteBulletin(argv[3], strtoull(argv[4], NULL, 10)) != 0) {
        return 1;
    }
    return 0;
}
