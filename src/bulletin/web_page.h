#pragma once
// The bulletin as a web page: the rows of the screen model that a caller's
// terminal draws (screen/screen.h), each cell in its glyph and colours, made
// into one self-contained HTML document in UTF-8.
//
// The document holds its style and nothing else: no script, no event, no
// resource from anywhere, and a Content-Security-Policy that lets the browser
// load none. Each row of the screen is one line of a <pre>, so that copying
// the page gives the bulletin's text; each run of cells that look alike is
// one element. Every text of the page (the board's name, the date, the cells)
// goes through one escape step, PageLetters::Append, so nothing in them is
// ever read as markup.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/date.h"
#include "base/text.h"
#include "screen/cells.h"
#include "screen/unicode.h"

namespace quelt::bulletin {

// The 16 colours of the VGA's text mode, as its standard colour table shows
// them, by the attribute's foreground (bright ones 8 to 15): 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 16> kPageColours = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The page's one style sheet, and the hash by which its Content-Security-Policy
// lets the browser apply it (the SHA-256 of its text, in base64): no other
// style, and nothing else at all.
extern const std::string_view kPageStyle;
extern const std::string_view kPageStyleHash;

// The letters of a code page as the page's markup shows them: each code's
// Unicode character (screen/unicode.h) in UTF-8, and "&" and "<", the two
// that begin markup in a text, as their references. This is the page's one
// escape step: every text reaches the page through Append.
class PageLetters {
  public:
    // The most bytes that one code becomes.
    static constexpr std::size_t kMaxBytes = 8;

    explicit PageLetters(const screen::CodePage& code_page);

    // Appends the codes as the page shows them; `out` has room for
    // kMaxBytes a code. Returns the end of what was written.
    char* Append(char* out, const std::uint8_t* codes, std::size_t count) const;
    // The same, into a string.
    void Append(std::string& out, std::string_view codes) const;

    // Whether a code shows nothing but its background (a blank).
    bool IsBlank(std::uint8_t code) const { return blank_[code]; }

  private:
    // Where the codes from `codes` on stop being their own markup.
    const std::uint8_t* PlainEnd(const std::uint8_t* codes, const std::uint8_t* end) const;

    struct Letter {
        char bytes[kMaxBytes - 1] = {};
        std::uint8_t length = 0;
    };
    std::array<Letter, 256> letters_{};
    // The code is one byte of the markup, as it is.
    std::array<bool, 256> plain_{};
    std::array<bool, 256> blank_{};
    // The codes that are their own markup are ASCII's letters and signs, but
    // for "&" and "<", as in every code page of a board: looked at eight at a
    // time.
    bool ascii_plain_ = false;
};

// What the page's title says: the board's name (from CONFIG.RA, in the board's
// code page) and the date of the bulletin.
struct PageHeading {
    Text board_name;
    Date date;
};

// Makes the document from the rows of the screen model, as they leave its
// screen (screen::Page::Scrolled::kHandedOn) and, after the last byte, the
// rows still on it. The markup goes to `out` in pieces of up to some hundred
// kilobytes, in order; a piece stays as it is until `out` is called with the
// next one, so that `out` may go on writing it while the next one is made.
class PageWriter final : public screen::RowSink {
  public:
    using Output = std::function<void(std::string_view markup)>;

    PageWriter(const screen::CodePage& code_page, const PageHeading& heading, Output out);
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    void TakeRow(std::span<const screen::Cell, screen::kColumns> row) override;
    void TakeTextRow(std::string_view codes, screen::Attribute text,
                     screen::Attribute fill) override;
    // The end of the document, after the last row. Rows that show nothing
    // after the last one that shows something are left out.
    void Finish();

  private:
    // How a run of cells looks: the attribute of its first cell that shows
    // a glyph (a blank shows only its background).
    using Look = screen::Attribute;

    void Flush();
    void Room(std::size_t bytes);
    void Append(std::string_view markup);
    void LineBreaks(std::uint64_t count);
    // Begins a row that shows something: the line breaks before it.
    void BeginRow();
    void SwitchTo(const Look& look);
    // The look for a run that begins at `cell`: a blank takes the look of the
    // next cell of its background that shows a glyph.
    Look LookFrom(const screen::Cell* cell, const screen::Cell* end) const;

    PageLetters letters_;
    Output out_;
    // The piece being made, and the one handed to out_ before it.
    std::string buffer_;
    std::string handed_;
    std::size_t used_ = 0;
    Look run_ = screen::kDefaultAttribute;
    bool begun_ = false;
    std::uint64_t blank_rows_ = 0;  // rows that show nothing, not written yet
    bool finished_ = false;
};

}  // namespace quelt::bulletin
