#pragma once
// The board's own code page: the character set in which a board keeps its
// templates, its callers' names and its bulletins, and in which its callers'
// terminals draw them. Code page 437 unless the sysop names another
// (QUELT_CODEPAGE). Below 0x80 every one of them is ASCII; above, each has
// its own letters and signs, and every code from 0x80 to 0xFF is one of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/code_page_tables.h"

namespace quelt {

enum class BoardCodePage : std::uint8_t {
    k437,
    k737,
    k775,
    k850,
    k852,
    k858,
    k860,
    k861,
    k863,
    k865,
    k866,
    k1125,
};

struct BoardCodePageEntry {
    BoardCodePage page;
    unsigned number;
    const std::array<char32_t, 128>& letters;  // the characters of 0x80 to 0xFF
};

// Every board code page, in the order of their numbers.
inline constexpr std::array<BoardCodePageEntry, 12> kBoardCodePages = {{
    {BoardCodePage::k437, 437, kLetters437},
    {BoardCodePage::k737, 737, kLetters737},
    {BoardCodePage::k775, 775, kLetters775},
    {BoardCodePage::k850, 850, kLetters850},
    {BoardCodePage::k852, 852, kLetters852},
    {BoardCodePage::k858, 858, kLetters858},
    {BoardCodePage::k860, 860, kLetters860},
    {BoardCodePage::k861, 861, kLetters861},
    {BoardCodePage::k863, 863, kLetters863},
    {BoardCodePage::k865, 865, kLetters865},
    {BoardCodePage::k866, 866, kLetters866},
    {BoardCodePage::k1125, 1125, kLetters1125},
}};

constexpr const BoardCodePageEntry& EntryOf(BoardCodePage page) {
    return kBoardCodePages[static_cast<std::size_t>(page)];
}

constexpr unsigned NumberOf(BoardCodePage page) {
    return EntryOf(page).number;
}

constexpr const std::array<char32_t, 128>& LettersOf(BoardCodePage page) {
    return EntryOf(page).letters;
}

// The code page that a text names by its number alone ("866"); nothing for
// any other text.
std::optional<BoardCodePage> CodePageNumbered(std::string_view text);

// The numbers of every board code page, for a sysop: "437, 737, ..., 1125".
std::string CodePageNumbers();

// The Unicode character that shows each code on a screen of a code page: the
// graphic glyphs of 1 to 31 and 127, which the VGA draws the same in every
// code page, ASCII, and the code page's letters and signs above 127; 0 and
// the no-break space show as blanks.
constexpr std::array<char32_t, 256> GlyphsOf(const std::array<char32_t, 128>& letters) {
    // clang-format off
    constexpr std::array<char32_t, 32> kControlGlyphs = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x00
        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x10
    };
    // clang-format on
    std::array<char32_t, 256> table{};
    for (std::size_t code = 0; code < 0x80; ++code) {
        table[code] = code < 0x20 ? kControlGlyphs[code] : static_cast<char32_t>(code);
    }
    table[0x7F] = 0x2302;  // the house, as the VGA draws 127
    for (std::size_t code = 0x80; code < 0x100; ++code) {
        const char32_t letter = letters[code - 0x80];
        table[code] = letter == 0x00A0 ? U' ' : letter;
    }
    return table;
}

}  // namespace quelt
