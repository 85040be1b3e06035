// The console model: bounds, wrapping and scrolling, attribute arithmetic, the
// start state, and how the model talks to its monitor.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "console_fixture.h"

namespace quelt::console {
namespace {

using quelt::testing::CellAttribute;
using quelt::testing::RecordingMonitor;
using quelt::testing::RowText;

struct PutTextCase {
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    std::string text;
    bool written = false;
};

class PutTextBounds : public ConsoleTest, public ::testing::WithParamInterface<PutTextCase> {};

// The expected screen is built from a copy taken before the call, so a partial write fails as
// surely as a missing one. Cursor and current attribute must survive too, because PutText takes
// its position and colours from its arguments.
TEST_P(PutTextBounds, WritesWholeTextOrNothing) {
    const PutTextCase& c = GetParam();
    StartOn(0x1E, 7, 9);
    const VgaState before = console.vga;

    PutText(console, c.column, c.row, c.text, 0, 8, 0);

    VgaState expected = before;
    if (c.written) {
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            const std::size_t offset = CellOffset(static_cast<int>(c.column + i), c.row);
            expected.cells[offset] = static_cast<std::uint8_t>(c.text[i]);
            expected.cells[offset + 1] = 0x08;
        }
    }
    EXPECT_EQ(console.vga.cells, expected.cells);
    EXPECT_EQ(console.vga.cursor_column, 7);
    EXPECT_EQ(console.vga.cursor_row, 9);
    EXPECT_EQ(console.vga.attribute, 0x1E);
}

// A text has to lie within one row: 80 characters fit from column 1, but from column 2 they would
// end at column 81. At column 65535, adding the length 1 in sixteen bits would wrap to 0, so that
// case catches a bounds check done in too narrow a type.
INSTANTIATE_TEST_SUITE_P(
    Table, PutTextBounds,
    ::testing::Values(PutTextCase{80, 25, "A", true}, PutTextCase{80, 1, "AB", false},
                      PutTextCase{79, 1, "AB", true}, PutTextCase{1, 1, std::string(80, 'x'), true},
                      PutTextCase{2, 1, std::string(80, 'x'), false},
                      PutTextCase{1, 1, std::string(255, 'x'), false},
                      PutTextCase{0, 1, "A", false}, PutTextCase{1, 0, "A", false},
                      PutTextCase{0, 0, "A", false}, PutTextCase{81, 1, "A", false},
                      PutTextCase{1, 26, "A", false}, PutTextCase{65535, 1, "A", false},
                      PutTextCase{1, 65535, "A", false}, PutTextCase{5, 5, "", false},
                      PutTextCase{40, 13, "mid", true}),
    [](const auto& info) {
        // GoogleTest needs unique names without spaces or punctuation, here for example
        // col80row25len1. Two cases with the same column, row and length would clash.
        return "col" + std::to_string(info.param.column) + "row" + std::to_string(info.param.row) +
               "len" + std::to_string(info.param.text.size());
    });

TEST_F(ConsoleTest, PutTextAttributeIsTheEightBitSum) {
    struct Case {
        std::uint8_t background, foreground, extra, attribute;
    };
    // The sum is background * 16 + foreground + extra, cut to eight bits: 7 * 16 + 15 + 128 = 255
    // fits, while 15 * 16 + 15 + 16 = 271 becomes 15.
    const Case cases[] = {
        {0, 8, 0, 0x08}, {1, 14, 0, 0x1E}, {7, 15, 128, 0xFF}, {15, 15, 16, 0x0F}};
    StartOn(0x07);
    for (const Case& c : cases) {
        PutText(console, 3, 4, "z", c.background, c.foreground, c.extra);
        EXPECT_EQ(CellAttribute(console.vga, 3, 4), c.attribute)
            << "background " << int(c.background) << " foreground " << int(c.foreground)
            << " extra " << int(c.extra);
    }
}

// A position off the screen is ignored as a whole rather than clamped: (0, 5) does not even change
// the row. The console is started afresh for each case, so every move is judged from the same
// cursor, (10, 12).
TEST_F(ConsoleTest, MoveCursorIgnoresPositionsOffTheScreen) {
    struct Case {
        std::uint8_t column, row;
        bool moves;
    };
    const Case cases[] = {{0, 0, false},  {0, 5, false},     {5, 0, false},  {81, 1, false},
                          {1, 26, false}, {255, 255, false}, {80, 25, true}, {1, 1, true}};
    for (const Case& c : cases) {
        StartOn(0x07, 10, 12);
        MoveCursor(console, c.column, c.row);
        const CursorPosition expected =
            c.moves ? CursorPosition{c.column, c.row} : CursorPosition{10, 12};
        EXPECT_EQ(CursorColumn(console), expected.column) << int(c.column) << "," << int(c.row);
        EXPECT_EQ(CursorRow(console), expected.row) << int(c.column) << "," << int(c.row);
    }
}

TEST_F(ConsoleTest, ForegroundAndBackgroundArithmetic) {
    enum class Op { kForeground, kBackground };
    struct Case {
        std::uint8_t start;
        Op op;
        std::uint8_t colour;
        std::uint8_t result;
    };
    // SetForeground keeps the background bits 0x70 and takes the low four bits of the colour. A
    // colour above 15 also sets blink, so 0x1C on 0x17 gives 0x10 + 0x0C + 0x80 = 0x9C; a colour
    // below 16 clears it. SetBackground keeps blink and foreground, the bits 0x8F, and takes the
    // low three bits of the colour: 9 on 0x0E gives 0x1E.
    const Case cases[] = {
        {0x1E, Op::kForeground, 7, 0x17},    {0x17, Op::kBackground, 0, 0x07},
        {0x87, Op::kForeground, 9, 0x09},    {0x17, Op::kForeground, 0x1C, 0x9C},
        {0x07, Op::kForeground, 0x80, 0x80}, {0x70, Op::kForeground, 0xFF, 0xFF},
        {0x9E, Op::kBackground, 0, 0x8E},    {0x0E, Op::kBackground, 9, 0x1E},
        {0x0E, Op::kBackground, 0xFF, 0x7E}, {0xF0, Op::kBackground, 0x08, 0x80},
    };
    StartOn(0x07);
    for (const Case& c : cases) {
        console.vga.attribute = c.start;
        if (c.op == Op::kForeground) {
            SetForeground(console, c.colour);
        } else {
            SetBackground(console, c.colour);
        }
        EXPECT_EQ(console.vga.attribute, c.result)
            << (c.op == Op::kForeground ? "SetForeground " : "SetBackground ") << int(c.colour)
            << " on 0x" << std::hex << int(c.start);
    }
}

TEST_F(ConsoleTest, StartTakesTheAttributeUnderTheCursorWithoutBlink) {
    monitor.start_screen = RecordingMonitor::BlankScreen(0x07);
    // The start attribute comes from this one cell, set apart from the 0x07 around it: 0x9E
    // without the blink bit 0x80 is 0x1E.
    monitor.start_screen.cells[CellOffset(5, 3) + 1] = 0x9E;
    monitor.start_screen.cursor_column = 5;
    monitor.start_screen.cursor_row = 3;
    StartConsole(console);

    EXPECT_EQ(console.vga.attribute, 0x1E);
    EXPECT_EQ(CursorColumn(console), 5);
    EXPECT_EQ(CursorRow(console), 3);
    EXPECT_EQ(CellAttribute(console.vga, 5, 3), 0x9E) << "the cell itself is left as found";
    EXPECT_EQ(console.vga.colour_table, StandardColourTable());

    SetForeground(console, 7);
    EXPECT_EQ(console.vga.attribute, 0x17);
    SetBackground(console, 0);
    EXPECT_EQ(console.vga.attribute, 0x07);
}

// The a and b fill columns 79 and 80, and the c goes on at column 1 of the next row. Column 2
// there keeps its old character, so wrapping does not clear the row it enters.
TEST_F(ConsoleTest, WriteTextWrapsAtColumnEighty) {
    StartOn(0x07);
    console.vga.attribute = 0x1E;
    MoveCursor(console, 79, 14);
    WriteText(console, "abc");

    EXPECT_EQ(RowText(console.vga, 79, 14, 2), "ab");
    EXPECT_EQ(RowText(console.vga, 1, 15, 1), "c");
    EXPECT_EQ(CellAttribute(console.vga, 79, 14), 0x1E);
    EXPECT_EQ(CellAttribute(console.vga, 1, 15), 0x1E);
    EXPECT_EQ(console.vga.cells[CellOffset(2, 15)], PatternChar(2, 15));
    EXPECT_EQ(CursorColumn(console), 2);
    EXPECT_EQ(CursorRow(console), 15);
}

TEST_F(ConsoleTest, WriteTextScrollsAfterTheLastCell) {
    StartOn(0x07);
    console.vga.attribute = 0x1E;
    MoveCursor(console, 79, 25);
    WriteText(console, "abc");

    // Only rows 1 to 23 hold plain pattern text after the scroll: row 24 is the old row 25, whose
    // last two cells had been overwritten by the a and b.
    for (int row = 1; row <= 23; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            ASSERT_EQ(console.vga.cells[CellOffset(column, row)], PatternChar(column, row + 1))
                << "row " << row << " column " << column << " holds the row below it";
        }
    }
    EXPECT_EQ(RowText(console.vga, 79, 24, 2), "ab");
    EXPECT_EQ(RowText(console.vga, 1, 25, 80), "c" + std::string(79, ' '));
    // The row scrolled in is blanked in the current attribute 0x1E, not in the 0x07 of the start
    // screen.
    for (int column = 1; column <= kColumns; ++column) {
        ASSERT_EQ(CellAttribute(console.vga, column, 25), 0x1E) << "column " << column;
    }
    EXPECT_EQ(CursorColumn(console), 2);
    EXPECT_EQ(CursorRow(console), 25);
}

TEST_F(ConsoleTest, EndLineGoesToTheNextRowAndScrollsOnTheLast) {
    StartOn(0x07, 33, 10);
    EndLine(console);
    EXPECT_EQ(CursorColumn(console), 1);
    EXPECT_EQ(CursorRow(console), 11);
    // Cell (1, 1) shows whether a scroll took place: it keeps its row 1 character here, and holds
    // the one from row 2 after the line end on row 25.
    EXPECT_EQ(console.vga.cells[CellOffset(1, 1)], PatternChar(1, 1));

    MoveCursor(console, 33, 25);
    EndLine(console);
    EXPECT_EQ(CursorColumn(console), 1);
    EXPECT_EQ(CursorRow(console), 25);
    EXPECT_EQ(console.vga.cells[CellOffset(1, 1)], PatternChar(1, 2));
    EXPECT_EQ(RowText(console.vga, 1, 25, 80), std::string(80, ' '));
}

TEST_F(ConsoleTest, ClearScreenBlanksInTheCurrentAttributeAndHomesTheCursor) {
    StartOn(0x4F, 40, 20);
    ClearScreen(console);
    for (int row = 1; row <= kRows; ++row) {
        ASSERT_EQ(RowText(console.vga, 1, row, 80), std::string(80, ' ')) << "row " << row;
        for (int column = 1; column <= kColumns; ++column) {
            ASSERT_EQ(CellAttribute(console.vga, column, row), 0x4F);
        }
    }
    EXPECT_EQ(CursorColumn(console), 1);
    EXPECT_EQ(CursorRow(console), 1);
}

TEST_F(ConsoleTest, ShowImageCopiesTheFirstTwentyFiveRowsAfterTheHeader) {
    images::ScreenImage image;
    // Bytes that the loop below does not set stay 0xEE, so a copy that starts inside the header
    // differs from the expected cells.
    image.fill(0xEE);
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
        // 31 is odd, so the byte values repeat only every 256 bytes and a copy shifted by fewer
        // bytes is noticed.
        image[6 + i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    StartOn(0x1E, 44, 6);
    ShowImage(console, image);

    EXPECT_TRUE(std::equal(console.vga.cells.begin(), console.vga.cells.end(), image.begin() + 6));
    EXPECT_EQ(CursorColumn(console), 44);
    EXPECT_EQ(CursorRow(console), 6);
    EXPECT_EQ(console.vga.attribute, 0x1E);
}

TEST_F(ConsoleTest, ScreenCopiesAndColourEntriesRoundTrip) {
    StartOn(0x07);
    ScreenBuffer saved{};
    ReadScreen(console, saved);
    ClearScreen(console);
    WriteScreen(console, saved);
    EXPECT_EQ(console.vga.cells, monitor.start_screen.cells);
    EXPECT_EQ(CellChar(console, 80, 25), PatternChar(80, 25));

    WriteColourEntry(console, 200, 1, 62, 0xFF);
    std::uint8_t red = 0, green = 0, blue = 0;
    ReadColourEntry(console, 200, red, green, blue);
    EXPECT_EQ(red, 1);
    EXPECT_EQ(green, 62);
    EXPECT_EQ(blue, 63) << "an entry holds six bits";

    DisplayOff(console);
    PutText(console, 1, 1, "X", 0, 7, 0);
    EXPECT_FALSE(console.vga.display_on);
    DisplayOn(console);
    EXPECT_TRUE(console.vga.display_on);
    EXPECT_EQ(CellChar(console, 1, 1), 'X') << "cells written while the display was off stay";
}

TEST(StandardColourTable, ShowsTheSixteenTextColours) {
    struct Rgb {
        std::uint8_t red, green, blue;
    };
    // Levels are six-bit values, and the sixteen colours use just 0, 21, 42 and 63. Text colour 6
    // breaks the pattern of the dark colours: its green is 21 instead of 42, which makes it brown.
    const std::array<Rgb, 16> expected = {{{0, 0, 0},
                                           {0, 0, 42},
                                           {0, 42, 0},
                                           {0, 42, 42},
                                           {42, 0, 0},
                                           {42, 0, 42},
                                           {42, 21, 0},
                                           {42, 42, 42},
                                           {21, 21, 21},
                                           {21, 21, 63},
                                           {21, 63, 21},
                                           {21, 63, 63},
                                           {63, 21, 21},
                                           {63, 21, 63},
                                           {63, 63, 21},
                                           {63, 63, 63}}};
    const ColourTable table = StandardColourTable();
    for (std::size_t colour = 0; colour < 16; ++colour) {
        // A text colour is not itself the table index; the map gives the entry, and an entry takes
        // three bytes in the order red, green, blue.
        const std::size_t offset = kColourEntryOfTextColour[colour] * 3u;
        EXPECT_EQ(table[offset], expected[colour].red) << "text colour " << colour;
        EXPECT_EQ(table[offset + 1], expected[colour].green) << "text colour " << colour;
        EXPECT_EQ(table[offset + 2], expected[colour].blue) << "text colour " << colour;
    }
    // Entries 64 and up, from byte 192 on, start black.
    for (std::size_t offset = 64 * 3; offset < kColourTableBytes; ++offset) {
        ASSERT_EQ(table[offset], 0) << "entry " << offset / 3;
    }
}

// These calls work on the console's own state, so the read of the start screen remains the sole
// monitor call. Even the pause, which presents a frame once drawing has begun, sends nothing here.
TEST_F(ConsoleTest, ReadingOperationsSendNothingToTheMonitor) {
    StartOn(0x07, 4, 4);
    ScreenBuffer buffer{};
    ReadScreen(console, buffer);
    CellChar(console, 1, 1);
    CursorColumn(console);
    SetForeground(console, 3);
    SetBackground(console, 2);
    std::uint8_t red = 0, green = 0, blue = 0;
    ReadColourEntry(console, 7, red, green, blue);
    Pause(console, 500);

    EXPECT_EQ(monitor.calls,
              std::vector<RecordingMonitor::Call>{RecordingMonitor::Call::kReadStartScreen});
    EXPECT_FALSE(console.drawing_begun);
    EXPECT_EQ(clock.Pauses_ms(), std::vector<std::uint16_t>{500});
}

TEST_F(ConsoleTest, DrawingBeginsOnceAndTakesTheReportedCursor) {
    using Call = RecordingMonitor::Call;
    StartOn(0x07, 1, 1);
    CursorPosition captured{1, 1};
    // The first drawing writes the reported cursor through this pointer as well as into the
    // console's screen state, so its target has to be alive until then.
    console.captured_cursor = &captured;
    monitor.reported_cursor = CursorPosition{30, 20};
    keyboard.Add('k');

    HideCursor(console);
    EXPECT_EQ(CursorColumn(console), 30);
    EXPECT_EQ(CursorRow(console), 20);
    EXPECT_EQ(captured.column, 30);
    EXPECT_EQ(captured.row, 20);

    // WriteText itself sends no frame. The three presents come from the pause, the key poll and
    // the retrace wait, so changes reach the monitor when the program waits or polls.
    WriteText(console, "x");
    Pause(console, 10);
    KeyWaiting(console);
    WaitRetrace(console);
    EXPECT_EQ(monitor.calls, (std::vector<Call>{Call::kReadStartScreen, Call::kBeginDrawing,
                                                Call::kPresent, Call::kPresent, Call::kPresent}));
    ASSERT_EQ(monitor.frames.size(), 3u);
    EXPECT_EQ(monitor.frames[0].cells[CellOffset(30, 20)], 'x');
    EXPECT_FALSE(monitor.frames[0].cursor_visible);
}

// Each console operation, as a test can call it.
struct NamedOperation {
    const char* name;
    std::function<void(Console&)> call;
};

// The break test below covers just the operations listed here, so a new one has to be added by
// hand. The list is built at the first call and then shared.
const std::vector<NamedOperation>& AllOperations() {
    static const std::vector<NamedOperation> operations = {
        {"StartConsole", [](Console& c) { StartConsole(c); }},
        {"ReadScreen",
         [](Console& c) {
             ScreenBuffer b{};
             ReadScreen(c, b);
         }},
        {"WriteScreen", [](Console& c) { WriteScreen(c, ScreenBuffer{}); }},
        {"ShowImage",
         [](Console& c) {
             const images::ScreenImage image{};
             ShowImage(c, image);
         }},
        {"CellChar", [](Console& c) { CellChar(c, 1, 1); }},
        {"PutText", [](Console& c) { PutText(c, 1, 1, "x", 0, 7, 0); }},
        {"MoveCursor", [](Console& c) { MoveCursor(c, 2, 2); }},
        {"CursorColumn", [](Console& c) { CursorColumn(c); }},
        {"CursorRow", [](Console& c) { CursorRow(c); }},
        {"SetForeground", [](Console& c) { SetForeground(c, 1); }},
        {"SetBackground", [](Console& c) { SetBackground(c, 1); }},
        {"WriteText", [](Console& c) { WriteText(c, "x"); }},
        {"WriteAt", [](Console& c) { WriteAt(c, "x", 3, 3); }},
        {"EndLine", [](Console& c) { EndLine(c); }},
        {"ClearScreen", [](Console& c) { ClearScreen(c); }},
        {"HideCursor", [](Console& c) { HideCursor(c); }},
        {"ShowCursor", [](Console& c) { ShowCursor(c); }},
        {"WaitRetrace", [](Console& c) { WaitRetrace(c); }},
        {"DisplayOff", [](Console& c) { DisplayOff(c); }},
        {"DisplayOn", [](Console& c) { DisplayOn(c); }},
        {"ReadColourEntry",
         [](Console& c) {
             std::uint8_t r = 0, g = 0, b = 0;
             ReadColourEntry(c, 1, r, g, b);
         }},
        {"WriteColourEntry", [](Console& c) { WriteColourEntry(c, 1, 1, 1, 1); }},
        {"KeyWaiting", [](Console& c) { KeyWaiting(c); }},
        {"TakeKey", [](Console& c) { TakeKey(c); }},
        {"Pause", [](Console& c) { Pause(c, 1); }},
    };
    return operations;
}

TEST_F(ConsoleTest, EveryOperationEndsTheRunOnABreakRequest) {
    for (const NamedOperation& operation : AllOperations()) {
        // StartOn calls StartConsole, which itself ends the run on a break request, so the request
        // may be made only after the start and must be cleared before the next round.
        StartOn(0x07);
        platform::RequestBreak();
        try {
            operation.call(console);
            // Reached only when the operation returned normally. ADD_FAILURE records the failure
            // without leaving the loop, so the remaining operations are tested too.
            ADD_FAILURE() << operation.name << " went on after a break request";
        } catch (const RunEnded& ended) {
            EXPECT_EQ(ended.exit_code, 255) << operation.name;
            EXPECT_EQ(ended.kind, EndKind::kInterrupted) << operation.name;
        }
        platform::ClearBreakRequest();
    }
}

TEST_F(ConsoleTest, ABreakDuringAWaitEndsTheRunWhenItReturns) {
    const std::vector<NamedOperation> waits = {
        {"Pause", [](Console& c) { Pause(c, 30); }},
        {"WaitRetrace", [](Console& c) { WaitRetrace(c); }},
    };
    // The request appears while the wait is running, so a check made only on entry would miss it.
    clock.on_wait = [](const quelt::testing::VirtualClock::Wait&) { platform::RequestBreak(); };
    for (const NamedOperation& wait : waits) {
        StartOn(0x07);
        EXPECT_THROW(wait.call(console), RunEnded) << wait.name;
        platform::ClearBreakRequest();
    }
}

// A keyboard that reads Ctrl-C as a break request, as the terminal's key reader does.
class BreakingKeyboard : public Keyboard {
  public:
    // The request is raised inside the call, so the console has to look for it after the keyboard
    // answers, or the answer would be used.
    bool KeyWaiting() override {
        platform::RequestBreak();
        return true;
    }
    std::uint8_t TakeKey() override {
        platform::RequestBreak();
        return 3;
    }
};

TEST_F(ConsoleTest, ABreakReadFromTheKeyboardEndsTheRun) {
    BreakingKeyboard breaking;
    StartOn(0x07);
    // A console is tied to its keyboard when it is constructed, hence a second one here; it gets
    // the started screen state by copy instead of a start of its own.
    Console on_breaking(clock, breaking, monitor);
    on_breaking.vga = console.vga;
    EXPECT_THROW(TakeKey(on_breaking), RunEnded);
    // The request from the first call is still set; without clearing it, KeyWaiting could throw on
    // entry and the keyboard's own request would go untested.
    platform::ClearBreakRequest();
    EXPECT_THROW(KeyWaiting(on_breaking), RunEnded);
}

}  // namespace
}  // namespace quelt::console
