// The error screens: message texts and places, colours, cursor, pauses, exit
// codes, and the one-line form for a host without a display.

#include "failure/report.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "console/console.h"
#include "images/images.h"
#include "platform/host_console.h"
#include "platform/interrupt.h"
#include "support/console_doubles.h"

namespace quelt::failure {
namespace {

using console::CellOffset;
using quelt::testing::CellAttribute;
using quelt::testing::RowText;

class ReportTest : public ::testing::Test {
  protected:
    // Also called by table tests between their cases, for a fresh console.
    void SetUp() override {
        platform::ClearBreakRequest();
        clock = {};
        monitor = {};
        // A console as new, on the same doubles.
        console.vga = {};
        console.drawing_begun = false;
        console.captured_cursor = nullptr;
        failure = {};
        at_pauses.clear();
        // The user's screen: 'u' on blue; the cursor on a cell of light cyan on blue.
        monitor.start_screen = quelt::testing::RecordingMonitor::BlankScreen(0x1B);
        for (std::size_t offset = 0; offset < console::kScreenBytes; offset += 2) {
            monitor.start_screen.cells[offset] = 'u';
        }
        monitor.start_screen.cursor_column = 10;
        monitor.start_screen.cursor_row = 5;
        console::StartConsole(console);
        clock.on_wait = [this](const quelt::testing::VirtualClock::Wait&) {
            at_pauses.push_back(console.vga);
        };
    }

    // Runs an error screen and returns how the run ended.
    template <typename Report>
    RunEnded Ended(Report report) {
        try {
            report();
        } catch (const RunEnded& ended) {
            return ended;
        }
        ADD_FAILURE() << "the error screen returned";
        return {};
    }

    static std::string PictureRow(int row) {
        std::string text;
        for (int column = 1; column <= console::kColumns; ++column) {
            text += static_cast<char>(images::ErrorImage[6 + CellOffset(column, row)]);
        }
        return text;
    }

    // Row `row` of the error picture with `message` written over it from `column`.
    static std::string RowWith(int row, const std::string& message, int column) {
        std::string text = PictureRow(row);
        text.replace(static_cast<std::size_t>(column - 1), message.size(), message);
        return text;
    }

    quelt::testing::VirtualClock clock;
    quelt::testing::ScriptedKeyboard keyboard;
    quelt::testing::RecordingMonitor monitor;
    console::Console console{clock, keyboard, monitor};
    FailureState failure;
    std::vector<console::VgaState> at_pauses;
};

TEST_F(ReportTest, CodesShowTheirMessagesFromColumnThirtyTwo) {
    struct Case {
        std::uint8_t code;
        std::string message;
    };
    const Case cases[] = {
        {1, "Invalid function number"},
        {2, "File not found"},
        {17, "Cannot rename across drives"},
        {100, "Disk read "},
        {101, "Disk write "},
        {154, "CRC  in data"},
        {158, "Sector Not Found"},
        {162, "Hardware failure"},
        {214, "Collection overflow "},
        {7, "Unknown error, please contact the author!"},
        {0, "Unknown error, please contact the author!"},
        {255, "Unknown error, please contact the author!"},
    };
    for (const Case& c : cases) {
        SetUp();
        const RunEnded ended = Ended([&] { ReportError(console, failure, c.code); });
        EXPECT_EQ(ended.exit_code, 1) << "code " << int(c.code);
        EXPECT_EQ(ended.kind, EndKind::kErrorScreen) << "code " << int(c.code);
        EXPECT_EQ(RowText(console.vga, 1, 14, 80), RowWith(14, c.message, 32))
            << "code " << int(c.code);
        for (std::size_t i = 0; i < c.message.size(); ++i) {
            EXPECT_EQ(CellAttribute(console.vga, 32 + static_cast<int>(i), 14), 0x18)
                << "dark grey on the background found at start, code " << int(c.code);
        }
        EXPECT_EQ(monitor.announced, std::vector<std::string>{c.message}) << int(c.code);
    }
}

TEST_F(ReportTest, ReportErrorPausesAroundThePictureAndLeavesTheCursorOnRowEighteen) {
    Ended([&] { ReportError(console, failure, 2); });

    EXPECT_EQ(clock.Pauses_ms(), (std::vector<std::uint16_t>{500, 2000}));
    ASSERT_EQ(at_pauses.size(), 2u);
    EXPECT_EQ(at_pauses[0].cells, monitor.start_screen.cells) << "the user's screen stands first";
    EXPECT_FALSE(at_pauses[0].cursor_visible);
    EXPECT_FALSE(at_pauses[1].cursor_visible);
    EXPECT_EQ(at_pauses[1].cursor_column, 1);
    EXPECT_EQ(at_pauses[1].cursor_row, 18);
    for (const int row : {1, 13, 15, 18, 25}) {
        EXPECT_EQ(RowText(console.vga, 1, row, 80), PictureRow(row)) << "row " << row;
    }
    EXPECT_TRUE(console.vga.cursor_visible);
    EXPECT_EQ(console.vga.cursor_column, 1);
    EXPECT_EQ(console.vga.cursor_row, 18);
}

TEST_F(ReportTest, OwnMessagesAreWrittenFromColumnOne) {
    struct Case {
        std::string message;
        std::vector<std::string> rows_14_to_17;  // only the written part of each row
    };
    const std::string full(255, '#');
    const Case cases[] = {
        {"", {}},
        {"                         No custom ANS/ASC files found",
         {"                         No custom ANS/ASC files found"}},
        {full,
         {std::string(80, '#'), std::string(80, '#'), std::string(80, '#'), std::string(15, '#')}},
    };
    for (const Case& c : cases) {
        SetUp();
        failure.ErrorMessage = c.message;
        const RunEnded ended = Ended([&] { ReportError(console, failure, kCodeOwnMessage); });
        EXPECT_EQ(ended.exit_code, 1);
        if (c.rows_14_to_17.empty()) {
            EXPECT_EQ(RowText(console.vga, 1, 14, 80), PictureRow(14));
        }
        for (std::size_t i = 0; i < c.rows_14_to_17.size(); ++i) {
            const int row = 14 + static_cast<int>(i);
            EXPECT_EQ(RowText(console.vga, 1, row, 80), RowWith(row, c.rows_14_to_17[i], 1))
                << "message of " << c.message.size() << " characters, row " << row;
        }
        EXPECT_EQ(console.vga.cursor_column, 1);
        EXPECT_EQ(console.vga.cursor_row, 18);
        EXPECT_EQ(clock.Pauses_ms(), (std::vector<std::uint16_t>{500, 2000}));
    }
}

TEST_F(ReportTest, FileNotFoundNamesTheFileInUpperCase) {
    Ended([&] { ReportFileNotFound(console, failure, "enter.ans"); });
    const std::string expected = "                         File not found - ENTER.ANS";
    EXPECT_EQ(failure.ErrorMessage, expected);
    EXPECT_EQ(RowText(console.vga, 1, 14, 80), RowWith(14, expected, 1));
}

TEST_F(ReportTest, MissingEnvironmentEndsAtOnceWithTheCursorHidden) {
    const RunEnded ended = Ended([&] { ReportMissingEnvironment(console, "FD"); });
    const std::string expected = "             Sorry, but the 'FD' environment variable isn't set.";
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(ended.exit_code, 100);
    EXPECT_EQ(ended.kind, EndKind::kErrorScreen);
    EXPECT_EQ(RowText(console.vga, 1, 14, 80), RowWith(14, expected, 1));
    EXPECT_EQ(CellAttribute(console.vga, 14, 14), 0x18);
    EXPECT_EQ(clock.Pauses_ms(), std::vector<std::uint16_t>{500});
    EXPECT_FALSE(console.vga.cursor_visible);
    EXPECT_EQ(console.vga.cursor_column, 1);
    EXPECT_EQ(console.vga.cursor_row, 15);
    EXPECT_EQ(monitor.announced, std::vector<std::string>{expected});
}

TEST(HeadlessReport, WritesTheMessageToStandardErrorAfterTheProgramsName) {
    struct Case {
        const char* name;
        std::function<void(console::Console&, FailureState&)> report;
        std::string line;
    };
    const Case cases[] = {
        {"code 2", [](console::Console& c, FailureState& f) { ReportError(c, f, 2); },
         "quelt: File not found\n"},
        {"code 100", [](console::Console& c, FailureState& f) { ReportError(c, f, 100); },
         "quelt: Disk read \n"},
        {"file not found",
         [](console::Console& c, FailureState& f) { ReportFileNotFound(c, f, "enter.asc"); },
         "quelt: File not found - ENTER.ASC\n"},
        {"missing RA",
         [](console::Console& c, FailureState&) { ReportMissingEnvironment(c, "RA"); },
         "quelt: Sorry, but the 'RA' environment variable isn't set.\n"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<platform::HostConsole> host = platform::MakeHeadlessConsole();
        console::Console headless(*host, *host, *host);
        console::StartConsole(headless);
        EXPECT_EQ(headless.vga.attribute, 0x07);
        FailureState failure;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(c.report(headless, failure), RunEnded) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.name;
    }
}

}  // namespace
}  // namespace quelt::failure
