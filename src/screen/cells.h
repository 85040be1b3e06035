#pragma once
// The cells of a caller's screen: an 80-column text screen of 25 rows, as the
// DOS ANSI driver draws on a VGA in its colour text mode, and the page that the
// rows scrolled off its top make above it.
//
// A cell holds a code page byte and its attribute, never Unicode: which
// letter a code shows is the code page's business (screen/unicode.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelt::screen {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// The colours of the attribute in the VGA's order, as its text-mode
// attribute byte holds them (SGR 31, red, is 4 here).
enum Colour : std::uint8_t {
    kBlack = 0,
    kBlue = 1,
    kGreen = 2,
    kCyan = 3,
    kRed = 4,
    kMagenta = 5,
    kBrown = 6,
    kGrey = 7,
};

// A cell's colours: the attribute byte of the VGA's text mode taken apart
// (bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7 blink).
struct Attribute {
    std::uint8_t foreground = kGrey;   // 0-7
    bool bright = false;               // the foreground's bright form
    std::uint8_t background = kBlack;  // 0-7
    bool blink = false;

    bool operator==(const Attribute&) const = default;
};

// Light grey on black, which the screen starts in and SGR 0 gives.
inline constexpr Attribute kDefaultAttribute{};

constexpr std::uint8_t AttributeByte(Attribute attribute) {
    return static_cast<std::uint8_t>((attribute.foreground & 7) | (attribute.bright ? 0x08 : 0) |
                                     (attribute.background & 7) << 4 |
                                     (attribute.blink ? 0x80 : 0));
}

constexpr Attribute AttributeOf(std::uint8_t byte) {
    return Attribute{static_cast<std::uint8_t>(byte & 7), (byte & 0x08) != 0,
                     static_cast<std::uint8_t>(byte >> 4 & 7), (byte & 0x80) != 0};
}

struct Cell {
    std::uint8_t code = ' ';
    Attribute attribute;

    bool operator==(const Cell&) const = default;
};

using Row = std::array<Cell, kColumns>;

// The rows of the screen and of the page above it. The screen is the last 25
// rows; each time it scrolls, its top row joins the page (or is dropped, for a
// page that keeps none) and a new row comes in at its bottom.
class Page {
  public:
    enum class Scrolled {
        kKept,     // the rows scrolled off stay, for a picture of everything drawn
        kDropped,  // only the screen is kept: memory stays the same however much is drawn
    };

    explicit Page(Scrolled scrolled = Scrolled::kKept);

    // A cell of the screen, row 0 to 24 and column 0 to 79.
    const Cell& At(int row, int column) const;
    void Put(int row, int column, Cell cell);
    // Blanks in `attribute` from `first` to `last` column of a row, both included.
    void Erase(int row, int first, int last, Attribute attribute);
    // The screen's top row moves onto the page (or is dropped); the new
    // bottom row is blank in `attribute`.
    void ScrollUp(Attribute attribute);

    // How many rows the drawing took, from the first row of the page to the
    // last one that shows anything: a character drawn (a blank too), or blanks
    // in a colour other than black. 0 when nothing was drawn.
    int RowsUsed() const { return rows_used_; }
    // The page row at which the screen begins: how many rows have scrolled off.
    int ScreenTop() const { return top_; }
    // The first page row still held: 0 when the rows scrolled off are kept,
    // ScreenTop() when they are dropped.
    int FirstRowHeld() const { return first_held_; }
    // One row of the page, from FirstRowHeld() to ScreenTop() + 24.
    std::span<const Cell, kColumns> PageRow(int page_row) const;

  private:
    Row& ScreenRow(int row);
    void MarkUsed(int row);

    Scrolled scrolled_;
    std::vector<Row> rows_;  // from page row first_held_ on
    int top_ = 0;
    int first_held_ = 0;
    int rows_used_ = 0;
};

}  // namespace quelt::screen
