#pragma once
// The console stages of a run: capture and closing dissolve, palette fade,
// progress show, help screen. Their state is plain data owned by the run.

#include <array>
#include <cstdint>

#include "console/console.h"

namespace quelt::bulletin {
struct TemplateSet;
}

namespace quelt::console {

// The user's screen as the run found it.
struct CaptureState {
    std::array<std::uint8_t, kColumns * kRows> SavedChars{};  // row by row
    ScreenBuffer SavedScreen{};
    CursorPosition SavedCursor{};
};

struct PaletteState {
    ColourTable OriginalPalette{};
    ColourTable WorkingPalette{};
};

struct HelpState {
    bool HelpShown = false;
};

void CaptureScreen(Console& console, CaptureState& capture);
void CloseConsole(Console& console, const CaptureState& capture);
void Dissolve(Console& console, const CaptureState& capture);

void CapturePalette(Console& console, PaletteState& palette);
void RestorePalette(Console& console, const PaletteState& palette);
void FadeOut(Console& console, PaletteState& palette);
void FadeIn(Console& console, PaletteState& palette);

void ShowProgress(Console& console, PaletteState& palette, const bulletin::TemplateSet& templates);
void ShowProgressMessage(Console& console, std::string_view text);

void ShowHelp(Console& console, HelpState& help);
void Marquee(Console& console, std::int16_t left, std::int16_t right, std::uint8_t row,
             std::string_view text);

}  // namespace quelt::console
