#pragma once
// The program's text type and the helpers that cut, fit, align and raise it.
//
// A text is a string of 0 to 255 single-byte code page 437 characters. It is
// held in a std::string; every helper returns at most kMaxText characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelt {

using Text = std::string;

inline constexpr std::size_t kMaxText = 255;

// A text of at most kMaxText characters: a longer one keeps its first ones.
Text MakeText(std::string_view characters);

// The first `count` characters; empty for a count of 0 or less.
Text LeftPart(const Text& text, std::int8_t count);
// The last `count` characters; empty for a count of 0 or less.
Text RightPart(const Text& text, std::int8_t count);
// Exactly `width` characters: cut at the end or filled with blanks.
Text FitWidth(const Text& text, std::uint8_t width);
// Trailing blanks moved to the front.
Text RightJustify(const Text& text);
// Trimmed and centred on an 80-column line.
Text CentreText(const Text& text);
// Letters a to z raised; every other byte unchanged.
Text UpperCase(const Text& text);
// Plain decimal text of a signed 32-bit number.
Text NumberText(std::int32_t value);

}  // namespace quelt
