#pragma once
// The program's text type and the helpers that cut, centre and raise it.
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

// Trimmed and centred on an 80-column line.
Text CentreText(const Text& text);
// Letters a to z raised; every other byte unchanged.
Text UpperCase(const Text& text);

}  // namespace quelt
