// The screen's rows and the page above them.

#include "screen/cells.h"

#include <algorithm>
#include <cstring>

namespace quelt::screen {

namespace {

// Only blanks are judged here, so the foreground and the blink don't matter: a blank cell shows
// nothing but its background.
bool Visible(Attribute attribute) {
    return attribute.background != kBlack;
}

Row BlankRow(Attribute attribute) {
    Row row;
    row.fill(Cell{' ', attribute});
    return row;
}

}  // namespace

// `codes` must hold no more than kColumns bytes, as the loop writes one cell per code without a
// bound check.
void RowSink::TakeTextRow(std::string_view codes, Attribute text, Attribute fill) {
    Row row = BlankRow(fill);
    for (std::size_t column = 0; column < codes.size(); ++column) {
        row[column] = Cell{static_cast<std::uint8_t>(codes[column]), text};
    }
    TakeRow(row);
}

Page::Page(Scrolled scrolled, RowSink* sink)
    : scrolled_(scrolled), sink_(sink), rows_(kRows, BlankRow(kDefaultAttribute)) {
    // rows_ starts out blank in the same attribute, so a row's text form and its cells agree from
    // the start.
    for (TextRow& row : text_rows_) {
        // Only a page that hands its rows on holds them as text.
        row.is_text = scrolled_ == Scrolled::kHandedOn;
        row.fill = kDefaultAttribute;
    }
}

std::size_t Page::IndexOf(int row) const {
    if (scrolled_ == Scrolled::kKept) {
        return static_cast<std::size_t>(top_ - first_held_ + row);
    }
    // Only the screen is held, its rows in turn: a scroll moves where the top is.
    const std::size_t index = ring_ + static_cast<std::size_t>(row);
    // One subtraction is enough, since ring_ and `row` are both below 25: with ring_ at 3, screen
    // row 23 gives 26 and so index 1.
    return index < static_cast<std::size_t>(kRows) ? index : index - kRows;
}

// Const, yet it may write the mutable rows: even a read through At turns a text row into cells.
// From then on the cells alone count, until Blank makes the row text again.
Row& Page::CellsOf(std::size_t index) const {
    Row& cells = rows_[index];
    if (scrolled_ != Scrolled::kHandedOn || !text_rows_[index].is_text) {
        return cells;
    }
    TextRow& text = text_rows_[index];
    for (std::size_t column = 0; column < kColumns; ++column) {
        cells[column] = column < text.length
                            ? Cell{static_cast<std::uint8_t>(text.codes[column]), text.text}
                            : Cell{' ', text.fill};
    }
    text.is_text = false;
    return cells;
}

// For a page that hands rows on, the old cells and codes stay in place unread: is_text hides the
// former, a length of 0 the latter.
void Page::Blank(std::size_t index, Attribute attribute) {
    if (scrolled_ == Scrolled::kHandedOn) {
        TextRow& text = text_rows_[index];
        text.is_text = true;
        text.length = 0;
        text.fill = attribute;
        return;
    }
    rows_[index].fill(Cell{' ', attribute});
}

const Cell& Page::At(int row, int column) const {
    return CellsOf(IndexOf(row))[static_cast<std::size_t>(column)];
}

void Page::MarkUsed(int row) {
    // Counted from the first row of the page, so scrolling never lowers it: with top_ at 10,
    // screen row 4 gives 15.
    rows_used_ = std::max(rows_used_, top_ + row + 1);
}

void Page::Put(int row, int column, Cell cell) {
    CellsOf(IndexOf(row))[static_cast<std::size_t>(column)] = cell;
    MarkUsed(row);
}

void Page::PutRun(int row, int column, std::string_view codes, Attribute attribute) {
    if (codes.empty()) {
        return;
    }
    const std::size_t index = IndexOf(row);
    TextRow* text = scrolled_ == Scrolled::kHandedOn ? &text_rows_[index] : nullptr;
    // A line of text has one attribute and no gaps. After 10 codes, a run at column 10 in the same
    // attribute extends it; one at column 12, or in another colour, needs cells. An empty line
    // takes any attribute.
    if (text != nullptr && text->is_text && static_cast<std::size_t>(column) == text->length &&
        (text->length == 0 || text->text == attribute)) {
        // The line of text goes on.
        std::memcpy(text->codes.data() + text->length, codes.data(), codes.size());
        text->length = static_cast<std::uint8_t>(text->length + codes.size());
        text->text = attribute;
    } else {
        Cell* cells = CellsOf(index).data() + column;
        for (const char code : codes) {
            *cells++ = Cell{static_cast<std::uint8_t>(code), attribute};
        }
    }
    MarkUsed(row);
}

void Page::Erase(int row, int first, int last, Attribute attribute) {
    const std::size_t index = IndexOf(row);
    if (first == 0 && last == kColumns - 1) {
        Blank(index, attribute);
    } else {
        Row& cells = CellsOf(index);
        std::fill(cells.begin() + first, cells.begin() + last + 1, Cell{' ', attribute});
    }
    if (Visible(attribute)) {
        MarkUsed(row);
    }
}

void Page::Clear(Attribute attribute) {
    if (scrolled_ == Scrolled::kHandedOn) {
        // The rows in use leave the screen above it, blank rows coming in
        // below them, as if the screen had scrolled them off.
        for (int in_use = rows_used_ - top_; in_use > 0; --in_use) {
            ScrollUp(kDefaultAttribute);
        }
    }
    for (int row = 0; row < kRows; ++row) {
        Erase(row, 0, kColumns - 1, attribute);
    }
}

void Page::ScrollUp(Attribute attribute) {
    ++top_;
    if (scrolled_ == Scrolled::kKept) {
        rows_.push_back(BlankRow(attribute));
    } else {
        // The sink must get the row before Blank below reuses its slot. Without a sink the row is
        // simply dropped.
        if (scrolled_ == Scrolled::kHandedOn && sink_ != nullptr) {
            const TextRow& text = text_rows_[ring_];
            if (text.is_text) {
                sink_->TakeTextRow(std::string_view(text.codes.data(), text.length), text.text,
                                   text.fill);
            } else {
                sink_->TakeRow(rows_[ring_]);
            }
        }
        // The top row becomes the new bottom one.
        Blank(ring_, attribute);
        ring_ = ring_ + 1 < static_cast<std::size_t>(kRows) ? ring_ + 1 : 0;
        first_held_ = top_;
    }
    if (Visible(attribute)) {
        MarkUsed(kRows - 1);
    }
}

// The span points into rows_, so take what is needed from it before the page is drawn on or
// scrolled: a scroll may move the kept rows in memory or reuse a held one.
std::span<const Cell, kColumns> Page::PageRow(int page_row) const {
    if (scrolled_ == Scrolled::kKept) {
        return std::span<const Cell, kColumns>(
            rows_[static_cast<std::size_t>(page_row - first_held_)]);
    }
    return std::span<const Cell, kColumns>(CellsOf(IndexOf(page_row - top_)));
}

}  // namespace quelt::screen
