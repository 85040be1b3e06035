#pragma once
// A model of the screen that a caller's terminal draws: a bulletin's or a
// template's bytes played onto an 80-column text screen the way the DOS ANSI
// driver plays them, giving the cells and how many rows the drawing took.
// Three layers, each of its own: the parser (screen/parser.h) splits the
// bytes, the state (screen/state.h) moves the cursor and holds the pen, the
// page (screen/cells.h) owns the cells. Any bytes at all can be played: what
// the driver does not know it passes over or draws, as the driver does.

#include <span>
#include <string_view>

#include "screen/cells.h"
#include "screen/parser.h"
#include "screen/state.h"

namespace quelt::screen {

class Screen {
  public:
    explicit Screen(Page::Scrolled scrolled = Page::Scrolled::kKept)
        : page_(scrolled), state_(page_) {}
    // A screen that hands the rows that leave it to `sink` (Page::Scrolled::kHandedOn).
    explicit Screen(RowSink& sink) : page_(Page::Scrolled::kHandedOn, &sink), state_(page_) {}
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Plays the bytes, in as many pieces as the caller likes.
    void Feed(std::string_view bytes) { parser_.Feed(bytes, state_); }

    const Page& page() const { return page_; }
    const State& state() const { return state_; }
    const Parser& parser() const { return parser_; }

    int RowsUsed() const { return page_.RowsUsed(); }
    std::span<const Cell, kColumns> Row(int page_row) const { return page_.PageRow(page_row); }

  private:
    Page page_;
    State state_;
    Parser parser_;
};

}  // namespace quelt::screen
