#pragma once
// From a cell's code to the letter that a caller sees: a step of its own, so
// that the cells stay in the board's code page and a page writer chooses the
// table of that code page.

#include <array>
#include <cstddef>

#include "base/code_pages.h"
#include "base/cp437.h"
#include "screen/cells.h"

namespace quelt::screen {

// The Unicode character that each of a code page's 256 codes shows on the screen.
using CodePage = std::array<char32_t, 256>;

inline constexpr const CodePage& kCodePage437 = kCp437Glyphs;

// The table of each board code page, in the order of kBoardCodePages.
inline constexpr std::array<CodePage, kBoardCodePages.size()> kBoardGlyphs = [] {
    std::array<CodePage, kBoardCodePages.size()> tables{};
    for (std::size_t page = 0; page < tables.size(); ++page) {
        tables[page] = GlyphsOf(kBoardCodePages[page].letters);
    }
    return tables;
}();

// The table of the board's code page: what its callers' terminals show.
constexpr const CodePage& CodePageOf(BoardCodePage page) {
    return kBoardGlyphs[static_cast<std::size_t>(page)];
}

constexpr char32_t UnicodeOf(const Cell& cell, const CodePage& code_page) {
    return code_page[cell.code];
}

}  // namespace quelt::screen
