#pragma once
// Whole quiet runs of the program in-process on a temporary board, with the
// console doubles and a fixed date, and what they leave behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.h"
#include "run/program.h"
#include "support/console_doubles.h"
#include "support/records.h"

namespace quelt::testing {

// 7 May 1996: today's date key is 96-05-07.
inline constexpr platform::Date kTestToday{1996, 5, 7};

struct BoardRun {
    int exit_code = -1;
    std::string standard_output;       // the run-time failure line, if any
    std::optional<std::string> ansi;   // QUELT.ANS afterwards, if it exists
    std::optional<std::string> ascii;  // QUELT.ASC afterwards
    std::optional<console::VgaState> end_frame;
};

struct RunSettings {
    std::vector<std::string> arguments = {"/Q"};
    platform::Date today = kTestToday;
    // Replaces the board's environment when set.
    std::optional<std::vector<std::string>> environment;
    std::optional<std::uint64_t> write_fault_after_bytes;
};

// Runs the program in the board's template folder.
inline BoardRun RunOnBoard(const TempBoard& board, const RunSettings& settings = {}) {
    run::Invocation invocation;
    invocation.arguments = settings.arguments;
    invocation.files.environment = settings.environment.value_or(board.Environment());
    invocation.files.write_fault_after_bytes = settings.write_fault_after_bytes;
    invocation.today = settings.today;
    const std::filesystem::path output_path = board.root() / "standard-output";
    const int output_fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    invocation.stdout_fd = output_fd;

    VirtualClock clock;
    ScriptedKeyboard keyboard;
    RecordingMonitor monitor;
    monitor.keep_frames = false;
    BoardRun result;
    {
        const ScopedCurrentDirectory in_board(board.board());
        result.exit_code = run::RunProgram(invocation, clock, keyboard, monitor);
    }
    close(output_fd);
    result.standard_output = ReadBytes(output_path).value_or("");
    result.ansi = ReadBytes(board.bulletins() / "QUELT.ANS");
    result.ascii = ReadBytes(board.bulletins() / "QUELT.ASC");
    result.end_frame = monitor.end_frame;
    return result;
}

// An expected file of tests/bulletin/expected.
inline std::string Expected(std::string_view name) {
    const std::filesystem::path path = std::filesystem::path(QUELT_BULLETIN_EXPECTED_DIR) / name;
    std::optional<std::string> bytes = ReadBytes(path);
    if (!bytes) {
        ADD_FAILURE() << "missing expected file " << path;
        return std::string();
    }
    return *bytes;
}

// Shows control bytes so that a failed comparison of bulletin bytes is readable.
inline std::string Visible(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n\n";
        } else if (byte < 32 || byte >= 127) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace quelt::testing
