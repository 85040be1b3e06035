// Runs the program in a pseudo-terminal that answers its queries as a terminal
// does (cursor position, synchronized update mode, device attributes), reads
// and counts everything it sends, and times each whole run on the monotonic
// clock against the show's pause budget of 6,110 ms.
//
//   quelt-terminal-pacing QUELT BOARD_DIR [RUNS]
//
// RA and FD come from the environment; each run is made once with each of
// QUELT_COLOURS=palette and QUELT_COLOURS=truecolor.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPauseBudgetMs = 6110.0;

struct Result {
    double elapsed_ms = 0;
    std::size_t bytes = 0;
    int exit_code = -1;
};

void Answer(int master, const std::string& seen, std::size_t& scanned) {
    // Queries arrive together when drawing begins; answer each once.
    struct Query {
        const char* asked;
        const char* answer;
    };
    const Query queries[] = {
        {"\x1b[6n", "\x1b[1;1R"}, {"\x1b[?2026$p", "\x1b[?2026;2$y"}, {"\x1b[c", "\x1b[?62;22c"}};
    const std::size_t from = scanned >= 16 ? scanned - 16 : 0;
    for (const Query& query : queries) {
        const std::size_t at = seen.find(query.asked, from);
        if (at != std::string::npos && at + std::string(query.asked).size() > scanned) {
            const std::string answer = query.answer;
            if (write(master, answer.data(), answer.size()) < 0) {
                return;
            }
        }
    }
    scanned = seen.size();
}

Result RunOnce(const char* quelt, const char* board, const char* colours) {
    Result result;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        setenv("QUELT_COLOURS", colours, 1);
        setenv("TERM", "xterm-256color", 1);
        if (chdir(board) != 0) {
            _exit(127);
        }
        execl(quelt, quelt, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    std::size_t scanned = 0;
    std::vector<char> buffer(65536);
    while (true) {
        pollfd watched{master, POLLIN, 0};
        if (poll(&watched, 1, 1000) < 0) {
            break;
        }
        const ssize_t count = read(master, buffer.data(), buffer.size());
        if (count <= 0) {
            break;  // the program has gone and closed its terminal
        }
        result.bytes += static_cast<std::size_t>(count);
        if (seen.size() < 4096) {
            seen.append(buffer.data(), static_cast<std::size_t>(count));
            Answer(master, seen, scanned);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(master);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s QUELT BOARD_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    bool all_met = true;
    for (const char* colours : {"palette", "truecolor"}) {
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            const Result result = RunOnce(argv[1], argv[2], colours);
            if (result.exit_code != 0) {
                std::fprintf(stderr, "run with %s ended with exit code %d\n", colours,
                             result.exit_code);
                return 1;
            }
            times.push_back(result.elapsed_ms);
            bytes = result.bytes;
        }
        std::sort(times.begin(), times.end());
        const double worst = times.back();
        const double over = (worst / kPauseBudgetMs - 1.0) * 100.0;
        const bool met = over <= 3.0;
        all_met = all_met && met;
        std::printf(
            "%-10s runs %d  best %.0f ms  median %.0f ms  worst %.0f ms  (%+.2f%% of "
            "%.0f ms: %s)  bytes %zu (%.1f KiB)\n",
            colours, runs, times.front(), times[times.size() / 2], worst, over, kPauseBudgetMs,
            met ? "met" : "MISSED", bytes, bytes / 1024.0);
    }
    return all_met ? 0 : 1;
}
