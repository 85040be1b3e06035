#pragma once
// The second layer of the screen model: what the DOS ANSI driver does with
// each piece that the parser hands on. It holds the cursor, the current
// attribute (the driver's pen), the saved cursor and the wrap mode, and draws
// on the page's cells (screen/cells.h).
//
// The driver's rules, for an 80 x 25 text screen:
//   - A character is drawn at the cursor in the current attribute and the
//     cursor moves right; one drawn in column 80 moves the cursor to column 1
//     of the next row at once (with the wrap mode on, as it starts), so a line
//     of 80 columns followed by CR LF leaves an empty row after it.
//   - CR goes to column 1; LF goes one row down, and from the bottom row
//     scrolls the screen up, the new row blank in the current attribute;
//     backspace goes one column left, not past column 1; the bell draws
//     nothing; a tab is written as blanks up to the next column of 8, as the
//     DOS console writes it. Every other byte below 32 is drawn as its glyph.
//   - Sequences (ESC [ ... command):
//       H f  cursor to row;column (a row beyond 25 leaves the cursor where it
//            is; a column beyond 80 is column 80)
//       A B C D  up, down, right, left by the count (1 for 0), stopping at
//            the screen's edge
//       s u  save and restore the cursor
//       J    erase the whole screen (whatever the parameter) in the current
//            attribute, cursor to the top left
//       K    erase from the cursor to the end of its row in the current attribute
//       m    attributes: 0 grey on black, 1 bright, 4 blue (the underline of
//            a monochrome screen), 5 blink, 7 black on grey, 8 hidden,
//            30-37 foreground, 40-47 background; others change nothing
//       h l  mode 7: wrap at column 80 on and off; a video mode (0-6, 13-19)
//            clears the screen in grey on black (the 80 columns stay)
//       n p q R  answer, key and keyboard settings: nothing on the screen
//     A sequence that ends in any other byte is no command: that byte is
//     then written as a character would be (a letter drawn, CR obeyed, ESC
//     drawn as its glyph).

#include <cstdint>
#include <string_view>

#include "screen/cells.h"
#include "screen/parser.h"

namespace quelt::screen {

class State final : public ParserHandler {
  public:
    explicit State(Page& page) : page_(page) {}

    void Characters(std::string_view run) override;
    void Control(std::uint8_t byte) override;
    void Escape(const Sequence& sequence) override;

    // The cursor on the screen, from 0.
    int row() const { return row_; }
    int column() const { return column_; }
    Attribute attribute() const { return AttributeOf(attribute_); }
    bool wrap() const { return wrap_; }

    // How often a character drawn in column 80 has moved the cursor to the next row.
    int wraps() const { return wraps_; }
    // True while the cursor is where the last such move put it: nothing drawn
    // and the cursor not moved since.
    bool just_wrapped() const { return just_wrapped_; }

  private:
    // A byte as the driver writes a character: CR, LF, bell, backspace and
    // tab obeyed, any other drawn.
    void Write(std::uint8_t byte);
    void Draw(std::uint8_t code);
    void LineFeed();
    void MoveTo(int row, int column);
    void ClearScreen(Attribute attribute);
    void SelectAttributes(const Sequence& sequence);
    void SetMode(const Sequence& sequence, bool on);

    Page& page_;
    int row_ = 0;
    int column_ = 0;
    int saved_row_ = 0;
    int saved_column_ = 0;
    std::uint8_t attribute_ = AttributeByte(kDefaultAttribute);
    bool wrap_ = true;
    int wraps_ = 0;
    bool just_wrapped_ = false;
};

}  // namespace quelt::screen
