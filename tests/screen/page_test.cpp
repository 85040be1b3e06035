// The page of cells alone: the rows it keeps when the screen scrolls, or
// drops, and which rows count as used.

#include <gtest/gtest.h>

#include "screen/cells.h"

namespace quelt::screen {
namespace {

constexpr Attribute kOnRed{kGrey, false, kRed, false};

TEST(Page, KeepsTheRowsScrolledOffTheScreen) {
    Page page;
    page.Put(0, 0, Cell{'a', kDefaultAttribute});
    page.ScrollUp(kDefaultAttribute);
    page.Put(0, 1, Cell{'b', kDefaultAttribute});
    EXPECT_EQ(page.ScreenTop(), 1);
    EXPECT_EQ(page.FirstRowHeld(), 0);
    EXPECT_EQ(page.PageRow(0)[0].code, 'a');
    EXPECT_EQ(page.PageRow(1)[1].code, 'b');
    EXPECT_EQ(page.At(0, 1).code, 'b');
    EXPECT_EQ(page.RowsUsed(), 2);
}

TEST(Page, ThatDropsThemHoldsOnlyTheScreen) {
    Page page(Page::Scrolled::kDropped);
    page.Put(0, 0, Cell{'a', kDefaultAttribute});
    page.Put(1, 0, Cell{'b', kDefaultAttribute});
    for (int i = 0; i < 1000; ++i) {
        page.ScrollUp(kDefaultAttribute);
    }
    page.Put(kRows - 1, 0, Cell{'c', kDefaultAttribute});
    EXPECT_EQ(page.ScreenTop(), 1000);
    EXPECT_EQ(page.FirstRowHeld(), 1000);
    EXPECT_EQ(page.PageRow(1000 + kRows - 1)[0].code, 'c');
    EXPECT_EQ(page.PageRow(1000)[0].code, ' ');
    EXPECT_EQ(page.RowsUsed(), 1000 + kRows);
}

TEST(Page, CountsBlanksAsUsedOnlyWhereTheyShowAColour) {
    Page page;
    page.Erase(3, 0, kColumns - 1, kDefaultAttribute);
    EXPECT_EQ(page.RowsUsed(), 0);
    page.Put(1, 5, Cell{' ', kDefaultAttribute});
    EXPECT_EQ(page.RowsUsed(), 2);
    page.Erase(6, 70, 79, kOnRed);
    EXPECT_EQ(page.RowsUsed(), 7);
    EXPECT_EQ(page.At(6, 69), (Cell{' ', kDefaultAttribute}));
    EXPECT_EQ(page.At(6, 70), (Cell{' ', kOnRed}));
    page.ScrollUp(kOnRed);
    EXPECT_EQ(page.RowsUsed(), 1 + kRows);
}

TEST(Attribute, IsTheVgasAttributeByte) {
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(AttributeByte(AttributeOf(static_cast<std::uint8_t>(byte))), byte);
    }
    EXPECT_EQ(AttributeOf(0x9C), (Attribute{kRed, true, kBlue, true}));
}

}  // namespace
}  // namespace quelt::screen
