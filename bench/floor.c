/* quelt-floor: the least that a quiet run must do on the file system, as the
 * floor that the benchmark compares the run with. It reads every input file in
 * 1 MiB blocks, then writes two new files of the given sizes in 1 MiB blocks,
 * each beside its bulletin, and renames each over its bulletin:
 *
 *   quelt-floor [--sync] BULLETIN_A BYTES_A BULLETIN_B BYTES_B [INPUT...]
 *
 * With --sync it is the least a durable run must do, each step after the one
 * before: it syncs each new file once it is written, renames both over their
 * bulletins, then syncs their directory (once when both are in one).
 *
 * The bytes written are those last read (zeros where nothing was read): what
 * is measured is moving bytes, not making them. Exit status 0, or 1 with a
 * message when a file operation fails. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlockBytes = 1024 * 1024, kPathBytes = 4096 };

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

/* Writes a new file of `bytes` bytes beside the bulletin `path`, synced when
 * `sync` says so; its name is left in `new_path`. */
static int WriteNew(const char* path, unsigned long long bytes, int sync, char* new_path) {
    if (snprintf(new_path, kPathBytes, "%s.floorXXXXXX", path) >= kPathBytes) {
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
    if ((sync && fsync(fd) != 0) || close(fd) != 0) {
        unlink(new_path);
        return Fail("cannot finish", new_path);
    }
    return 0;
}

static int Replace(const char* new_path, const char* path) {
    if (rename(new_path, path) != 0) {
        unlink(new_path);
        return Fail("cannot replace", path);
    }
    return 0;
}

static int SyncDirectoryOf(const char* path) {
    char copy[kPathBytes];
    snprintf(copy, sizeof copy, "%s", path);
    const char* directory = dirname(copy);
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        errno = error;
        return Fail("cannot sync", directory);
    }
    close(fd);
    return 0;
}

static int SameDirectory(const char* a, const char* b) {
    char copy_a[kPathBytes];
    char copy_b[kPathBytes];
    snprintf(copy_a, sizeof copy_a, "%s", a);
    snprintf(copy_b, sizeof copy_b, "%s", b);
    return strcmp(dirname(copy_a), dirname(copy_b)) == 0;
}

int main(int argc, char** argv) {
    const int sync = argc > 1 && strcmp(argv[1], "--sync") == 0;
    if (sync) {
        --argc;
        ++argv;
    }
    if (argc < 5) {
        fprintf(stderr,
                "Usage: quelt-floor [--sync] BULLETIN_A BYTES_A BULLETIN_B BYTES_B [INPUT...]\n");
        return 2;
    }
    for (int i = 5; i < argc; ++i) {
        if (ReadAll(argv[i]) != 0) {
            return 1;
        }
    }
    char new_a[kPathBytes];
    char new_b[kPathBytes];
    if (!sync) {
        /* Each new file renamed over its bulletin as soon as it is written. */
        if (WriteNew(argv[1], strtoull(argv[2], NULL, 10), 0, new_a) != 0 ||
            Replace(new_a, argv[1]) != 0 ||
            WriteNew(argv[3], strtoull(argv[4], NULL, 10), 0, new_b) != 0 ||
            Replace(new_b, argv[3]) != 0) {
            return 1;
        }
        return 0;
    }
    if (WriteNew(argv[1], strtoull(argv[2], NULL, 10), 1, new_a) != 0) {
        return 1;
    }
    if (WriteNew(argv[3], strtoull(argv[4], NULL, 10), 1, new_b) != 0) {
        unlink(new_a);
        return 1;
    }
    if (Replace(new_a, argv[1]) != 0) {
        unlink(new_b);
        return 1;
    }
    if (Replace(new_b, argv[3]) != 0 || SyncDirectoryOf(argv[1]) != 0 ||
        (!SameDirectory(argv[1], argv[3]) && SyncDirectoryOf(argv[3]) != 0)) {
        return 1;
    }
    return 0;
}
