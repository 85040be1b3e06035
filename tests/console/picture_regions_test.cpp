// The regions of the three pictures that the console stages write into, as the
// screen shows them after ShowImage.

#include <string>

#include "console_fixture.h"
#include "images/images.h"

namespace quelt::console {
namespace {

using quelt::testing::CellAttribute;
using quelt::testing::RowText;

class PictureRegionsTest : public ConsoleTest {
  protected:
    // Shows the picture; a picture of nothing but blanks has lost its drawing.
    void Show(const images::ScreenImage& image) {
        bool blank = true;
        for (std::size_t offset = 6; offset < 6 + kScreenBytes; offset += 2) {
            blank = blank && image[offset] == ' ';
        }
        ASSERT_FALSE(blank) << "the picture holds nothing but blanks";
        StartOn(0x1E, 3, 3);
        ShowImage(console, image);
    }
};

TEST_F(PictureRegionsTest, ProgressPictureHasAnEmptyBandAndALightShadeBar) {
    Show(images::ProgressImage);
    EXPECT_EQ(RowText(console.vga, 21, 9, 39), std::string(39, ' '));
    EXPECT_EQ(RowText(console.vga, 21, 13, 39), std::string(39, static_cast<char>(176)));
    for (int column = 21; column <= 59; ++column) {
        EXPECT_EQ(CellAttribute(console.vga, column, 13), 0x01) << "bar column " << column;
        EXPECT_EQ(CellAttribute(console.vga, column, 9) & 0x70, 0x00)
            << "band column " << column << " on black";
    }
    EXPECT_EQ(CursorColumn(console), 3);
    EXPECT_EQ(console.vga.attribute, 0x1E);
}

TEST_F(PictureRegionsTest, HelpPictureHasAnEmptyMarqueeWindowAndTheUsageLine) {
    Show(images::HelpImage);
    EXPECT_EQ(RowText(console.vga, 23, 21, 37), std::string(37, ' '));
    for (int column = 23; column <= 59; ++column) {
        EXPECT_EQ(CellAttribute(console.vga, column, 21) & 0x70, 0x00) << "column " << column;
    }
    const std::string gap(1, static_cast<char>(255));
    EXPECT_EQ(RowText(console.vga, 22, 9, 38),
              "Usage: QUELT.EXE /?" + gap + "/D" + gap + "/H" + gap + "/Q" + gap + "/X:<node>");
}

TEST_F(PictureRegionsTest, ErrorPictureHasABlankMessageRowBetweenTwoRules) {
    Show(images::ErrorImage);
    EXPECT_EQ(RowText(console.vga, 1, 14, 80), std::string(80, ' '));
    for (const int row : {13, 15}) {
        EXPECT_EQ(RowText(console.vga, 1, row, 80), std::string(80, static_cast<char>(196)))
            << "row " << row;
        for (int column = 1; column <= kColumns; ++column) {
            ASSERT_EQ(CellAttribute(console.vga, column, row) & 0x0F, 8)
                << "row " << row << " column " << column;
        }
    }
}

}  // namespace
}  // namespace quelt::console
