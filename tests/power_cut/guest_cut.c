/* The guest's helper: runs a command without a terminal (a session of its
   own, standard input from /dev/null, its output into a file) and cuts the
   power with the kernel's emergency reboot (sysrq b: nothing is synced or
   unmounted), at a chosen moment:
     guest-cut during MS OUT COMMAND...   MS milliseconds after the start
     guest-cut after S OUT COMMAND...     S seconds after it has ended
     guest-cut synced OUT COMMAND...      after it has ended and sync(2)
     guest-cut time OUT COMMAND...        no cut: only runs it and reports
   and, as another writer that keeps the disk busy,
     guest-cut busy DIR                   writes and syncs files in DIR, forever
   Each report is a line "@@ ..." written to /dev/kmsg, which the kernel prints
   on the serial console before the write returns, so it reaches the host even
   when the cut comes right after it. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void report(const char* format, ...) {
    char line[512] = "@@ ";
    va_list args;
    va_start(args, format);
    vsnprintf(line + 3, sizeof line - 4, format, args);
    va_end(args);
    strcat(line, "\n");
    const int kmsg = open("/dev/kmsg", O_WRONLY);
    if (kmsg < 0 || write(kmsg, line, strlen(line)) < 0) {
        fputs(line, stderr);
    }
    if (kmsg >= 0) {
        close(kmsg);
    }
}

static double now_ms(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec * 1e3 + at.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
    struct timespec length = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
    while (nanosleep(&length, &length) != 0 && errno == EINTR) {
    }
}

static void cut(void) {
    const int trigger = open("/proc/sysrq-trigger", O_WRONLY);
    if (trigger < 0 || write(trigger, "b", 1) != 1) {
        report("FAIL the power cut: %s", strerror(errno));
    }
    for (;;) {
        pause();
    }
}

static pid_t start(const char* out, char** command) {
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int log = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        execvp(command[0], command);
        _exit(127);
    }
    return child;
}

static int code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Files of 256 KiB written in turn, each synced once written, with a short
   pause between them: every sync commits the file system's journal, as a busy
   machine's other programs do, some ten times a second. */
static int keep_busy(const char* dir) {
    static char block[64 * 1024];
    memset(block, 'x', sizeof block);
    for (unsigned long round = 0;; ++round) {
        char path[256];
        snprintf(path, sizeof path, "%s/file%lu", dir, round % 4);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            report("FAIL the busy writer: %s: %s", path, strerror(errno));
            return 1;
        }
        for (int i = 0; i < 4; ++i) {
            if (write(fd, block, sizeof block) != (ssize_t)sizeof block) {
                report("FAIL the busy writer: %s", strerror(errno));
                return 1;
            }
        }
        fsync(fd);
        close(fd);
        sleep_ms(100);
    }
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "busy") == 0) {
        return keep_busy(argv[2]);
    }
    if (argc < 4) {
        fputs("usage: guest-cut during MS | after S | synced | time  OUT COMMAND...\n", stderr);
        return 2;
    }
    const char* mode = argv[1];
    const int with_value = strcmp(mode, "during") == 0 || strcmp(mode, "after") == 0;
    if (with_value && argc < 5) {
        return 2;
    }
    const double value = with_value ? atof(argv[2]) : 0;
    const char* out = argv[with_value ? 3 : 2];
    char** command = argv + (with_value ? 4 : 3);

    const double started = now_ms();
    const pid_t child = start(out, command);
    if (child < 0) {
        report("FAIL fork: %s", strerror(errno));
        return 1;
    }
    int status = 0;
    if (strcmp(mode, "during") == 0) {
        sleep_ms(value);
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            report("CUT during ms=%.0f running=no code=%d", value, code_of(status));
        } else {
            report("CUT during ms=%.0f running=yes", value);
        }
        cut();
    }
    waitpid(child, &status, 0);
    const double ran = now_ms() - started;
    report("RAN code=%d ms=%.1f", code_of(status), ran);
    if (strcmp(mode, "time") == 0) {
        return code_of(status);
    }
    if (strcmp(mode, "synced") == 0) {
        sync();
        report("CUT synced");
        cut();
    }
    sleep_ms(value * 1e3);
    report("CUT after s=%.0f", value);
    cut();
}
