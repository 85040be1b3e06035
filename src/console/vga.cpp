#include "console/vga.h"

namespace quelt::console {

// The colour table of the colour text mode: entries 0 to 63 hold the 64-colour
// table, in which bits 0 to 2 switch blue, green and red on at intensity 42 and
// bits 3 to 5 add 21 to blue, green and red. Entries 64 to 255 are not reachable
// from text attributes and are left black.
ColourTable StandardColourTable() {
    ColourTable table{};
    for (int entry = 0; entry < 64; ++entry) {
        const auto intensity = [entry](int strong_bit, int weak_bit) {
            return static_cast<std::uint8_t>(((entry >> strong_bit) & 1) * 42 +
                                             ((entry >> weak_bit) & 1) * 21);
        };
        table[static_cast<std::size_t>(entry) * 3 + 0] = intensity(2, 5);
        table[static_cast<std::size_t>(entry) * 3 + 1] = intensity(1, 4);
        table[static_cast<std::size_t>(entry) * 3 + 2] = intensity(0, 3);
    }
    return table;
}

}  // namespace quelt::console
