// quelt-compare: times commands in turn, A B C A B C ..., and prints each one's
// wall-clock time and peak resident set, and the first command's time over
// each other's, taken round by round, so that a comparison holds while the
// machine's speed drifts:
//
//   quelt-compare RUNS -- LABEL DIR [NAME=VALUE...] PROGRAM [ARG...] [-- LABEL ...]
//
// Each command runs in DIR with the NAME=VALUE entries added to the
// environment, standard input and output on /dev/null, standard error passed
// through. One untimed round comes first (it fills the page cache). A command
// that fails ends the comparison with status 1. Figures are medians, with the
// quartiles and the whole range as the spread.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::string directory;
    std::vector<std::string> environment;  // the driver's, with the command's entries
    std::vector<std::string> arguments;
    std::vector<double> seconds;
    long peak_kib = 0;
};

struct Spread {
    double median;
    double low_quartile;
    double high_quartile;
    double low;
    double high;
};

double Quantile(const std::vector<double>& sorted, double q) {
    const double place = q * static_cast<double>(sorted.size() - 1);
    const std::size_t below = static_cast<std::size_t>(place);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double part = place - static_cast<double>(below);
    return sorted[below] * (1 - part) + sorted[above] * part;
}

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return Spread{Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75),
                  values.front(), values.back()};
}

void SetEntry(std::vector<std::string>& environment, const std::string& entry) {
    const std::size_t name_length = entry.find('=') + 1;
    for (std::string& existing : environment) {
        if (existing.compare(0, name_length, entry, 0, name_length) == 0) {
            existing = entry;
            return;
        }
    }
    environment.push_back(entry);
}

// Runs the command once; false when it could not run or did not exit with 0.
bool RunOnce(Command& command, int null_fd) {
    std::vector<char*> argv;
    for (std::string& argument : command.arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : command.environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "quelt-compare: fork: %s\n", std::strerror(errno));
        return false;
    }
    if (child == 0) {
        if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || chdir(command.directory.c_str()) != 0) {
            std::fprintf(stderr, "quelt-compare: cannot prepare %s: %s\n", command.label.c_str(),
                         std::strerror(errno));
            _exit(127);
        }
        execvpe(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "quelt-compare: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "quelt-compare: wait: %s\n", std::strerror(errno));
            return false;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quelt-compare: %s failed (status %d)\n", command.label.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return false;
    }
    command.seconds.push_back(elapsed.count());
    command.peak_kib = std::max(command.peak_kib, static_cast<long>(usage.ru_maxrss));
    return true;
}

// Milliseconds with three significant places or so.
std::string Milliseconds(double seconds) {
    char text[32];
    const double ms = seconds * 1000;
    std::snprintf(text, sizeof text, ms < 10 ? "%.3f" : (ms < 100 ? "%.2f" : "%.1f"), ms);
    return text;
}

int Usage() {
    std::fprintf(stderr,
                 "Usage: quelt-compare RUNS -- LABEL DIR [NAME=VALUE...] PROGRAM [ARG...] "
                 "[-- LABEL ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    int runs = 0;
    const std::string_view runs_text = argv[1];
    if (std::from_chars(runs_text.data(), runs_text.data() + runs_text.size(), runs).ec !=
            std::errc{} ||
        runs < 1) {
        return Usage();
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            if (i + 2 >= argc) {
                return Usage();
            }
            commands.push_back(Command{argv[i + 1], argv[i + 2], environment, {}, {}, 0});
            i += 2;
            continue;
        }
        if (commands.empty()) {
            return Usage();
        }
        Command& command = commands.back();
        const std::string_view word = argv[i];
        if (command.arguments.empty() && word.find('=') != std::string_view::npos &&
            word.front() != '=') {
            SetEntry(command.environment, argv[i]);
        } else {
            command.arguments.emplace_back(word);
        }
    }
    if (commands.empty() ||
        std::any_of(commands.begin(), commands.end(),
                    [](const Command& command) { return command.arguments.empty(); })) {
        return Usage();
    }

    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        std::fprintf(stderr, "quelt-compare: /dev/null: %s\n", std::strerror(errno));
        return 1;
    }
    for (int round = 0; round <= runs; ++round) {
        for (Command& command : commands) {
            if (!RunOnce(command, null_fd)) {
                return 1;
            }
        }
        if (round == 0) {
            for (Command& command : commands) {
                command.seconds.clear();
            }
        }
    }

    std::printf("%-14s %10s %21s %21s %9s\n", "command", "median ms", "quartiles", "range",
                "peak RSS");
    for (const Command& command : commands) {
        const Spread spread = SpreadOf(command.seconds);
        const std::string quartiles =
            Milliseconds(spread.low_quartile) + " to " + Milliseconds(spread.high_quartile);
        const std::string range = Milliseconds(spread.low) + " to " + Milliseconds(spread.high);
        std::printf("%-14s %10s %21s %21s %5.1f MiB\n", command.label.c_str(),
                    Milliseconds(spread.median).c_str(), quartiles.c_str(), range.c_str(),
                    static_cast<double>(command.peak_kib) / 1024);
    }
    const Command& first = commands.front();
    for (std::size_t other = 1; other < commands.size(); ++other) {
        std::vector<double> ratios;
        for (int round = 0; round < runs; ++round) {
            ratios.push_back(first.seconds[round] / commands[other].seconds[round]);
        }
        const Spread spread = SpreadOf(ratios);
        const std::string name = first.label + "/" + commands[other].label;
        std::printf(
            "ratio %-20s median %.2f  quartiles %.2f to %.2f  range %.2f to %.2f  (%d runs)\n",
            name.c_str(), spread.median, spread.low_quartile, spread.high_quartile, spread.low,
            spread.high, runs);
    }
    return 0;
}
