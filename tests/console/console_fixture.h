#pragma once
// A console on the test doubles, started from the monitor's start screen.

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/interrupt.h"
#include "support/console_doubles.h"

namespace quelt::console {

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::ClearBreakRequest(); }
    void TearDown() override { platform::ClearBreakRequest(); }

    // Starts the console on a screen of blanks in `attribute` with the cursor at
    // (column, row); each cell's character is chosen so that rows and columns
    // can be told apart.
    void StartOn(std::uint8_t attribute, std::uint8_t column = 1, std::uint8_t row = 1) {
        monitor.start_screen = quelt::testing::RecordingMonitor::BlankScreen(attribute);
        for (int y = 1; y <= kRows; ++y) {
            for (int x = 1; x <= kColumns; ++x) {
                monitor.start_screen.cells[CellOffset(x, y)] = PatternChar(x, y);
            }
        }
        monitor.start_screen.cursor_column = column;
        monitor.start_screen.cursor_row = row;
        StartConsole(console);
    }

    static std::uint8_t PatternChar(int column, int row) {
        return static_cast<std::uint8_t>('!' + (column * 7 + row * 13) % 90);
    }

    quelt::testing::VirtualClock clock;
    quelt::testing::ScriptedKeyboard keyboard;
    quelt::testing::RecordingMonitor monitor;
    Console console{clock, keyboard, monitor};
};

}  // namespace quelt::console
