// The whole-run harness.

#include "support/whole_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/interrupt.h"

namespace quelt::testing {

SessionFields SessionOfToday() {
    SessionFields today;
    today.Year = static_cast<std::uint16_t>(kTestToday.year);
    today.Month = static_cast<std::uint16_t>(kTestToday.month);
    today.Day = static_cast<std::uint16_t>(kTestToday.day);
    return today;
}

StdoutCapture::StdoutCapture() {
    if (pipe(fds_) != 0) {
        ADD_FAILURE() << "cannot make a pipe for standard output";
    }
    // Never block the run, whatever it writes.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    fcntl(fds_[1], F_SETFL, O_NONBLOCK);
}

StdoutCapture::~StdoutCapture() {
    close(fds_[0]);
    close(fds_[1]);
}

std::string StdoutCapture::Text() {
    char block[4096];
    ssize_t got = 0;
    while ((got = read(fds_[0], block, sizeof block)) > 0) {
        text_.append(block, static_cast<std::size_t>(got));
    }
    return text_;
}

run::Invocation BoardInvocation(const TempBoard& board) {
    run::Invocation invocation;
    invocation.files.environment = board.Environment();
    invocation.today = kTestToday;
    return invocation;
}

BoardRun RunOnBoard(const TempBoard& board, run::Invocation invocation) {
    StdoutCapture output;
    invocation.stdout_fd = output.fd();
    StdoutCapture errors;
    invocation.stderr_fd = errors.fd();
    VirtualClock clock;
    ScriptedKeyboard keyboard;
    BoardRun result;
    result.monitor.keep_frames = false;
    {
        const ScopedCurrentDirectory in_board(board.board());
        result.exit_code = run::RunProgram(invocation, clock, keyboard, result.monitor);
    }
    result.standard_output = output.Text();
    result.standard_error = errors.Text();
    result.ansi = ReadBytes(board.bulletins() / "QUELT.ANS");
    result.ascii = ReadBytes(board.bulletins() / "QUELT.ASC");
    return result;
}

BoardRun RunOnBoard(const TempBoard& board, const RunSettings& settings) {
    run::Invocation invocation = BoardInvocation(board);
    invocation.arguments = settings.arguments;
    invocation.today = settings.today;
    if (settings.environment) {
        invocation.files.environment = *settings.environment;
    }
    invocation.files.write_fault_after_bytes = settings.write_fault_after_bytes;
    return RunOnBoard(board, std::move(invocation));
}

WholeRunTest::WholeRunTest() : cwd_(board_.board()), invocation_(BoardInvocation(board_)) {
    platform::ClearBreakRequest();
    invocation_.stdout_fd = stdout_.fd();
    invocation_.stderr_fd = stderr_.fd();
}

WholeRunTest::~WholeRunTest() {
    platform::ClearBreakRequest();
}

int WholeRunTest::Run() {
    return run::RunProgram(invocation_, clock_, keyboard_, monitor_);
}

int WholeRunTest::Run(std::vector<std::string> arguments) {
    invocation_.arguments = std::move(arguments);
    return Run();
}

}  // namespace quelt::testing
