// The picture compiler's reading of a picture source: glyphs back to their
// code page 437 bytes, colour keys to attributes, and the faults that must stop
// the build rather than produce a wrong picture.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "image_source.h"

namespace quelt::image_tool {
namespace {

std::string Bar(const std::string& cells) {
    return "|" + cells + "|\n";
}

std::string Repeat(const std::string& glyph, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += glyph;
    }
    return out;
}

// A source whose rows are given (the rest blank), all cells in key '.'
// unless colour rows are given too.
std::string Source(const std::vector<std::string>& character_rows,
                   const std::vector<std::string>& colour_rows = {}) {
    std::string source =
        "# test picture\n[legend]\n.  07  blank\nr  04  red\nw 7F\n\n[characters]\n";
    for (int row = 0; row < kRows; ++row) {
        source += Bar(row < static_cast<int>(character_rows.size())
                          ? character_rows[static_cast<std::size_t>(row)]
                          : std::string(kColumns, ' '));
    }
    source += "\n[colours]\n";
    for (int row = 0; row < kRows; ++row) {
        source += Bar(row < static_cast<int>(colour_rows.size())
                          ? colour_rows[static_cast<std::size_t>(row)]
                          : std::string(kColumns, '.'));
    }
    return source;
}

std::uint8_t CharacterAt(const Cells& cells, int column, int row) {
    return cells[static_cast<std::size_t>(((row - 1) * kColumns + column - 1) * 2)];
}

std::uint8_t AttributeAt(const Cells& cells, int column, int row) {
    return cells[static_cast<std::size_t>(((row - 1) * kColumns + column - 1) * 2 + 1)];
}

TEST(PictureSource, EveryCodeOfTheCodePageSurvivesTheRoundTrip) {
    // Codes 0 to 255 over four rows of 64, written with the source glyphs.
    std::vector<std::string> rows;
    for (int row = 0; row < 4; ++row) {
        std::string text;
        for (int i = 0; i < 64; ++i) {
            text += GlyphOfCode(static_cast<std::uint8_t>(row * 64 + i));
        }
        rows.push_back(text + std::string(16, ' '));
    }
    const ParsedPicture picture = ParsePicture(Source(rows));
    ASSERT_TRUE(picture.ok) << "line " << picture.error_line << ": " << picture.error;
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(CharacterAt(picture.cells, code % 64 + 1, code / 64 + 1), code)
            << "glyph " << GlyphOfCode(static_cast<std::uint8_t>(code));
    }
}

TEST(PictureSource, GlyphsAndKeysBecomeCharacterAndAttribute) {
    const std::string row = "░▒▓█⍽" + std::string(74, ' ') + "\u00A0";
    const std::string colours = "rrww." + std::string(74, '.') + "r";
    const ParsedPicture picture = ParsePicture(Source({row}, {colours}));
    ASSERT_TRUE(picture.ok) << "line " << picture.error_line << ": " << picture.error;
    const std::vector<std::uint8_t> characters = {176, 177, 178, 219, 255};
    const std::vector<std::uint8_t> attributes = {0x04, 0x04, 0x7F, 0x7F, 0x07};
    for (int column = 1; column <= 5; ++column) {
        EXPECT_EQ(CharacterAt(picture.cells, column, 1), characters[column - 1]);
        EXPECT_EQ(AttributeAt(picture.cells, column, 1), attributes[column - 1]);
    }
    EXPECT_EQ(CharacterAt(picture.cells, 80, 1), 255) << "no-break space";
    EXPECT_EQ(CharacterAt(picture.cells, 80, 25), ' ');
    EXPECT_EQ(AttributeAt(picture.cells, 80, 25), 0x07);
}

struct Malformed {
    const char* name;
    std::string source;
    int line;                // expected error line, 0 for the source as a whole
    const char* error_part;  // a part of the expected message
};

void PrintTo(const Malformed& malformed, std::ostream* out) {
    *out << malformed.name;
}

class MalformedSource : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedSource, IsRejectedWithItsLine) {
    const ParsedPicture picture = ParsePicture(GetParam().source);
    EXPECT_FALSE(picture.ok);
    EXPECT_EQ(picture.error_line, GetParam().line) << picture.error;
    EXPECT_NE(picture.error.find(GetParam().error_part), std::string::npos) << picture.error;
}

// The first character row is line 8 of Source(), the first colour row line 35.
std::string WithLine(std::string source, int line, const std::string& text) {
    std::size_t start = 0;
    for (int i = 1; i < line; ++i) {
        start = source.find('\n', start) + 1;
    }
    const std::size_t end = source.find('\n', start);
    return source.replace(start, end - start, text);
}

std::string WithoutLastLines(std::string source, int count) {
    for (int i = 0; i < count; ++i) {
        source.erase(source.rfind('\n', source.size() - 2) + 1);
    }
    return source;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedSource,
    ::testing::Values(
        Malformed{"RowOf79Cells", WithLine(Source({}), 10, Bar(std::string(79, ' ')).substr(0, 81)),
                  10, "79 cells, not 80"},
        Malformed{"RowOf81Cells", WithLine(Source({}), 12, "|" + Repeat("█", 81) + "|"), 12,
                  "81 cells, not 80"},
        Malformed{"GlyphOutsideTheCodePage", Source({"€" + std::string(79, ' ')}), 8,
                  "column 1: U+20AC"},
        Malformed{"TabInARow", Source({std::string(40, ' ') + "\t" + std::string(39, ' ')}), 8,
                  "column 41"},
        Malformed{"RowWithoutItsEndBar", WithLine(Source({}), 20, "|" + std::string(80, ' ')), 20,
                  "starts and ends with '|'"},
        Malformed{"InvalidUtf8", Source({"\xC3" + std::string(79, ' ')}), 8, "UTF-8"},
        Malformed{"ColourKeyNotInTheLegend", Source({}, {std::string(79, '.') + "x"}), 35,
                  "column 80"},
        Malformed{"ColourGridOfTwentyFourRows", WithoutLastLines(Source({}), 1), 58,
                  "after 24 rows"},
        Malformed{"DuplicateLegendKey", WithLine(Source({}), 5, "r  0C"), 5, "twice"},
        Malformed{"LegendEntryWithoutAttribute", WithLine(Source({}), 5, "q red"), 5,
                  "two hex digits"},
        Malformed{"NoColourGrid", Source({}).substr(0, Source({}).find("\n[colours]") + 1), 0,
                  "[colours]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelt::image_tool
