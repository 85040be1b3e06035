#pragma once
// The editable text form of a screen picture and its translation into cells.
//
// A picture source holds three sections, each opened by its name in brackets
// on a line of its own; outside the grids, empty lines and lines starting with
// '#' are comments.
//
//   [legend]      one colour key per line: a key character, blanks, two hex
//                 digits of the attribute (background * 16 + foreground), and
//                 optionally blanks and a note.
//   [characters]  25 rows, each "|" + 80 glyphs + "|": the UTF-8 forms of the
//                 code page 437 characters. Code 255 (shown as a blank on the
//                 screen) is written "⍽" so that it stays visible; code 0 is
//                 written "␀".
//   [colours]     25 rows, each "|" + 80 legend keys + "|", giving every cell
//                 above its attribute.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt::image_tool {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// Rows 1 to 25, two bytes a cell (character, attribute), as the screen holds them.
using Cells = std::array<std::uint8_t, kColumns * kRows * 2>;

struct ParsedPicture {
    bool ok = false;
    Cells cells{};
    int error_line = 0;  // 1-based line of the source, 0 when the source as a whole is wrong
    std::string error;
};

ParsedPicture ParsePicture(std::string_view source);

// The UTF-8 glyph that stands for a code page 437 byte in a picture source.
std::string GlyphOfCode(std::uint8_t code);

// The code page 437 byte of a glyph; none for a glyph outside the code page.
std::optional<std::uint8_t> CodeOfGlyph(char32_t glyph);

// C++ source defining each named picture as a quelt::images::ScreenImage.
std::string GenerateImagesSource(const std::vector<std::pair<std::string, Cells>>& pictures);

}  // namespace quelt::image_tool
