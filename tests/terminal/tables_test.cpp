#include <gtest/gtest.h>

#include <string_view>

#include "emulated_terminal.h"
#include "terminal/colour_levels.h"
#include "terminal/cp437.h"

namespace quelt::terminal {
namespace {

TEST(ColourLevels, TableMatchesTheRoundedScaleForEverySixBitLevel) {
    for (int level = 0; level < 64; ++level) {
        EXPECT_EQ(kEightBitLevel[static_cast<std::size_t>(level)], ScaleSixBitLevel(level))
            << "level " << level;
        const double exact = level * 255.0 / 63.0;
        EXPECT_LE(std::abs(kEightBitLevel[static_cast<std::size_t>(level)] - exact), 0.5)
            << "level " << level;
    }
    EXPECT_EQ(kEightBitLevel[21], 0x55);
    EXPECT_EQ(kEightBitLevel[42], 0xAA);
    EXPECT_EQ(kEightBitLevel[63], 0xFF);
}

TEST(Cp437, EveryCodeShowsAsOneCellThatReadsBackAsTheSameCode) {
    // All 256 codes written to a terminal as UTF-8, 32 to a row.
    testing::EmulatedTerminal terminal;
    for (int code = 0; code < 256; ++code) {
        if (code % 32 == 0) {
            terminal.Feed("\x1b[" + std::to_string(code / 32 + 1) + "H");
        }
        terminal.Feed(kCp437ToUtf8[static_cast<std::size_t>(code)].view());
    }
    for (int code = 0; code < 256; ++code) {
        const int expected = IsBlankCode(static_cast<std::uint8_t>(code)) ? 32 : code;
        EXPECT_EQ(terminal.Cp437At(code % 32 + 1, code / 32 + 1), expected) << "code " << code;
    }
    // Each glyph took exactly one cell: the row ends right after the 32nd code.
    EXPECT_EQ(terminal.cursor_column(), 33);
}

TEST(Cp437, GraphicFormsOfControlCodesAndKnownLetters) {
    struct Known {
        std::uint8_t code;
        char32_t character;
    };
    const Known known[] = {{0x01, U'☺'}, {0x0D, U'♪'}, {0x1B, U'←'}, {0x7F, U'⌂'},
                           {0x80, U'Ç'}, {0xB0, U'░'}, {0xC4, U'─'}, {0xDB, U'█'},
                           {0xE1, U'ß'}, {0xFE, U'■'}, {0x00, U' '}, {0xFF, U' '}};
    for (const Known& k : known) {
        EXPECT_EQ(kCp437ToUnicode[k.code], k.character) << "code " << int{k.code};
    }
    std::uint8_t code = 0;
    EXPECT_FALSE(Cp437FromUnicode(U'€', code));
    ASSERT_TRUE(Cp437FromUnicode(U' ', code));
    EXPECT_EQ(code, 32);
}

}  // namespace
}  // namespace quelt::terminal
