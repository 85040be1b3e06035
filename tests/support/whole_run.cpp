// The whole-run harness.

#include "support/whole_run.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/interrupt.h"
#include "support/file_faults.h"
#include "support/host_errors.h"
#include "support/host_files.h"

namespace quelt::testing {

SessionFields SessionOfToday() {
    SessionFields today;
    today.Year = static_cast<std::uint16_t>(kTestToday.year);
    today.Month = static_cast<std::uint16_t>(kTestToday.month);
    today.Day = static_cast<std::uint16_t>(kTestToday.day);
    return today;
}

StdoutCapture::StdoutCapture() : file_(OpenTemporaryFile()) {
    if (file_ == nullptr) {
        ADD_FAILURE() << "cannot make a temporary file for standard output";
        return;
    }
    fd_ = fileno(file_);
}

StdoutCapture::~StdoutCapture() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string StdoutCapture::Text() {
    // Read from the start; the file's offset ends at its end, where the next
    // write goes.
    std::string text;
    if (fd_ < 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        return text;
    }
    char block[4096];
    for (;;) {
        const auto got = read(fd_, block, sizeof block);
        if (got <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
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
    FileFaults faults;
    if (settings.write_fault_after_bytes) {
        faults.FailWritesAfter(*settings.write_fault_after_bytes, DiskFullError());
        invocation.files.calls = faults.calls();
    }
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
