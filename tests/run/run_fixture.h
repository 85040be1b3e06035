#pragma once
// What the tests of the run share: a pipe that stands for standard output, and
// a board in a temporary folder that is the current directory of the run.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "run/program.h"
#include "support/console_doubles.h"
#include "support/records.h"

namespace quelt::run {

// Collects what the run writes to its standard output.
class StdoutCapture {
  public:
    StdoutCapture() {
        if (pipe(fds_) != 0) {
            ADD_FAILURE() << "cannot make a pipe for standard output";
        }
        // Never block the run, whatever it writes.
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int fd() const { return fds_[1]; }
    // Everything written so far.
    std::string Text() {
        char block[4096];
        ssize_t got = 0;
        while ((got = read(fds_[0], block, sizeof block)) > 0) {
            text_.append(block, static_cast<std::size_t>(got));
        }
        return text_;
    }

  private:
    int fds_[2] = {-1, -1};
    std::string text_;
};

// A board, the current directory while the test runs, and a run on it.
class BoardTest : public ::testing::Test {
  protected:
    BoardTest() : cwd_(board_.board()) {
        invocation_.files.environment = board_.Environment();
        invocation_.today = platform::Date{2026, 5, 7};
        invocation_.stdout_fd = stdout_.fd();
    }

    quelt::testing::TempBoard board_;
    quelt::testing::ScopedCurrentDirectory cwd_;
    StdoutCapture stdout_;
    Invocation invocation_;
};

}  // namespace quelt::run
