// The real program without a terminal, as cron or a service runs it: whatever
// ends the run, every line it writes to standard error begins with the
// program's name, so that a job's log says who wrote it; standard output
// carries the failure line alone.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/exec_words.h"
#include "support/records.h"

namespace {

namespace fs = std::filesystem;
using quelt::testing::ConfigFields;
using quelt::testing::ReadBytes;
using quelt::testing::TempBoard;

struct Ended {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the program in the board's template folder, in a session of its own
// (no controlling terminal), standard input from /dev/null.
Ended RunDetached(const TempBoard& board, const std::vector<std::string>& environment) {
    quelt::testing::ExecWords envp(environment);
    quelt::testing::ExecWords argv({QUELT_PROGRAM, "/Q"});
    const std::string directory = board.board().string();
    const std::string out_path = (board.root() / "stdout.txt").string();
    const std::string err_path = (board.root() / "stderr.txt").string();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        execve(QUELT_PROGRAM, argv.get(), envp.get());
        _exit(127);
    }
    Ended ended;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        ended.exit_code = WEXITSTATUS(status);
    }
    ended.out = ReadBytes(out_path).value_or("");
    ended.err = ReadBytes(err_path).value_or("");
    return ended;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Case {
    const char* name;
    std::function<void(const TempBoard&)> set_up;
    std::function<std::vector<std::string>(const TempBoard&)> environment;
    int exit_code;
    // The line on standard error, the board's root written as ROOT; empty: none.
    std::string line;
    bool failure_line;  // "Runtime error NNN at SSSS:OOOO." on standard output
};

void FullBoard(const TempBoard& board) {
    board.WriteAllTemplates();
    board.WriteConfig();
}

std::vector<std::string> BothDirectories(const TempBoard& board) {
    return board.Environment();
}

TEST(StandardError, EveryLineNamesTheProgram) {
    const Case cases[] = {
        {"a good run", FullBoard, BothDirectories, 0, "", false},
        {"no template", [](const TempBoard& board) { board.WriteConfig(); }, BothDirectories, 1,
         "quelt: No custom ANS/ASC files found", false},
        {"no separator",
         [](const TempBoard& board) {
             board.WriteTemplates({"LASTCALL.ANS"});
             board.WriteConfig();
         },
         BothDirectories, 1, "quelt: File not found - ENTER.ANS", false},
        {"RA unset", FullBoard,
         [](const TempBoard& board) {
             return std::vector<std::string>{"FD=" + board.fd().string()};
         },
         100, "quelt: Sorry, but the 'RA' environment variable isn't set.", false},
        {"FD unset", FullBoard,
         [](const TempBoard& board) {
             return std::vector<std::string>{"RA=" + board.ra().string()};
         },
         100, "quelt: Sorry, but the 'FD' environment variable isn't set.", false},
        {"CONFIG.RA too short",
         [](const TempBoard& board) {
             board.WriteAllTemplates();
             ConfigFields cut;
             cut.image_bytes = 100;
             board.WriteConfig(cut);
         },
         BothDirectories, 1, "quelt: ROOT/ra/CONFIG.RA is too short to name a bulletin directory",
         false},
        {"CONFIG.RA missing", [](const TempBoard& board) { board.WriteAllTemplates(); },
         BothDirectories, 2, "quelt: ROOT/ra/CONFIG.RA: No such file or directory", true},
        {"bulletin directory missing",
         [](const TempBoard& board) {
             FullBoard(board);
             fs::remove(board.bulletins());
         },
         BothDirectories, 3, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempBoard board;
        c.set_up(board);
        const Ended ended = RunDetached(board, c.environment(board));
        ASSERT_NE(ended.exit_code, 127) << "cannot start " << QUELT_PROGRAM;
        EXPECT_EQ(ended.exit_code, c.exit_code) << ended.out << ended.err;

        const std::vector<std::string> lines = LinesOf(ended.err);
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("quelt: ")) << "a line on standard error: " << line;
        }
        if (c.failure_line) {
            EXPECT_TRUE(std::regex_match(ended.out, std::regex("Runtime error [0-9]{3} at "
                                                               "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
                << "standard output: " << ended.out;
            EXPECT_EQ(lines.size(), 1U) << ended.err;
        } else {
            EXPECT_EQ(ended.out, "");
        }
        if (!c.line.empty()) {
            std::string expected = c.line;
            if (const std::size_t root = expected.find("ROOT"); root != std::string::npos) {
                expected.replace(root, 4, board.root().string());
            }
            EXPECT_EQ(lines, std::vector<std::string>{expected});
        } else if (!c.failure_line) {
            EXPECT_EQ(ended.err, "") << "a good run says nothing";
        }
    }
}

}  // namespace
