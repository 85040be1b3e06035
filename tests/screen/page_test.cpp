// The page of cells alone: the rows it keeps when the screen scrolls, or
// drops, or hands on, and which rows count as used.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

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

// The rows that a page which hands them on gives its sink, with the cells
// that each has, however it came.
struct CellSink final : RowSink {
    void TakeRow(std::span<const Cell, kColumns> row) override {
        rows.emplace_back();
        std::copy(row.begin(), row.end(), rows.back().begin());
    }
    std::vector<Row> rows;
};

// The same, with a row that is a line of text made into cells here, as its
// form says: its codes in their attribute, then blanks in the other.
struct TextRowSink final : RowSink {
    void TakeRow(std::span<const Cell, kColumns> row) override {
        rows.emplace_back();
        std::copy(row.begin(), row.end(), rows.back().begin());
    }
    void TakeTextRow(std::string_view codes, Attribute text, Attribute fill) override {
        ++text_rows;
        Row row;
        for (std::size_t column = 0; column < kColumns; ++column) {
            row[column] = column < codes.size()
                              ? Cell{static_cast<std::uint8_t>(codes[column]), text}
                              : Cell{' ', fill};
        }
        rows.push_back(row);
    }
    std::vector<Row> rows;
    int text_rows = 0;
};

TEST(Page, ThatHandsItsRowsOnHoldsOnlyTheScreenAndGivesEveryRowThatLeftIt) {
    CellSink sink;
    Page page(Page::Scrolled::kHandedOn, &sink);
    page.PutRun(0, 0, "first", kOnRed);
    page.Put(1, 3, Cell{'b', kDefaultAttribute});
    page.ScrollUp(kDefaultAttribute);
    page.ScrollUp(kOnRed);
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[0][0], (Cell{'f', kOnRed}));
    EXPECT_EQ(sink.rows[0][5], (Cell{' ', kDefaultAttribute}));
    EXPECT_EQ(sink.rows[1][3], (Cell{'b', kDefaultAttribute}));
    EXPECT_EQ(page.ScreenTop(), 2);
    EXPECT_EQ(page.FirstRowHeld(), 2);
    EXPECT_EQ(page.PageRow(2 + kRows - 1)[79], (Cell{' ', kOnRed}));
    EXPECT_EQ(page.RowsUsed(), 2 + kRows);
}

// A row held as a line of text, and then drawn on in every other way, has
// the cells that drawing on cells gives.
TEST(Page, ThatHandsItsRowsOnGivesALineOfTextTheCellsItShows) {
    CellSink cells;
    TextRowSink texts;
    Page by_cells(Page::Scrolled::kHandedOn, &cells);
    Page by_text(Page::Scrolled::kHandedOn, &texts);
    Page kept;
    for (Page* page : {&by_cells, &by_text, &kept}) {
        page->Erase(0, 0, kColumns - 1, kOnRed);  // a line on red
        page->PutRun(0, 0, "red line", kDefaultAttribute);
        page->PutRun(1, 0, "two", kDefaultAttribute);  // a line in two runs
        page->PutRun(1, 3, " runs", kDefaultAttribute);
        page->PutRun(2, 0, "pen", kDefaultAttribute);  // a run in another pen
        page->PutRun(2, 3, "s", kOnRed);
        page->PutRun(3, 4, "gap", kDefaultAttribute);  // not from the line's end
        page->PutRun(4, 0, "drawn on", kDefaultAttribute);
        page->Put(4, 1, Cell{'X', kOnRed});
        page->PutRun(5, 0, "erased", kDefaultAttribute);
        page->Erase(5, 2, 3, kOnRed);
        page->PutRun(6, 0, "looked at", kDefaultAttribute);
        EXPECT_EQ(page->At(6, 1).code, 'o');
        page->PutRun(6, 9, " then more", kDefaultAttribute);
        for (int i = 0; i < kRows; ++i) {
            page->ScrollUp(kDefaultAttribute);
        }
    }
    ASSERT_EQ(cells.rows.size(), static_cast<std::size_t>(kRows));
    ASSERT_EQ(texts.rows.size(), cells.rows.size());
    EXPECT_GT(texts.text_rows, 0);
    for (int row = 0; row < kRows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(std::ranges::equal(cells.rows[row], kept.PageRow(row)));
        EXPECT_TRUE(std::ranges::equal(texts.rows[row], kept.PageRow(row)));
    }
}

// A clear of the whole screen on a page that hands its rows on: the rows in
// use leave first, as a terminal's scrollback keeps them, and the new screen
// begins below them.
TEST(Page, ThatHandsItsRowsOnHandsOnTheRowsInUseBeforeAClear) {
    CellSink sink;
    Page page(Page::Scrolled::kHandedOn, &sink);
    page.Clear(kDefaultAttribute);
    EXPECT_TRUE(sink.rows.empty()) << "a screen with nothing on it hands on nothing";
    page.PutRun(0, 0, "the callers' lines", kDefaultAttribute);
    page.PutRun(1, 0, "and more", kDefaultAttribute);
    page.Clear(kOnRed);
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[1][0].code, 'a');
    EXPECT_EQ(page.ScreenTop(), 2);
    EXPECT_EQ(page.At(0, 0), (Cell{' ', kOnRed}));
    EXPECT_EQ(page.RowsUsed(), 2 + kRows);
}

TEST(Attribute, IsTheVgasAttributeByte) {
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(AttributeByte(AttributeOf(static_cast<std::uint8_t>(byte))), byte);
    }
    EXPECT_EQ(AttributeOf(0x9C), (Attribute{kRed, true, kBlue, true}));
}

}  // namespace
}  // namespace quelt::screen
