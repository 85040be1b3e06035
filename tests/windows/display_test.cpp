// Which display the Windows console host draws on, from what the console's
// output offers; and what the probe finds where there is no console.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/terminal_windows.h"
#include "terminal/console_host.h"

namespace {

using quelt::platform::ProbeConsole;
using quelt::terminal::ChooseDisplay;
using quelt::terminal::Display;
using quelt::terminal::DisplayAbilities;

TEST(WindowsDisplayTest, ReadingBackComesFirstThenEscapeSequences) {
    struct Case {
        bool reads_back;
        bool escape_sequences;
        Display expected;
    };
    const Case cases[] = {
        // A classic console, with or without escape sequences: the console API
        // captures the user's screen and fades the colours it shows.
        {true, false, Display::kConsoleApi},
        {true, true, Display::kConsoleApi},
        // A pseudo-console that gives nothing back: the frame writer.
        {false, true, Display::kEscapeSequences},
        // Neither: the run without a terminal.
        {false, false, Display::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseDisplay(DisplayAbilities{c.reads_back, c.escape_sequences}), c.expected)
            << "reads back " << c.reads_back << ", escape sequences " << c.escape_sequences;
    }
}

TEST(WindowsDisplayTest, PipeIsNoConsole) {
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const DisplayAbilities abilities = ProbeConsole(write_end);
    EXPECT_FALSE(abilities.reads_back);
    EXPECT_FALSE(abilities.escape_sequences);
    EXPECT_EQ(ChooseDisplay(abilities), Display::kNone);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

}  // namespace
