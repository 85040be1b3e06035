#include <string>
#include <string_view>

#include "base/text.h"
#include "console/stages.h"
#include "images/images.h"

namespace quelt::console {

namespace {

// The prompt and the blanks that part it from its next pass through the window.
constexpr std::string_view kPrompt =
    "Press any key to return to DOS                                       ";
static_assert(kPrompt.size() == 69);

constexpr std::int16_t kWindowLeft = 23;
constexpr std::int16_t kWindowRight = 59;
constexpr std::uint8_t kWindowRow = 21;
constexpr std::uint8_t kPromptForeground = 7;  // light grey
constexpr std::uint16_t kStepPause_ms = 10;

}  // namespace

void Marquee(Console& console, std::int16_t left, std::int16_t right, std::uint8_t row,
             std::string_view text) {
    std::string shown(text.substr(0, kMaxText));
    const int width = right - left + 1;
    const std::size_t window = width > 0 ? static_cast<std::size_t>(width) : 0;
    // A left column off the screen is passed on as 0, which MoveCursor ignores.
    const auto column = static_cast<std::uint8_t>(left >= 1 && left <= kColumns ? left : 0);
    while (!KeyWaiting(console)) {
        if (!KeyWaiting(console)) {
            WaitRetrace(console);
        }
        MoveCursor(console, column, row);
        WriteText(console, std::string_view(shown).substr(0, window));
        Pause(console, kStepPause_ms);
        if (!shown.empty()) {
            shown = shown.substr(1) + shown.front();
        }
    }
}

void ShowHelp(Console& console, HelpState& help) {
    HideCursor(console);
    ShowImage(console, images::HelpImage);
    SetForeground(console, kPromptForeground);
    Marquee(console, kWindowLeft, kWindowRight, kWindowRow, kPrompt);
    TakeKey(console);
    help.HelpShown = true;
}

}  // namespace quelt::console
