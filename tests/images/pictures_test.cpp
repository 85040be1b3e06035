// The fixed regions and texts of the three pictures, read straight from the
// image data: the parts of the program that write into the pictures, and the
// user, rely on every one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "images/images.h"

namespace quelt::images {
namespace {

struct Cell {
    std::uint8_t character = 0;
    std::uint8_t attribute = 0;
};

Cell At(const ScreenImage& image, int column, int row) {
    const auto offset = static_cast<std::size_t>(6 + (row - 1) * 160 + (column - 1) * 2);
    return {image[offset], image[offset + 1]};
}

// The characters of columns first to last of a row.
std::string Text(const ScreenImage& image, int row, int first, int last) {
    std::string text;
    for (int column = first; column <= last; ++column) {
        text += static_cast<char>(At(image, column, row).character);
    }
    return text;
}

bool IsBlank(const Cell& cell) {
    return cell.character == ' ' && (cell.attribute & 0xF0) == 0;
}

// Columns of a row that are not blank on black, for failure messages.
std::vector<int> NonBlankColumns(const ScreenImage& image, int row, int first, int last) {
    std::vector<int> columns;
    for (int column = first; column <= last; ++column) {
        if (!IsBlank(At(image, column, row))) {
            columns.push_back(column);
        }
    }
    return columns;
}

void ExpectColour(const ScreenImage& image, int row, int first, int last, std::uint8_t attribute) {
    for (int column = first; column <= last; ++column) {
        EXPECT_EQ(At(image, column, row).attribute, attribute)
            << "column " << column << ", row " << row;
    }
}

constexpr std::uint8_t kLightShade = 176;
constexpr std::uint8_t kRule = 196;

struct NamedImage {
    const char* name;
    const ScreenImage* image;
};

void PrintTo(const NamedImage& image, std::ostream* out) {
    *out << image.name;
}

class EveryImage : public ::testing::TestWithParam<NamedImage> {};

TEST_P(EveryImage, HeaderSaysEightyColumnsHundredRowsSixteenThousandBytes) {
    const ScreenImage& image = *GetParam().image;
    const std::vector<std::uint8_t> header(image.begin(), image.begin() + 6);
    EXPECT_EQ(header, (std::vector<std::uint8_t>{80, 0, 100, 0, 0x80, 0x3E}));
    EXPECT_EQ(image.size(), 16006u);
}

TEST_P(EveryImage, RowsBelowTheScreenAreBlanksInLightGrey) {
    const ScreenImage& image = *GetParam().image;
    for (int row = 26; row <= 100; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell cell = At(image, column, row);
            ASSERT_TRUE(cell.character == ' ' && cell.attribute == 0x07)
                << "column " << column << ", row " << row;
        }
    }
}

TEST_P(EveryImage, NothingBlinks) {
    const ScreenImage& image = *GetParam().image;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(At(image, column, row).attribute & 0x80, 0)
                << "column " << column << ", row " << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, EveryImage,
                         ::testing::Values(NamedImage{"Progress", &ProgressImage},
                                           NamedImage{"Help", &HelpImage},
                                           NamedImage{"Error", &ErrorImage}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cell of rows 1 to 25 that is not blank, with its position.
template <typename Check>
void ForEachDrawnCell(const ScreenImage& image, int first_row, int last_row, Check check) {
    for (int row = first_row; row <= last_row; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell cell = At(image, column, row);
            if (cell.character != ' ') {
                check(column, row, cell);
            }
        }
    }
}

// ---------------------------------------------------------------- progress

TEST(ProgressImage, BarRowHoldsLightShadeInBlueAndMessageRowIsBlank) {
    for (int column = 21; column <= 59; ++column) {
        const Cell bar = At(ProgressImage, column, 13);
        EXPECT_EQ(bar.character, kLightShade) << "bar column " << column;
        EXPECT_EQ(bar.attribute, 0x01) << "bar column " << column;
    }
    EXPECT_EQ(NonBlankColumns(ProgressImage, 9, 21, 59), std::vector<int>{});
}

TEST(ProgressImage, FramesJoinAtTheirCornersEdgesAndConnectors) {
    struct Mark {
        int column;
        int row;
        std::uint8_t character;
    };
    const Mark marks[] = {
        {20, 8, 218},  {60, 8, 191},  {20, 9, ':'},  {60, 9, '|'},  {20, 10, 192}, {60, 10, 217},
        {24, 10, 194}, {56, 10, 194}, {24, 11, '|'}, {56, 11, '|'}, {24, 12, 193}, {56, 12, 193},
        {20, 12, 218}, {60, 12, 191}, {20, 13, '|'}, {60, 13, ':'}, {20, 14, 192}, {60, 14, 217},
    };
    for (const Mark& mark : marks) {
        const Cell cell = At(ProgressImage, mark.column, mark.row);
        EXPECT_EQ(cell.character, mark.character)
            << "column " << mark.column << ", row " << mark.row;
        EXPECT_EQ(cell.attribute, 0x08) << "column " << mark.column << ", row " << mark.row;
    }
    // Between the corners the edges are a broken line in dark grey; row 14
    // also carries the scale's tick marks.
    const std::set<std::uint8_t> edge_characters = {kRule, 250, '-'};
    for (const int row : {8, 10, 12, 14}) {
        for (int column = 21; column <= 59; ++column) {
            const Cell cell = At(ProgressImage, column, row);
            const bool connector = (column == 24 || column == 56) && (row == 10 || row == 12);
            if (!connector && cell.character != 194) {
                EXPECT_TRUE(edge_characters.count(cell.character) == 1)
                    << "column " << column << ", row " << row;
            }
            EXPECT_EQ(cell.attribute, 0x08) << "column " << column << ", row " << row;
        }
    }
}

TEST(ProgressImage, ScaleLabelsHaveTicksAboveEveryDigit) {
    EXPECT_EQ(Text(ProgressImage, 15, 21, 59), "10  20  30  40  50  60  70  80  90  100");
    EXPECT_EQ(NonBlankColumns(ProgressImage, 15, 1, 20), std::vector<int>{});
    EXPECT_EQ(NonBlankColumns(ProgressImage, 15, 60, 80), std::vector<int>{});
    for (int column = 21; column <= 59; ++column) {
        const Cell label = At(ProgressImage, column, 15);
        const bool digit = label.character != ' ';
        EXPECT_EQ(At(ProgressImage, column, 14).character == 194, digit) << "column " << column;
        if (digit) {
            EXPECT_EQ(label.attribute, label.character == '0' ? 0x01 : 0x09) << "column " << column;
        }
    }
}

TEST(ProgressImage, CreditLineInDarkGreyOnRowSixteenOrSeventeen) {
    const std::string credit = "QuElT v1.00";
    int found_on_row = 0;
    for (int row = 1; row <= 25; ++row) {
        const auto at = Text(ProgressImage, row, 1, 80).find(credit);
        if (at == std::string::npos) {
            continue;
        }
        EXPECT_EQ(found_on_row, 0) << "credit line also on row " << row;
        found_on_row = row;
        ExpectColour(ProgressImage, row, static_cast<int>(at) + 1,
                     static_cast<int>(at + credit.size()), 0x08);
    }
    EXPECT_TRUE(found_on_row == 16 || found_on_row == 17) << "row " << found_on_row;
}

TEST(ProgressImage, BoxAndScaleRowsHoldNothingBesideTheBoxes) {
    for (int row = 8; row <= 15; ++row) {
        EXPECT_EQ(NonBlankColumns(ProgressImage, row, 1, 19), std::vector<int>{}) << "row " << row;
        EXPECT_EQ(NonBlankColumns(ProgressImage, row, 61, 80), std::vector<int>{}) << "row " << row;
    }
}

TEST(ProgressImage, BandsUseRedLightRedDarkGreyAndWhiteOnBlack) {
    const std::set<int> scheme = {4, 12, 8, 15};
    for (const auto& [first, last] : {std::pair{1, 7}, std::pair{18, 25}}) {
        int drawn = 0;
        ForEachDrawnCell(ProgressImage, first, last, [&](int column, int row, const Cell& cell) {
            ++drawn;
            EXPECT_EQ(scheme.count(cell.attribute), 1u) << "column " << column << ", row " << row;
        });
        EXPECT_GT(drawn, 80) << "rows " << first << " to " << last << " carry no band";
    }
    ForEachDrawnCell(ProgressImage, 1, 25, [](int column, int row, const Cell& cell) {
        EXPECT_EQ(cell.attribute & 0xF0, 0) << "column " << column << ", row " << row;
    });
}

// ---------------------------------------------------------------- help

TEST(HelpImage, UsageLineKeepsTheFourHiddenSeparators) {
    EXPECT_EQ(Text(HelpImage, 9, 22, 59), "Usage: QUELT.EXE /?\xFF/D\xFF/H\xFF/Q\xFF/X:<node>");
    ExpectColour(HelpImage, 9, 22, 27, 0x09);
    ExpectColour(HelpImage, 9, 28, 59, 0x0F);
    EXPECT_EQ(NonBlankColumns(HelpImage, 9, 1, 21), std::vector<int>{});
    EXPECT_EQ(NonBlankColumns(HelpImage, 9, 60, 80), std::vector<int>{});
}

struct OptionRow {
    int row;
    const char* option;  // empty: the continuation row
    std::string description;
};

void PrintTo(const OptionRow& line, std::ostream* out) {
    *out << "row " << line.row;
}

class HelpOptionList : public ::testing::TestWithParam<OptionRow> {};

TEST_P(HelpOptionList, OptionDashAndDescriptionInTheirColumnsAndColours) {
    const OptionRow& line = GetParam();
    const int row = line.row;
    const int end = 27 + static_cast<int>(line.description.size());
    const std::string option = line.option;
    if (option.empty()) {
        EXPECT_EQ(NonBlankColumns(HelpImage, row, 1, 27), std::vector<int>{});
    } else {
        EXPECT_EQ(Text(HelpImage, row, 1, 27), std::string(20, ' ') + option + "  -  ");
        ExpectColour(HelpImage, row, 21, 22, 0x0F);
        EXPECT_EQ(At(HelpImage, 25, row).attribute, 0x07);
    }
    EXPECT_EQ(Text(HelpImage, row, 28, end), line.description);
    ExpectColour(HelpImage, row, 28, end, 0x09);
    EXPECT_EQ(NonBlankColumns(HelpImage, row, end + 1, 80), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, HelpOptionList,
                         ::testing::Values(OptionRow{11, "/?", "Display this cool helpscreen"},
                                           OptionRow{12, "/D", "Don't show hidden users"},
                                           OptionRow{13, "/H", "Use handles instead of real names"},
                                           OptionRow{14, "/Q",
                                                     "Don't send any output to the screen"},
                                           OptionRow{15, "/X", "Exclude a certain node from being"},
                                           OptionRow{16, "", "displayed, ie. \"/X:2:280/1\""}),
                         [](const auto& info) { return "Row" + std::to_string(info.param.row); });

TEST(HelpImage, ExampleOfTheExcludeOptionIsQuoted) {
    const std::string row16 = Text(HelpImage, 16, 28, 80);
    const std::string prefix = "displayed, ie. \"/X:";
    ASSERT_EQ(row16.substr(0, prefix.size()), prefix);
    const auto closing = row16.find('"', prefix.size());
    ASSERT_NE(closing, std::string::npos);
    EXPECT_GT(closing, prefix.size()) << "no node address in the example";
}

TEST(HelpImage, TitleAndDocumentationHintInDarkGrey) {
    struct Line {
        int row;
        int column;
        std::string text;
    };
    const Line lines[] = {{7, 25, "Quelt Help"},
                          {18, 24, "For better and more specific help,"},
                          {19, 21, "read the documentation file (QUELT.DOC)"}};
    for (const Line& line : lines) {
        const int end = line.column + static_cast<int>(line.text.size()) - 1;
        EXPECT_EQ(Text(HelpImage, line.row, line.column, end), line.text) << "row " << line.row;
        ExpectColour(HelpImage, line.row, line.column, end, 0x08);
        EXPECT_TRUE(IsBlank(At(HelpImage, line.column - 1, line.row))) << "row " << line.row;
        EXPECT_TRUE(IsBlank(At(HelpImage, end + 1, line.row))) << "row " << line.row;
    }
}

TEST(HelpImage, MarqueeWindowIsBlankAndFramedByArtwork) {
    EXPECT_EQ(NonBlankColumns(HelpImage, 21, 23, 59), std::vector<int>{});
    for (const int column : {21, 22, 60}) {
        EXPECT_NE(At(HelpImage, column, 21).character, ' ') << "column " << column;
    }
}

TEST(HelpImage, BlackBackgroundAndLogoInBlueWithWhiteAndGrey) {
    ForEachDrawnCell(HelpImage, 1, 25, [](int column, int row, const Cell& cell) {
        EXPECT_EQ(cell.attribute & 0xF0, 0) << "column " << column << ", row " << row;
    });
    int blue = 0;
    ForEachDrawnCell(HelpImage, 3, 5, [&](int column, int, const Cell& cell) {
        if (column >= 24 && column <= 57) {
            blue += cell.attribute == 0x01;
            EXPECT_TRUE(cell.attribute == 0x01 || cell.attribute == 0x07 || cell.attribute == 0x0F)
                << "column " << column;
        }
    });
    EXPECT_GT(blue, 40);
}

// ---------------------------------------------------------------- error

TEST(ErrorImage, MessageRowIsBlankBetweenTwoUnbrokenRules) {
    for (int column = 1; column <= 80; ++column) {
        for (const int row : {13, 15}) {
            const Cell rule = At(ErrorImage, column, row);
            EXPECT_EQ(rule.character, kRule) << "column " << column << ", row " << row;
            EXPECT_EQ(rule.attribute, 0x08) << "column " << column << ", row " << row;
        }
    }
    EXPECT_EQ(NonBlankColumns(ErrorImage, 14, 1, 80), std::vector<int>{});
}

TEST(ErrorImage, BannerStaysInItsAreaAndColours) {
    const std::set<int> foregrounds = {7, 8, 15, 4};
    const std::set<int> backgrounds = {0, 7, 4};
    int drawn = 0;
    for (int row = 1; row <= 25; ++row) {
        if (row >= 13 && row <= 15) {
            continue;
        }
        for (int column = 1; column <= 80; ++column) {
            const Cell cell = At(ErrorImage, column, row);
            const bool in_banner = row >= 3 && row <= 10 && column >= 14 && column <= 67;
            if (!in_banner) {
                EXPECT_TRUE(IsBlank(cell)) << "column " << column << ", row " << row;
                continue;
            }
            if (cell.character == ' ' && (cell.attribute & 0xF0) == 0) {
                continue;
            }
            ++drawn;
            EXPECT_EQ(foregrounds.count(cell.attribute & 0x0F), 1u)
                << "column " << column << ", row " << row;
            EXPECT_EQ(backgrounds.count(cell.attribute >> 4), 1u)
                << "column " << column << ", row " << row;
        }
    }
    EXPECT_GT(drawn, 150);
}

}  // namespace
}  // namespace quelt::images
