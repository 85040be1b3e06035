#include <cstddef>
#include <string_view>

#include "console/stages.h"

namespace quelt::console {

namespace {

constexpr std::uint16_t kRowRevealPause_ms = 50;
constexpr std::uint16_t kGreyStandPause_ms = 500;
constexpr std::uint8_t kDissolveForeground = 8;  // dark grey on black

}  // namespace

void CaptureScreen(Console& console, CaptureState& capture) {
    for (std::uint8_t row = 1; row <= kRows; ++row) {
        for (std::uint8_t column = 1; column <= kColumns; ++column) {
            capture.SavedChars[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))] =
                CellChar(console, column, row);
        }
    }
    ReadScreen(console, capture.SavedScreen);
    capture.SavedCursor = CursorPosition{CursorColumn(console), CursorRow(console)};
    // A host that learns the user's cursor only when drawing begins records it here.
    console.captured_cursor = &capture.SavedCursor;
}

void Dissolve(Console& console, const CaptureState& capture) {
    for (std::uint8_t row = 1; row <= kRows; ++row) {
        for (std::uint8_t column = 1; column <= kColumns; ++column) {
            const char character = static_cast<char>(
                capture.SavedChars[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))]);
            PutText(console, column, row, std::string_view(&character, 1), 0, kDissolveForeground,
                    0);
        }
        Pause(console, kRowRevealPause_ms);
    }
    Pause(console, kGreyStandPause_ms);
    WriteScreen(console, capture.SavedScreen);
}

void CloseConsole(Console& console, const CaptureState& capture) {
    Dissolve(console, capture);
    SetForeground(console, 7);
    SetBackground(console, 0);
    // Read after the dissolve: the first drawing operation may have replaced the
    // captured cursor with the one the monitor reported.
    MoveCursor(console, capture.SavedCursor.column, capture.SavedCursor.row);
    ShowCursor(console);
}

}  // namespace quelt::console
