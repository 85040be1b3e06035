// The screen's rows and the page above them.

#include "screen/cells.h"

#include <algorithm>

namespace quelt::screen {

namespace {

bool Visible(Attribute attribute) {
    return attribute.background != kBlack;
}

Row BlankRow(Attribute attribute) {
    Row row;
    row.fill(Cell{' ', attribute});
    return row;
}

}  // namespace

Page::Page(Scrolled scrolled) : scrolled_(scrolled), rows_(kRows, BlankRow(kDefaultAttribute)) {}

const Cell& Page::At(int row, int column) const {
    return rows_[static_cast<std::size_t>(top_ - first_held_ + row)]
                [static_cast<std::size_t>(column)];
}

Row& Page::ScreenRow(int row) {
    return rows_[static_cast<std::size_t>(top_ - first_held_ + row)];
}

void Page::MarkUsed(int row) {
    rows_used_ = std::max(rows_used_, top_ + row + 1);
}

void Page::Put(int row, int column, Cell cell) {
    ScreenRow(row)[static_cast<std::size_t>(column)] = cell;
    MarkUsed(row);
}

void Page::Erase(int row, int first, int last, Attribute attribute) {
    Row& cells = ScreenRow(row);
    std::fill(cells.begin() + first, cells.begin() + last + 1, Cell{' ', attribute});
    if (Visible(attribute)) {
        MarkUsed(row);
    }
}

void Page::ScrollUp(Attribute attribute) {
    ++top_;
    if (scrolled_ == Scrolled::kKept) {
        rows_.push_back(BlankRow(attribute));
    } else {
        std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
        rows_.back() = BlankRow(attribute);
        first_held_ = top_;
    }
    if (Visible(attribute)) {
        MarkUsed(kRows - 1);
    }
}

std::span<const Cell, kColumns> Page::PageRow(int page_row) const {
    return std::span<const Cell, kColumns>(rows_[static_cast<std::size_t>(page_row - first_held_)]);
}

}  // namespace quelt::screen
