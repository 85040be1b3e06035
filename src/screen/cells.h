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
#include <string_view>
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

// Where the rows go that leave a screen which hands them on
// (Page::Scrolled::kHandedOn), in the order in which they leave it.
class RowSink {
  public:
    virtual void TakeRow(std::span<const Cell, kColumns> row) = 0;
    // A row whose first cells hold `codes`, each in `text`, and whose other
    // cells are blank in `fill`: how most rows of a bulletin are drawn, a
    // line written onto a row that came in blank. The page hands such rows on
    // in this form, without making their cells; a sink that reads only cells
    // gets them made here, for TakeRow.
    virtual void TakeTextRow(std::string_view codes, Attribute text, Attribute fill);

  protected:
    ~RowSink() = default;
};

// The rows of the screen and of the page above it. The screen is the last 25
// rows; each time it scrolls, its top row joins the page (or is dropped, or
// handed on, as the page is made) and a new row comes in at its bottom.
class Page {
  public:
    enum class Scrolled {
        kKept,     // the rows scrolled off stay, for a picture of everything drawn
        kDropped,  // only the screen is kept: memory stays the same however much is drawn
        // Only the screen is kept, and every row that leaves it goes to a
        // sink: each row scrolled off its top, and, at a clear of the whole
        // screen, the rows in use before it, which leave the screen the way a
        // terminal with a scrollback keeps them above the cleared screen. The
        // sink so sees every row that a caller saw, in order, and the screen
        // after a clear begins below them.
        kHandedOn,
    };

    // `sink` takes the rows of a page that hands them on (not owned).
    explicit Page(Scrolled scrolled = Scrolled::kKept, RowSink* sink = nullptr);

    // A cell of the screen, row 0 to 24 and column 0 to 79.
    const Cell& At(int row, int column) const;
    void Put(int row, int column, Cell cell);
    // The codes, each in `attribute`, from `column` on; they must fit in the row.
    void PutRun(int row, int column, std::string_view codes, Attribute attribute);
    // Blanks in `attribute` from `first` to `last` column of a row, both included.
    void Erase(int row, int first, int last, Attribute attribute);
    // The whole screen blank in `attribute` (for a page that hands its rows
    // on, after the rows in use have left it).
    void Clear(Attribute attribute);
    // The screen's top row moves onto the page (or is dropped, or handed on);
    // the new bottom row is blank in `attribute`.
    void ScrollUp(Attribute attribute);

    // How many rows the drawing took, from the first row of the page to the
    // last one that shows anything: a character drawn (a blank too), or blanks
    // in a colour other than black. 0 when nothing was drawn.
    int RowsUsed() const { return rows_used_; }
    // The page row at which the screen begins: how many rows have scrolled off
    // (or, for a page that hands them on, left the screen).
    int ScreenTop() const { return top_; }
    // The first page row still held: 0 when the rows scrolled off are kept,
    // ScreenTop() when they are dropped or handed on.
    int FirstRowHeld() const { return first_held_; }
    // One row of the page, from FirstRowHeld() to ScreenTop() + 24.
    std::span<const Cell, kColumns> PageRow(int page_row) const;

  private:
    // A row of a page that hands its rows on, held as a line of text while it
    // is one: `length` codes in `text`, then blanks in `fill`. Its cells are
    // made (and the line forgotten) when anything else is done to it.
    struct TextRow {
        bool is_text = true;
        std::uint8_t length = 0;
        Attribute text;
        Attribute fill;
        std::array<char, kColumns> codes;
    };

    // Where screen row `row` is in rows_.
    std::size_t IndexOf(int row) const;
    void MarkUsed(int row);
    // The cells of the row at `index`, made from its line of text where it is one.
    Row& CellsOf(std::size_t index) const;
    // The row at `index` blank in `attribute`.
    void Blank(std::size_t index, Attribute attribute);

    Scrolled scrolled_;
    RowSink* sink_;
    // Every row from page row first_held_ on; or, where only the screen is
    // held, its 25 rows in turn, the top one at ring_. Made from text_rows_
    // when they are looked at.
    mutable std::vector<Row> rows_;
    mutable std::array<TextRow, kRows> text_rows_{};
    std::size_t ring_ = 0;
    int top_ = 0;
    int first_held_ = 0;
    int rows_used_ = 0;
};

}  // namespace quelt::screen
