// quelt-time-run: runs one command once and prints, on one line of standard
// error, its wall-clock time in seconds, its peak resident set in KiB and its
// exit status:
//
//   quelt-time-run COMMAND [ARGUMENTS...]
//   => time_s=1.234567 maxrss_kib=2345 status=0
//
// The command's own output passes through. The peak resident set is the one
// that the kernel reports for the waited-for child (getrusage of the child),
// so it is the command's own and not a shell's.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: quelt-time-run COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "quelt-time-run: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "quelt-time-run: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int wait_status = 0;
    struct rusage usage {};
    while (wait4(child, &wait_status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "quelt-time-run: wait: %s\n", std::strerror(errno));
            return 2;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    // A command killed by a signal reports 128 plus the signal, as a shell does.
    int status = 0;
    if (WIFEXITED(wait_status)) {
        status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        status = 128 + WTERMSIG(wait_status);
    }
    // Linux reports ru_maxrss in KiB.
    std::fprintf(stderr, "time_s=%.6f maxrss_kib=%ld status=%d\n", elapsed.count(),
                 static_cast<long>(usage.ru_maxrss), status);
    return status;
}
