#pragma once
// The console stages of a run: capture and closing dissolve, palette fade,
// progress show, help screen. Their state is plain data owned by the run.

#include <array>
#include <cstdint>
#include <optional>

#include "console/console.h"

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

// What the progress show tells: whether a bulletin lists inbound and outbound
// sessions (each has its staged message), and the pause after each bar cell
// (none: the bar fills without a pause).
struct ProgressShow {
    bool inbound = false;
    bool outbound = false;
    std::optional<std::uint16_t> step_pause_ms;
};

void ShowProgress(Console& console, PaletteState& palette, const ProgressShow& show);
void ShowProgressMessage(Console& console, std::string_view text);

void ShowHelp(Console& console, HelpState& help);
void Marquee(Console& console, std::int16_t left, std::int16_t right, std::uint8_t row,
             std::string_view text);

}  // namespace quelt::console
