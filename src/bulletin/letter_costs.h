#pragma once
// Written by tools/make-code-pages.py; change the tool, not this file.
//
// How unlikely each lower-case Cyrillic letter (U+0430 to U+045F) is in a
// name: ten times the natural logarithm of one over its share of the letters
// of Russian and Ukrainian text (the letter o, 10.97 per cent of them, costs
// 22; a letter of 0.03 per cent costs 81). A text read in the set that it
// was written in adds up to less than one read in another.

#include <array>
#include <cstdint>

namespace quelt::bulletin {

inline constexpr char32_t kFirstCostedLetter = 0x0430;

// clang-format off
inline constexpr std::array<std::uint8_t, 48> kLetterCosts = {
     25,  41,  31,  41,  35,  25,  47,  41,  26,  44,  34,  31,  34,  27,  22,  36,  // U+0430
     31,  29,  28,  36,  60,  46,  53,  42,  49,  56,  78,  40,  41,  57,  51,  39,  // U+0440
     81,  78,  81,  81,  57,  81,  35,  54,  81,  81,  81,  81,  81,  81,  81,  81,  // U+0450
};
// clang-format on

// The letter ghe with upturn (U+0491), which lies beyond the table.
inline constexpr std::uint8_t kCostOfGheWithUpturn = 92;
// Any other Cyrillic letter.
inline constexpr std::uint8_t kCostOfOtherLetter = 81;

}  // namespace quelt::bulletin
