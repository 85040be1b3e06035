#pragma once
// The console: an 80 x 25 colour text screen as the VGA keeps it, with its
// cursor, current attribute, 256-entry colour table and display switch. This
// model is the console; a terminal only monitors it.
//
// Cells: row by row, each row left to right, two bytes each (character in code
// page 437, then attribute). The cell at column x, row y (both from 1) lies at
// byte (y - 1) * 160 + (x - 1) * 2.
//
// Attribute: background * 16 + foreground; bits 0-3 foreground (0-15), bits
// 4-6 background (0-7), bit 7 blink.
//
// Colour table: 256 entries of red, green, blue, 6 bits each (0-63); entry i at
// bytes 3i to 3i + 2. Text colour n is shown through entry kColourEntryOfTextColour[n].

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelt::console {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr std::size_t kScreenBytes = kColumns * kRows * 2;  // 4,000
inline constexpr std::size_t kColourTableBytes = 256 * 3;          // 768

using ScreenBuffer = std::array<std::uint8_t, kScreenBytes>;
using ColourTable = std::array<std::uint8_t, kColourTableBytes>;

// The VGA's mapping of the 16 text colours onto colour-table entries.
inline constexpr std::array<std::uint8_t, 16> kColourEntryOfTextColour = {
    0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The colour table that the VGA holds after setting its colour text mode.
ColourTable StandardColourTable();

struct VgaState {
    ScreenBuffer cells{};
    std::uint8_t cursor_column = 1;  // 1 to 80
    std::uint8_t cursor_row = 1;     // 1 to 25
    bool cursor_visible = true;
    std::uint8_t attribute = 0x07;  // current attribute
    ColourTable colour_table = StandardColourTable();
    bool display_on = true;
};

// The parts of an attribute.
inline constexpr std::uint8_t kBlinkBit = 0x80;

constexpr std::uint8_t ForegroundOf(std::uint8_t attribute) {
    return static_cast<std::uint8_t>(attribute & 0x0F);
}
constexpr std::uint8_t BackgroundOf(std::uint8_t attribute) {
    return static_cast<std::uint8_t>((attribute >> 4) & 0x07);
}
constexpr bool Blinks(std::uint8_t attribute) {
    return (attribute & kBlinkBit) != 0;
}
constexpr std::uint8_t WithoutBlink(std::uint8_t attribute) {
    return static_cast<std::uint8_t>(attribute & ~kBlinkBit);
}
// The attribute of a foreground (0-15) and background (0-7) colour, blinking or not.
constexpr std::uint8_t MakeAttribute(std::uint8_t background, std::uint8_t foreground, bool blink) {
    return static_cast<std::uint8_t>((blink ? kBlinkBit : 0) | ((background & 0x07) << 4) |
                                     (foreground & 0x0F));
}

constexpr std::size_t CellOffset(int column, int row) {
    return static_cast<std::size_t>((row - 1) * kColumns * 2 + (column - 1) * 2);
}

}  // namespace quelt::console
