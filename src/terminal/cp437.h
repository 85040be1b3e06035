#pragma once
// Code page 437, the character set of the console's cells, and its UTF-8 form
// for a terminal. Every code has a visible form: 1 to 31 and 127 show their
// graphic glyphs, as the VGA draws them; 0 and 255 show as blanks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/cp437.h"
#include "base/utf8.h"

namespace quelt::terminal {

// The Unicode character that shows each code: the graphic glyphs of 1 to 31
// and 127 as the VGA draws them, ASCII, and code page 437's letters and signs
// above 127; 0 and 255 (the no-break space) show as blanks.
inline constexpr const std::array<char32_t, 256>& kCp437ToUnicode = kCp437Glyphs;

inline constexpr std::array<Utf8Char, 256> kCp437ToUtf8 = [] {
    std::array<Utf8Char, 256> table{};
    for (std::size_t code = 0; code < table.size(); ++code) {
        table[code] = EncodeUtf8(kCp437ToUnicode[code]);
    }
    return table;
}();

// True for the codes that show as a blank cell, where only the background is seen.
constexpr bool IsBlankCode(std::uint8_t code) {
    return code == 0x00 || code == 0x20 || code == 0xFF;
}

// The code that shows a Unicode character, if code page 437 has one; a blank
// gives 32.
bool Cp437FromUnicode(char32_t code_point, std::uint8_t& code);

}  // namespace quelt::terminal
