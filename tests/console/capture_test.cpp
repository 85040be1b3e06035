// Capture of the user's screen and the closing dissolve.

#include <string>
#include <vector>

#include "console/stages.h"
#include "console_fixture.h"

namespace quelt::console {
namespace {

using quelt::testing::CellAttribute;

class CaptureTest : public ConsoleTest {
  protected:
    // A user's screen in many colours, blinking cells included.
    void StartOnColouredScreen(std::uint8_t column, std::uint8_t row) {
        StartOn(0x07, column, row);
        for (int y = 1; y <= kRows; ++y) {
            for (int x = 1; x <= kColumns; ++x) {
                // The attribute byte follows the character byte, so this recolours the cell and
                // keeps its pattern character. The product is cut to eight bits: cell (12, 7)
                // gives 33 * 37 = 1221, which becomes 0xC5, with the blink bit set.
                monitor.start_screen.cells[CellOffset(x, y) + 1] =
                    static_cast<std::uint8_t>((x + y * 3) * 37);
            }
        }
        // StartOn has already started the console on the single-colour screen; starting again
        // makes it read the recoloured one, and the capture has to come after that.
        StartConsole(console);
        CaptureScreen(console, capture);
    }

    CaptureState capture;
};

TEST_F(CaptureTest, CaptureKeepsCharactersScreenAndCursorAndDrawsNothing) {
    StartOnColouredScreen(12, 7);
    EXPECT_EQ(capture.SavedScreen, monitor.start_screen.cells);
    for (int y = 1; y <= kRows; ++y) {
        for (int x = 1; x <= kColumns; ++x) {
            ASSERT_EQ(capture.SavedChars[static_cast<std::size_t>((y - 1) * 80 + x - 1)],
                      PatternChar(x, y));
        }
    }
    EXPECT_EQ(capture.SavedCursor.column, 12);
    EXPECT_EQ(capture.SavedCursor.row, 7);
    // The console keeps a pointer into the capture, through which the first drawing can still
    // replace the saved cursor.
    EXPECT_EQ(console.captured_cursor, &capture.SavedCursor);
    EXPECT_FALSE(console.drawing_begun);
}

TEST_F(CaptureTest, DissolveRevealsRowsInDarkGreyThenTheSavedScreen) {
    StartOnColouredScreen(12, 7);
    HideCursor(console);
    console.vga.attribute = 0x4E;
    ClearScreen(console);
    std::vector<VgaState> shown;
    clock.on_wait = [&](const quelt::testing::VirtualClock::Wait&) {
        shown.push_back(console.vga);
    };

    CloseConsole(console, capture);

    std::vector<std::uint16_t> expected_pauses(25, 50);
    expected_pauses.push_back(500);
    EXPECT_EQ(clock.Pauses_ms(), expected_pauses);
    ASSERT_EQ(shown.size(), 26u);
    for (int step = 1; step <= 26; ++step) {
        const VgaState& vga = shown[static_cast<std::size_t>(step - 1)];
        for (int y = 1; y <= kRows; ++y) {
            // Row y appears at step y. Step 26 reveals nothing more: the whole screen is still
            // dark grey at the 500 ms pause, and the saved colours return only after it.
            const bool revealed = y <= step;
            for (int x = 1; x <= kColumns; ++x) {
                const std::uint8_t character = revealed ? PatternChar(x, y) : ' ';
                const std::uint8_t attribute = revealed ? 0x08 : 0x4E;
                ASSERT_EQ(vga.cells[CellOffset(x, y)], character)
                    << "pause " << step << " column " << x << " row " << y;
                ASSERT_EQ(CellAttribute(vga, x, y), attribute)
                    << "pause " << step << " column " << x << " row " << y;
            }
        }
    }
    EXPECT_EQ(console.vga.cells, capture.SavedScreen);
    EXPECT_EQ(CursorColumn(console), 12);
    EXPECT_EQ(CursorRow(console), 7);
    EXPECT_TRUE(console.vga.cursor_visible);
    EXPECT_EQ(console.vga.attribute, 0x07);
}

// HideCursor is the first drawing, so it replaces the start cursor (1, 1) with the reported (30,
// 20) in the capture too. The move to (5, 5) shows that closing goes back to the saved position
// instead of staying at the current one.
TEST_F(CaptureTest, ClosingUsesTheCursorTheMonitorReportedAtTheFirstDrawing) {
    monitor.reported_cursor = CursorPosition{30, 20};
    StartOnColouredScreen(1, 1);
    HideCursor(console);
    MoveCursor(console, 5, 5);
    CloseConsole(console, capture);
    EXPECT_EQ(CursorColumn(console), 30);
    EXPECT_EQ(CursorRow(console), 20);
}

}  // namespace
}  // namespace quelt::console
