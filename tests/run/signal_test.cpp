// The real program stopped by signals, limits and other runs while it writes
// its bulletins: whatever ends it, the previous bulletins stay byte for byte
// (or both new ones are in place), and no new file is left beside them.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/exec_words.h"
#include "support/records.h"

namespace {

namespace fs = std::filesystem;
using quelt::testing::DirectoryListing;
using quelt::testing::ReadBytes;
using quelt::testing::WriteBytes;

const std::vector<std::string> kPair = {"QUELT.ANS", "QUELT.ASC"};

// Under the address sanitizer, SIGSEGV goes to the sanitizer's own handler
// after the program's actions: it reports and exits instead of dying of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerTakesSegv = true;
#else
constexpr bool kSanitizerTakesSegv = false;
#endif

bool NewFileIsBeingWritten(const fs::path& directory) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().filename().string().front() == '.') {
            return true;
        }
    }
    return false;
}

// A board whose callers log is large enough that the bulletins are still being
// written when a test acts.
class LargeBoard {
  public:
    explicit LargeBoard(int callers = 300'000) {
        board_.WriteAllTemplates();
        board_.WriteConfig();
        quelt::testing::CallerFields caller;
        caller.RealName = "Many Callers";
        caller.Handle = "Handle";
        caller.CallCount = 2;
        const std::string record = quelt::testing::CallerRecordBytes(caller);
        std::string log;
        log.reserve(record.size() * static_cast<std::size_t>(callers));
        for (int i = 0; i < callers; ++i) {
            log += record;
        }
        WriteBytes(board_.ra() / "LASTCALL.BBS", log);
        WriteBytes(board_.bulletins() / "QUELT.ANS", "previous ANSI");
        WriteBytes(board_.bulletins() / "QUELT.ASC", "previous plain");
    }
    const quelt::testing::TempBoard& board() const { return board_; }
    fs::path bulletins() const { return board_.bulletins(); }
    void ExpectPreviousBulletins() const {
        EXPECT_EQ(ReadBytes(bulletins() / "QUELT.ANS"), "previous ANSI");
        EXPECT_EQ(ReadBytes(bulletins() / "QUELT.ASC"), "previous plain");
        EXPECT_EQ(DirectoryListing(bulletins()), kPair) << "no stray file";
    }

    // Starts the program on the board, away from any controlling terminal,
    // its standard output going to `output`.
    pid_t Start(const std::vector<std::string>& arguments, const fs::path& output,
                std::optional<rlim_t> file_size_limit = std::nullopt) const {
        quelt::testing::ExecWords envp(board_.Environment());
        std::vector<std::string> words = {QUELT_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        quelt::testing::ExecWords argv(std::move(words));
        const std::string board_dir = board_.board().string();
        const std::string output_path = output.string();

        const pid_t child = fork();
        if (child == 0) {
            setsid();
            const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 ||
                chdir(board_dir.c_str()) != 0) {
                _exit(127);
            }
            if (file_size_limit) {
                const rlimit limit{*file_size_limit, *file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execve(QUELT_PROGRAM, argv.get(), envp.get());
            _exit(127);
        }
        return child;
    }

  private:
    quelt::testing::TempBoard board_;
};

// Waits for the process at most `seconds`; kills it when it takes longer.
std::optional<int> WaitFor(pid_t child, int seconds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}

struct SignalCase {
    int signal_number;
    bool breaks;  // a break request: exit code 255; else the signal ends the process
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "SIG" << sigabbrev_np(c.signal_number);
}

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, WhileTheBulletinsAreWrittenLeaveThePreviousOnes) {
    const SignalCase& c = GetParam();
    LargeBoard large;
    const fs::path output = large.board().root() / "stdout.txt";
    const pid_t child = large.Start({"/Q"}, output);
    ASSERT_GT(child, 0);

    bool signalled = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (waitpid(child, &status, WNOHANG) == child) {
            break;
        }
        if (NewFileIsBeingWritten(large.bulletins())) {
            kill(child, c.signal_number);
            signalled = true;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!signalled) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "the program did not run";
        ASSERT_NE(WEXITSTATUS(status), 127) << "cannot start " << QUELT_PROGRAM;
        GTEST_SKIP() << "the run ended (exit code " << WEXITSTATUS(status)
                     << ") before its new bulletin was seen; nothing was left to interrupt";
    }

    if (c.breaks) {
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 255);
    } else if (kSanitizerTakesSegv && c.signal_number == SIGSEGV) {
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal_number) << "ends as the signal would";
    }
    EXPECT_EQ(ReadBytes(output), "");
    large.ExpectPreviousBulletins();
}

INSTANTIATE_TEST_SUITE_P(Table, Signals,
                         ::testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, true},
                                           SignalCase{SIGHUP, true}, SignalCase{SIGQUIT, false},
                                           SignalCase{SIGABRT, false}, SignalCase{SIGSEGV, false},
                                           SignalCase{SIGUSR1, false}, SignalCase{SIGUSR2, false},
                                           SignalCase{SIGALRM, false}, SignalCase{SIGXCPU, false},
                                           SignalCase{SIGVTALRM, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(sigabbrev_np(info.param.signal_number));
                         });

// A file size limit below the bulletins' size: the write fails as on a full
// disk, with the disk-full code and its failure line.
TEST(Limits, AFileSizeLimitIsADiskFull) {
    LargeBoard large(20'000);
    const fs::path output = large.board().root() / "stdout.txt";
    const std::optional<int> status = WaitFor(large.Start({"/Q"}, output, 64 * 1024), 60);
    ASSERT_TRUE(status.has_value()) << "the run did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 101);
    EXPECT_EQ(ReadBytes(output).value_or("").rfind("Runtime error 101 at ", 0), 0u);
    large.ExpectPreviousBulletins();
}

// CONFIG.RA as a FIFO with no writer: refused at once instead of waiting for ever.
TEST(Limits, AFifoInPlaceOfTheConfigurationIsRefusedAtOnce) {
    LargeBoard large(10);
    fs::remove(large.board().ra() / "CONFIG.RA");
    ASSERT_EQ(mkfifo((large.board().ra() / "CONFIG.RA").c_str(), 0644), 0);
    const fs::path output = large.board().root() / "stdout.txt";
    const std::optional<int> status = WaitFor(large.Start({"/Q"}, output), 20);
    ASSERT_TRUE(status.has_value()) << "the run waited on the FIFO";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 5);
    EXPECT_EQ(ReadBytes(output), "Runtime error 005 at 1000:0130.\r\n");
    large.ExpectPreviousBulletins();
}

// Runs at the same time with different options: each pair of bulletins comes
// from one run (real names or handles in both), never one of each.
TEST(Concurrency, RunsAtTheSameTimeNeverMixTheirBulletins) {
    LargeBoard large(2'000);
    const auto flavour_of = [](const std::string& bulletin) {
        const bool handles = bulletin.find("Handle") != std::string::npos;
        const bool names = bulletin.find("Many Callers") != std::string::npos;
        return handles == names ? 0 : (handles ? 1 : 2);
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<pid_t> children;
        for (int i = 0; i < 4; ++i) {
            const fs::path output = large.board().root() / ("stdout" + std::to_string(i) + ".txt");
            children.push_back(large.Start(
                i % 2 == 0 ? std::vector<std::string>{"/Q"} : std::vector<std::string>{"/Q", "/H"},
                output));
        }
        for (const pid_t child : children) {
            const std::optional<int> status = WaitFor(child, 60);
            ASSERT_TRUE(status.has_value()) << "a run did not end";
            ASSERT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        }
        const std::string ansi = ReadBytes(large.bulletins() / "QUELT.ANS").value_or("");
        const std::string ascii = ReadBytes(large.bulletins() / "QUELT.ASC").value_or("");
        ASSERT_NE(flavour_of(ansi), 0);
        EXPECT_EQ(flavour_of(ansi), flavour_of(ascii)) << "round " << round;
        EXPECT_EQ(DirectoryListing(large.bulletins()), kPair);
    }
}

}  // namespace
