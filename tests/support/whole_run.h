#pragma once
// The one harness of whole runs: the program run in-process on a temporary
// board whose template folder is the current directory, with the console
// doubles, one date, standard output captured, and no break request carried
// over from another test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "run/program.h"
#include "support/console_doubles.h"
#include "support/records.h"

namespace quelt::testing {

// 7 May 1996: today's date key is 96-05-07.
inline constexpr Date kTestToday{1996, 5, 7};

// A session record of kTestToday, everything else zero.
SessionFields SessionOfToday();

// Collects what the run writes to its standard output, in a temporary file
// (which never makes the run wait, however much it writes).
class StdoutCapture {
  public:
    StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture();
    int fd() const { return fd_; }
    // Everything written so far.
    std::string Text();

  private:
    std::FILE* file_ = nullptr;
    int fd_ = -1;
};

// The invocation of a run on the board: its host directories and kTestToday,
// no arguments.
run::Invocation BoardInvocation(const TempBoard& board);

// What a whole run left behind.
struct BoardRun {
    int exit_code = -1;
    std::string standard_output;       // the run-time failure line, if any
    std::string standard_error;        // the failure's file and host error, if any
    std::optional<std::string> ansi;   // QUELT.ANS afterwards, if it exists
    std::optional<std::string> ascii;  // QUELT.ASC afterwards
    RecordingMonitor monitor;          // what the monitor was told; no frames kept
};

// Runs the program once in the board's template folder with fresh doubles.
// The invocation's standard output and error are replaced by captures.
BoardRun RunOnBoard(const TempBoard& board, run::Invocation invocation);

struct RunSettings {
    std::vector<std::string> arguments = {"/Q"};
    Date today = kTestToday;
    // Replaces the board's environment when set.
    std::optional<std::vector<std::string>> environment;
    // Each bulletin takes this many bytes at most; the writes after them
    // fail as on a full disk.
    std::optional<std::uint64_t> write_fault_after_bytes;
};

// A quiet run (unless the settings say otherwise) on the board.
BoardRun RunOnBoard(const TempBoard& board, const RunSettings& settings = {});

// A board that is the current directory while the test runs, its invocation
// (see BoardInvocation) and the console doubles, for runs whose doubles the
// test arranges or inspects.
class WholeRunTest : public ::testing::Test {
  protected:
    WholeRunTest();
    ~WholeRunTest() override;

    // Runs the program once with invocation_ and the doubles.
    int Run();
    int Run(std::vector<std::string> arguments);

    TempBoard board_;
    ScopedCurrentDirectory cwd_;
    StdoutCapture stdout_;
    StdoutCapture stderr_;
    run::Invocation invocation_;
    VirtualClock clock_;
    ScriptedKeyboard keyboard_;
    RecordingMonitor monitor_;
};

}  // namespace quelt::testing
