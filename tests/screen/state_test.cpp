// The DOS ANSI driver's rules, each played through the screen model (its
// parser is tested on its own) and judged by the cells, the cursor and the
// rows used: the immediate wrap at column 80, the cursor's moves, saves and
// limits, the erases in the current colour, the attribute rules, scrolling,
// and what the driver draws of what it does not know.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

namespace quelt::screen {
namespace {

using namespace std::string_literals;

// The characters of a page row, trailing blanks cut.
std::string RowText(const Screen& screen, int page_row) {
    std::string text;
    for (const Cell& cell : screen.Row(page_row)) {
        text += static_cast<char>(cell.code);
    }
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

Cell CellAt(const Screen& screen, int page_row, int column) {
    return screen.Row(page_row)[static_cast<std::size_t>(column)];
}

constexpr Attribute kBlueBackground{kGrey, false, kBlue, false};

TEST(ImmediateWrap, ALineOf80ColumnsAndItsLineEndLeaveAnEmptyRow) {
    Screen screen;
    screen.Feed(std::string(80, 'x'));
    EXPECT_EQ(screen.state().wraps(), 1);
    EXPECT_TRUE(screen.state().just_wrapped());
    EXPECT_EQ(screen.state().row(), 1);
    EXPECT_EQ(screen.state().column(), 0);
    // An attribute changes nothing of where the cursor is.
    screen.Feed("\x1b[0m");
    EXPECT_TRUE(screen.state().just_wrapped());
    screen.Feed("\r\nnext\r\n");
    EXPECT_FALSE(screen.state().just_wrapped());
    EXPECT_EQ(RowText(screen, 0), std::string(80, 'x'));
    EXPECT_EQ(RowText(screen, 1), "");
    EXPECT_EQ(RowText(screen, 2), "next");
    EXPECT_EQ(screen.RowsUsed(), 3);
}

TEST(ImmediateWrap, AWiderLineGoesOnInTheNextRow) {
    Screen screen;
    screen.Feed(std::string(79, 'x') + "yz\r\nnext");
    EXPECT_EQ(RowText(screen, 0), std::string(79, 'x') + "y");
    EXPECT_EQ(RowText(screen, 1), "z");
    EXPECT_EQ(RowText(screen, 2), "next");
    EXPECT_EQ(screen.state().wraps(), 1);
    EXPECT_FALSE(screen.state().just_wrapped());
}

TEST(ImmediateWrap, ALineOf79ColumnsStaysOnItsRow) {
    Screen screen;
    screen.Feed(std::string(79, 'x') + "\r\nnext\r\n");
    EXPECT_EQ(RowText(screen, 1), "next");
    EXPECT_EQ(screen.state().wraps(), 0);
    EXPECT_EQ(screen.RowsUsed(), 2);
}

TEST(ImmediateWrap, WithTheWrapOffColumn80IsWrittenOverAndOver) {
    Screen screen;
    screen.Feed("\x1b[=7l" + std::string(79, 'x') + "abc\x1b[?7h\r\n");
    EXPECT_EQ(RowText(screen, 0), std::string(79, 'x') + "c");
    EXPECT_EQ(screen.state().wraps(), 0);
    EXPECT_TRUE(screen.state().wrap());
    EXPECT_EQ(screen.state().row(), 1);
}

TEST(Cursor, IsSavedAndRestored) {
    Screen screen;
    screen.Feed("ab\x1b[s\x1b[5;10Hcd\x1b[uef");
    EXPECT_EQ(RowText(screen, 0), "abef");
    EXPECT_EQ(RowText(screen, 4), std::string(9, ' ') + "cd");
    EXPECT_EQ(screen.state().row(), 0);
    EXPECT_EQ(screen.state().column(), 4);
}

struct MoveCase {
    const char* name;
    std::string bytes;
    int row;
    int column;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class CursorMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CursorMoves, EndWhereTheDriverPutsTheCursor) {
    const MoveCase& c = GetParam();
    Screen screen;
    screen.Feed(c.bytes);
    EXPECT_EQ(screen.state().row(), c.row);
    EXPECT_EQ(screen.state().column(), c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, CursorMoves,
    ::testing::Values(MoveCase{"PositionFromOne", "\x1b[3;7H", 2, 6},
                      MoveCase{"PositionOfZeroIsOne", "\x1b[0;0f", 0, 0},
                      MoveCase{"PositionOnlyRow", "\x1b[5H", 4, 0},
                      // A row beyond the screen leaves the cursor where it was;
                      // a column beyond it is the last column.
                      MoveCase{"RowBeyondTheScreen", "\x1b[3;3H\x1b[26;1H", 2, 2},
                      MoveCase{"ColumnBeyondTheScreen", "\x1b[25;200H", 24, 79},
                      MoveCase{"MovesStopAtTheEdges", "\x1b[10A\x1b[10D", 0, 0},
                      MoveCase{"DownAndRightStopAtTheEdges", "\x1b[99B\x1b[99C", 24, 79},
                      MoveCase{"CountOfZeroIsOne", "\x1b[5;5H\x1b[0A\x1b[D", 3, 3},
                      MoveCase{"BackspaceStopsAtColumnOne", "ab\b\b\b", 0, 0},
                      MoveCase{"TabGoesToTheNextColumnOf8", "a\tb", 0, 9},
                      MoveCase{"TabAtTheEndWraps", "\x1b[1;77H\t", 1, 0},
                      // Found by the fuzzer: a tab once wrote blanks for ever here.
                      MoveCase{"TabWithTheWrapOff", "\x1b[=7l\x1b[1;78H\t\t", 0, 79}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST(Erase, ToTheEndOfTheLineInTheCurrentColour) {
    Screen screen;
    screen.Feed("abcdef\r\x1b[2C\x1b[44m\x1b[K");
    EXPECT_EQ(RowText(screen, 0), "ab");
    EXPECT_EQ(CellAt(screen, 0, 1), (Cell{'b', kDefaultAttribute}));
    for (int column = 2; column < kColumns; ++column) {
        EXPECT_EQ(CellAt(screen, 0, column), (Cell{' ', kBlueBackground})) << column;
    }
    EXPECT_EQ(screen.state().column(), 2);
}

// A template that begins with a clear screen, after the lines before it: the
// screen is blank in the template's colour, and the template begins at the
// top left. The driver clears the whole screen whatever the parameter.
TEST(Erase, AClearScreenAtATemplatesStart) {
    for (const std::string clear : {"\x1b[2J", "\x1b[J", "\x1b[1J"}) {
        SCOPED_TRACE(clear.substr(1));
        Screen screen;
        screen.Feed("the callers' lines\r\nand more\r\n");
        screen.Feed("\x1b[0;44m" + clear + "Header\r\n");
        EXPECT_EQ(RowText(screen, 0), "Header");
        EXPECT_EQ(RowText(screen, 1), "");
        EXPECT_EQ(CellAt(screen, 0, 0), (Cell{'H', kBlueBackground}));
        EXPECT_EQ(CellAt(screen, 24, 79), (Cell{' ', kBlueBackground}));
        // The whole screen shows the blue.
        EXPECT_EQ(screen.RowsUsed(), kRows);
    }
}

// Where the rows that a clear wipes are kept, as on a page made of what a
// caller saw (a terminal's scrollback): above the cleared screen, whatever
// clears it.
TEST(Erase, AClearScreenHandsOnTheRowsInUseToASinkOfThem) {
    struct Rows final : RowSink {
        void TakeRow(std::span<const Cell, kColumns> row) override {
            std::string text;
            for (const Cell& cell : row) {
                text += static_cast<char>(cell.code);
            }
            texts.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
        }
        std::vector<std::string> texts;
    };
    for (const std::string clear : {"\x1b[2J", "\x1b[=3h"}) {
        SCOPED_TRACE(clear.substr(1));
        Rows rows;
        Screen screen(rows);
        screen.Feed("the callers' lines\r\nand more\r\n\r\n");
        screen.Feed("\x1b[0;44m" + clear + "Header\r\n");
        EXPECT_EQ(rows.texts, (std::vector<std::string>{"the callers' lines", "and more"}));
        EXPECT_EQ(RowText(screen, 2), "Header");
        EXPECT_EQ(screen.page().ScreenTop(), 2);
        EXPECT_EQ(screen.state().row(), 1);
    }
}

TEST(Erase, InBlackUsesNoRows) {
    Screen screen;
    screen.Feed("\x1b[2JHeader\r\n");
    EXPECT_EQ(screen.RowsUsed(), 1);
}

TEST(Erase, SettingAVideoModeClearsInGreyOnBlack) {
    Screen screen;
    screen.Feed("\x1b[44mab\x1b[=3h");
    EXPECT_EQ(CellAt(screen, 0, 0), (Cell{' ', kDefaultAttribute}));
    EXPECT_EQ(screen.state().column(), 0);
    // The driver's own attribute stays.
    EXPECT_EQ(screen.state().attribute(), kBlueBackground);
}

struct AttributeCase {
    const char* name;
    std::string parameters;
    std::uint8_t attribute_byte;
};

void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.name;
}

class AttributeRules : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeRules, GiveTheDriversAttributeByte) {
    const AttributeCase& c = GetParam();
    Screen screen;
    screen.Feed("\x1b[" + c.parameters + "mA");
    EXPECT_EQ(AttributeByte(CellAt(screen, 0, 0).attribute), c.attribute_byte)
        << "ESC[" << c.parameters << "m";
}

INSTANTIATE_TEST_SUITE_P(
    Sgr, AttributeRules,
    ::testing::Values(AttributeCase{"Reset", "1;5;44;0", 0x07}, AttributeCase{"Empty", "44;", 0x07},
                      AttributeCase{"Bright", "1", 0x0F}, AttributeCase{"DarkGrey", "0;1;30", 0x08},
                      AttributeCase{"Red", "31", 0x04}, AttributeCase{"Yellow", "1;33", 0x0E},
                      AttributeCase{"BlueBackground", "44", 0x17},
                      AttributeCase{"Blink", "5", 0x87},
                      AttributeCase{"Everything", "1;31;44;5", 0x9C},
                      // What a colour screen makes of the monochrome underline.
                      AttributeCase{"UnderlineIsBlue", "4", 0x01},
                      AttributeCase{"ReverseIsBlackOnGrey", "1;31;7", 0x78},
                      AttributeCase{"HiddenKeepsBrightAndBlink", "1;5;8", 0x88},
                      AttributeCase{"UnknownChangesNothing", "3;22;39;49;99", 0x07}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
        return std::string(info.param.name);
    });

TEST(Scrolling, TheNewRowIsBlankInTheCurrentAttribute) {
    Screen screen;
    screen.Feed("first\r\n\x1b[44m");
    for (int i = 0; i < kRows - 1; ++i) {
        screen.Feed("\r\n");
    }
    EXPECT_EQ(screen.page().ScreenTop(), 1);
    EXPECT_EQ(RowText(screen, 0), "first");
    EXPECT_EQ(CellAt(screen, kRows, 0), (Cell{' ', kBlueBackground}));
    EXPECT_EQ(CellAt(screen, kRows - 1, 0), (Cell{' ', kDefaultAttribute}));
    EXPECT_EQ(screen.RowsUsed(), kRows + 1);
}

TEST(Scrolling, AWrapInTheBottomRowScrolls) {
    Screen screen;
    screen.Feed("\x1b[25;1H" + std::string(80, 'x') + "y");
    EXPECT_EQ(screen.page().ScreenTop(), 1);
    EXPECT_EQ(RowText(screen, 24), std::string(80, 'x'));
    EXPECT_EQ(RowText(screen, 25), "y");
    EXPECT_EQ(screen.state().row(), 24);
}

// What the driver does not know it draws: the byte that ends an unknown
// sequence, ESC inside a sequence, and the control bytes other than CR, LF,
// backspace, bell and tab, as their glyphs.
TEST(UnknownBytes, AreDrawnAsTheDriverDrawsThem) {
    Screen screen;
    screen.Feed("\x1b[1;2rA\x1b[5\x1b[mB\x01\x1a\x7f\x07\x1bZ\xdb\x1b[6n");
    EXPECT_EQ(RowText(screen, 0), "rA\x1b[mB\x01\x1a\x7fZ\xdb"s);
    EXPECT_EQ(screen.state().column(), 11);
}

TEST(UnknownBytes, AreNeverAFaultWhateverTheyAre) {
    Screen screen;
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += static_cast<char>((i * 7919) % 256);
    }
    screen.Feed(bytes);
    EXPECT_GE(screen.state().row(), 0);
    EXPECT_LT(screen.state().row(), kRows);
    EXPECT_GE(screen.state().column(), 0);
    EXPECT_LT(screen.state().column(), kColumns);
    EXPECT_LE(screen.RowsUsed(), screen.page().ScreenTop() + kRows);
}

}  // namespace
}  // namespace quelt::screen
