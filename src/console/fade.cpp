#include <cstddef>

#include "console/stages.h"

namespace quelt::console {

namespace {

constexpr int kFadeSteps = 45;
constexpr std::uint16_t kFadeStepPause_ms = 30;
constexpr int kEntries = 256;

void WriteEntry(Console& console, const ColourTable& table, int entry) {
    const std::size_t offset = static_cast<std::size_t>(entry) * 3;
    WriteColourEntry(console, static_cast<std::uint8_t>(entry), table[offset], table[offset + 1],
                     table[offset + 2]);
}

}  // namespace

void CapturePalette(Console& console, PaletteState& palette) {
    for (int entry = 0; entry < kEntries; ++entry) {
        const std::size_t offset = static_cast<std::size_t>(entry) * 3;
        ReadColourEntry(console, static_cast<std::uint8_t>(entry), palette.OriginalPalette[offset],
                        palette.OriginalPalette[offset + 1], palette.OriginalPalette[offset + 2]);
    }
    palette.WorkingPalette = palette.OriginalPalette;
}

void RestorePalette(Console& console, const PaletteState& palette) {
    for (int entry = 0; entry < kEntries; ++entry) {
        WriteEntry(console, palette.OriginalPalette, entry);
    }
}

void FadeOut(Console& console, PaletteState& palette) {
    for (int step = 1; step <= kFadeSteps; ++step) {
        for (int entry = 0; entry < kEntries; ++entry) {
            for (int part = 0; part < 3; ++part) {
                std::uint8_t& value = palette.WorkingPalette[static_cast<std::size_t>(entry) * 3 +
                                                             static_cast<std::size_t>(part)];
                if (value > 0) {
                    --value;
                }
            }
            WriteEntry(console, palette.WorkingPalette, entry);
        }
        Pause(console, kFadeStepPause_ms);
    }
}

void FadeIn(Console& console, PaletteState& palette) {
    for (int step = 1; step <= kFadeSteps; ++step) {
        for (int entry = 0; entry < kEntries; ++entry) {
            for (int part = 0; part < 3; ++part) {
                const std::size_t offset =
                    static_cast<std::size_t>(entry) * 3 + static_cast<std::size_t>(part);
                if (palette.WorkingPalette[offset] < palette.OriginalPalette[offset]) {
                    ++palette.WorkingPalette[offset];
                }
            }
            WriteEntry(console, palette.WorkingPalette, entry);
        }
        Pause(console, kFadeStepPause_ms);
    }
}

}  // namespace quelt::console
