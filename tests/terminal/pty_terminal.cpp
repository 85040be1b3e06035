#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/exec_words.h"

namespace quelt::testing {

namespace {

constexpr auto kHangGuard = std::chrono::seconds(20);

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace

PtyTerminal::PtyTerminal(Options options) : options_(options), emulator_(options.emulator) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.emulator.columns);
    size.ws_row = static_cast<unsigned short>(options.emulator.rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        master_ = -1;
        slave_ = -1;
        return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] { Loop(); });
}

PtyTerminal::~PtyTerminal() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (slave_ >= 0) {
        close(slave_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

int PtyTerminal::OpenTerminalSide() const {
    return fcntl(slave_, F_DUPFD_CLOEXEC, 0);
}

// Reads what has come, feeds it to the emulator and sends back its answers, all
// under the lock, so that a test holding the lock sees a settled emulator.
bool PtyTerminal::ReadOnce(int timeout_ms) {
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, timeout_ms) <= 0) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    std::array<char, 65536> buffer{};
    const ssize_t count = read(master_, buffer.data(), buffer.size());
    if (count <= 0) {
        closed_ = true;  // EIO: every descriptor of the terminal side is closed
        return false;
    }
    // Fed as it came: a sequence split across reads is the emulator's to join.
    emulator_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    const std::string answers = emulator_.TakeAnswers();
    if (options_.answers) {
        WriteAll(master_, answers);
    }
    return true;
}

void PtyTerminal::Loop() {
    while (true) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || closed_) {
                return;
            }
        }
        ReadOnce(5);
    }
}

void PtyTerminal::Sync() {
    const int mark = ++next_mark_;
    WriteAll(slave_, EmulatedTerminal::Mark(mark));
    WaitFor([mark](EmulatedTerminal& terminal) { return terminal.last_mark() >= mark; });
}

void PtyTerminal::Type(std::string_view keys) {
    WriteAll(master_, keys);
}

void PtyTerminal::With(const std::function<void(EmulatedTerminal&)>& look) {
    const std::lock_guard<std::mutex> lock(mutex_);
    look(emulator_);
}

bool PtyTerminal::WaitFor(const std::function<bool(EmulatedTerminal&)>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < give_up) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (condition(emulator_)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

pid_t PtyTerminal::Spawn(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::filesystem::path& directory, int output_fd) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ExecWords argv(std::move(words));
    ExecWords envp(environment);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (ioctl(slave_, TIOCSCTTY, 0) != 0 || dup2(slave_, 0) < 0 || dup2(output_fd, 1) < 0 ||
            dup2(output_fd, 2) < 0 || chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        execve(program.c_str(), argv.get(), envp.get());
        _exit(127);
    }
    return child;
}

PtyTerminal::Job PtyTerminal::SpawnJob(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       const std::filesystem::path& directory, int output_fd) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ExecWords argv(std::move(words));
    ExecWords envp(environment);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {};
    }
    Job job;
    job.leader = fork();
    if (job.leader == 0) {
        close(report[0]);
        setsid();
        if (ioctl(slave_, TIOCSCTTY, 0) != 0) {
            _exit(127);
        }
        // As a shell does: the terminal's background process groups may not
        // change its modes, and the leader hands the foreground on.
        signal(SIGTTOU, SIG_IGN);
        const pid_t program_pid = fork();
        if (program_pid == 0) {
            setpgid(0, 0);
            tcsetpgrp(slave_, getpgrp());
            signal(SIGTTOU, SIG_DFL);
            if (dup2(slave_, 0) < 0 || dup2(output_fd, 1) < 0 || dup2(output_fd, 2) < 0 ||
                chdir(directory.c_str()) != 0) {
                _exit(127);
            }
            execve(program.c_str(), argv.get(), envp.get());
            _exit(127);
        }
        setpgid(program_pid, program_pid);
        tcsetpgrp(slave_, program_pid);
        WriteAll(report[1],
                 std::string_view(reinterpret_cast<const char*>(&program_pid), sizeof program_pid));
        int status = -1;
        while (waitpid(program_pid, &status, 0) < 0 && errno == EINTR) {
        }
        WriteAll(report[1],
                 std::string_view(reinterpret_cast<const char*>(&status), sizeof status));
        _exit(0);
    }
    close(report[1]);
    job.status_fd = report[0];
    if (job.leader < 0 ||
        read(job.status_fd, &job.program, sizeof job.program) != sizeof job.program) {
        job.program = -1;
    }
    return job;
}

int PtyTerminal::WaitJob(Job& job) {
    int status = -1;
    if (job.status_fd >= 0) {
        if (read(job.status_fd, &status, sizeof status) != sizeof status) {
            status = -1;
        }
        close(job.status_fd);
        job.status_fd = -1;
    }
    if (job.leader > 0) {
        waitpid(job.leader, nullptr, 0);
        job.leader = -1;
    }
    return status;
}

}  // namespace quelt::testing
