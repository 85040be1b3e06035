#include <array>
#include <optional>
#include <string_view>

#include "console/stages.h"
#include "images/images.h"

namespace quelt::console {

namespace {

constexpr std::uint8_t kBandRow = 9;
constexpr std::uint8_t kBandFirstColumn = 21;
constexpr std::uint8_t kBandLastColumn = 59;
constexpr std::uint8_t kBarRow = 13;
constexpr std::uint8_t kBarColumnBeforeFirst = 20;
constexpr int kBarSteps = 39;
constexpr char kBarCell = static_cast<char>(219);  // full block
constexpr std::uint8_t kBlue = 1;
constexpr std::uint8_t kLightBlue = 9;
constexpr std::uint16_t kAfterFadePause_ms = 100;

enum class Condition { kAlways, kInbound, kOutbound };

struct StagedMessage {
    int step = 0;
    Condition condition = Condition::kAlways;
    std::string_view text;
};

constexpr std::array<StagedMessage, 6> kMessages = {{
    {1, Condition::kAlways, "Initializing"},
    {10, Condition::kInbound, "Reading inbound history"},
    {15, Condition::kOutbound, "Reading outbound history"},
    {20, Condition::kAlways, "Reading custom files"},
    {25, Condition::kAlways, "Writing QUELT.ANS/ASC"},
    {34, Condition::kAlways, "Exiting QuElT - CyA!"},
}};

bool Holds(Condition condition, const ProgressShow& show) {
    switch (condition) {
        case Condition::kAlways:
            return true;
        case Condition::kInbound:
            return show.inbound;
        case Condition::kOutbound:
            return show.outbound;
    }
    return false;
}

// Where a message of this length starts so that it stands centred in the band;
// lengths without a place leave the cursor where the clearing left it.
std::optional<std::uint8_t> MessageStartColumn(std::size_t length) {
    if (length == 2) {
        return 40;
    }
    if (length == 4) {
        return 39;
    }
    if (length >= 3 && length <= 37) {
        return static_cast<std::uint8_t>(40 - length / 2);
    }
    return std::nullopt;
}

}  // namespace

void ShowProgressMessage(Console& console, std::string_view text) {
    SetBackground(console, 0);
    for (std::uint8_t column = kBandFirstColumn; column <= kBandLastColumn; ++column) {
        WriteAt(console, " ", column, kBandRow);
    }
    if (text.empty()) {
        return;
    }
    if (const auto start = MessageStartColumn(text.size())) {
        MoveCursor(console, *start, kBandRow);
    }
    SetForeground(console, kLightBlue);
    WriteText(console, text.substr(0, 1));
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char before = text[i - 1];
        SetForeground(console, before == ' ' || before == '.' ? kLightBlue : kBlue);
        WriteText(console, text.substr(i, 1));
    }
}

void ShowProgress(Console& console, PaletteState& palette, const ProgressShow& show) {
    HideCursor(console);
    DisplayOff(console);
    ShowImage(console, images::ProgressImage);
    RestorePalette(console, palette);
    DisplayOn(console);
    FadeIn(console, palette);
    Pause(console, kAfterFadePause_ms);
    SetForeground(console, kLightBlue);
    const std::optional<std::uint16_t> pause_ms = show.step_pause_ms;
    for (int step = 1; step <= kBarSteps; ++step) {
        for (const StagedMessage& message : kMessages) {
            if (message.step == step && Holds(message.condition, show)) {
                ShowProgressMessage(console, message.text);
            }
        }
        SetForeground(console, kLightBlue);
        MoveCursor(console, static_cast<std::uint8_t>(step + kBarColumnBeforeFirst), kBarRow);
        WriteText(console, std::string_view(&kBarCell, 1));
        if (pause_ms) {
            Pause(console, *pause_ms);
        }
    }
}

}  // namespace quelt::console
