// Which display the Windows console host draws on, from what the console's
// output offers; and what the probe finds where there is no console.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/terminal_windows.h"

namespace {

using quelt::platform::ChooseDisplay;
using quelt::platform::ConsoleAbilities;
using quelt::platform::ProbeConsole;
using quelt::platform::WindowsDisplay;

TEST(WindowsDisplayTest, ReadingBackComesFirstThenEscapeSequences) {
    struct Case {
        bool reads_back;
        bool virtual_terminal;
        WindowsDisplay expected;
    };
    const Case cases[] = {
        // A classic console, with or without escape sequences: the console API
        // captures the user's screen and fades the colours it shows.
        {true, false, WindowsDisplay::kConsoleApi},
        {true, true, WindowsDisplay::kConsoleApi},
        // A pseudo-console that gives nothing back: the frame writer.
        {false, true, WindowsDisplay::kVirtualTerminal},
        // Neither: the run without a terminal.
        {false, false, WindowsDisplay::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseDisplay(ConsoleAbilities{c.reads_back, c.virtual_terminal}), c.expected)
            << "reads back " << c.reads_back << ", escape sequences " << c.virtual_terminal;
    }
}

TEST(WindowsDisplayTest, PipeIsNoConsole) {
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const ConsoleAbilities abilities = ProbeConsole(write_end);
    EXPECT_FALSE(abilities.reads_back);
    EXPECT_FALSE(abilities.virtual_terminal);
    EXPECT_EQ(ChooseDisplay(abilities), WindowsDisplay::kNone);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

}  // namespace
