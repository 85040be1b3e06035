#pragma once
// The three full-screen pictures, in the screen-image format: a 6-byte header
// (columns 80, rows 100, cell byte count 16,000, each unsigned 16-bit
// little-endian) followed by 80 x 100 cells of character and attribute. Only
// the first 25 rows are ever shown.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelt::images {

inline constexpr std::size_t kImageBytes = 6 + 80 * 100 * 2;  // 16,006

using ScreenImage = std::array<std::uint8_t, kImageBytes>;

extern const ScreenImage ProgressImage;
extern const ScreenImage HelpImage;
extern const ScreenImage ErrorImage;

}  // namespace quelt::images
