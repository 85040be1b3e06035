// Ctrl-C and the termination signals on the real program: a run that is
// stopped while it writes its bulletins exits with 255 and leaves the previous
// bulletins byte for byte, with no new file left beside them.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/records.h"

namespace {

namespace fs = std::filesystem;
using quelt::testing::DirectoryListing;
using quelt::testing::ReadBytes;
using quelt::testing::WriteBytes;

bool NewFileIsBeingWritten(const fs::path& directory) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().filename().string().front() == '.') {
            return true;
        }
    }
    return false;
}

class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, StopTheRunWith255AndLeaveThePreviousBulletins) {
    const int signal_number = GetParam();
    quelt::testing::TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    // Enough callers that the bulletins are still being written when the signal comes.
    quelt::testing::CallerFields caller;
    caller.RealName = "Many Callers";
    caller.CallCount = 2;
    const std::string record = quelt::testing::CallerRecordBytes(caller);
    std::string log;
    log.reserve(record.size() * 300'000);
    for (int i = 0; i < 300'000; ++i) {
        log += record;
    }
    WriteBytes(board.ra() / "LASTCALL.BBS", log);
    WriteBytes(board.bulletins() / "QUELT.ANS", "previous ANSI");
    WriteBytes(board.bulletins() / "QUELT.ASC", "previous plain");

    std::vector<std::string> environment = board.Environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = QUELT_PROGRAM;
    std::string quiet = "/Q";
    char* argv[] = {program.data(), quiet.data(), nullptr};
    const std::string board_dir = board.board().string();
    const std::string output_path = (board.root() / "stdout.txt").string();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Away from any controlling terminal, so that the run draws on none.
        setsid();
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 ||
            chdir(board_dir.c_str()) != 0) {
            _exit(127);
        }
        execve(argv[0], argv, envp.data());
        _exit(127);
    }

    bool signalled = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (waitpid(child, &status, WNOHANG) == child) {
            break;
        }
        if (NewFileIsBeingWritten(board.bulletins())) {
            kill(child, signal_number);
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
        ASSERT_NE(WEXITSTATUS(status), 127) << "cannot start " << program;
        GTEST_SKIP() << "the run ended (exit code " << WEXITSTATUS(status)
                     << ") before its new bulletin was seen; nothing was left to interrupt";
    }

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(ReadBytes(output_path), "");
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ANS"), "previous ANSI");
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ASC"), "previous plain");
    EXPECT_EQ(DirectoryListing(board.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

INSTANTIATE_TEST_SUITE_P(Breaks, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
