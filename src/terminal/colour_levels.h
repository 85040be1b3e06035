#pragma once
// The colour table holds 6-bit intensities (0 to 63); a terminal takes 8-bit
// ones (0 to 255). Each step is scaled and rounded to the nearest 8-bit value,
// so 21 and 42, the VGA's third and two-thirds levels, give 85 and 170.

#include <array>
#include <cstdint>

namespace quelt::terminal {

constexpr std::uint8_t ScaleSixBitLevel(int level) {
    return static_cast<std::uint8_t>((level * 255 + 31) / 63);
}

// clang-format off
inline constexpr std::array<std::uint8_t, 64> kEightBitLevel = {
      0,   4,   8,  12,  16,  20,  24,  28,  32,  36,  40,  45,  49,  53,  57,  61,
     65,  69,  73,  77,  81,  85,  89,  93,  97, 101, 105, 109, 113, 117, 121, 125,
    130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
    194, 198, 202, 206, 210, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255,
};
// clang-format on

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace quelt::terminal
