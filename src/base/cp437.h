#pragma once
// Code page 437, the character set of the console's cells, whose pictures
// are drawn for the VGA's font of it, and the board's code page unless the
// sysop names another (base/code_pages.h): below 0x80 its codes are ASCII's;
// above, its letters and signs.

#include <array>

#include "base/code_pages.h"

namespace quelt {

// The Unicode character of each code from 0x80 to 0xFF: accented letters,
// box drawing, Greek letters and signs; 0xFF is the no-break space.
inline constexpr const std::array<char32_t, 128>& kCp437UpperHalf = kLetters437;

// The Unicode character that shows each code on a screen: the graphic glyphs
// of 1 to 31 and 127 as the VGA draws them, ASCII, and the letters and signs
// above 127; 0 and 255 (the no-break space) show as blanks.
inline constexpr std::array<char32_t, 256> kCp437Glyphs = GlyphsOf(kLetters437);

}  // namespace quelt
