#include "model_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/stages.h"
#include "run/program.h"
#include "support/console_doubles.h"
#include "terminal/cp437.h"

namespace quelt::testing {

using console::CellOffset;
using console::kColumns;
using console::kRows;
using console::VgaState;
using terminal::ColourMethod;
using terminal::IsBlankCode;
using terminal::Rgb;
using terminal::TextColourRgb;

namespace {

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

// The palette index a text colour has in the terminal's 16 colours.
int AnsiIndex(int text_colour) {
    constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsiOrder[text_colour & 7] + (text_colour & 8);
}

}  // namespace

std::string Describe(Rgb rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.red, rgb.green, rgb.blue);
    return text;
}

Rgb StandardRgb(int text_colour) {
    static const VgaState standard;
    return TextColourRgb(standard, text_colour);
}

// Compares what the emulator shows with the model, cell by cell, within the
// emulator's window; returns the first difference.
::testing::AssertionResult ShowsModel(const EmulatedTerminal& terminal, const VgaState& vga,
                                      ColourMethod method) {
    const int columns = std::min(terminal.columns(), kColumns);
    const int rows = std::min(terminal.rows(), kRows);
    auto colour_matches = [&](const EmulatedTerminal::Shown& shown, bool background,
                              int text_colour, std::string& why) {
        const Rgb rgb = background ? shown.background : shown.foreground;
        const bool is_default =
            background ? shown.background_is_default : shown.foreground_is_default;
        const std::optional<int> index =
            background ? shown.background_index : shown.foreground_index;
        if (is_default) {
            why = "terminal default colour";
            return false;
        }
        switch (method) {
            case ColourMethod::kPalette:
            case ColourMethod::kTrueColour:
            case ColourMethod::kLinuxPalette:
                why = Describe(rgb) + " for " + Describe(TextColourRgb(vga, text_colour));
                return rgb == TextColourRgb(vga, text_colour);
            case ColourMethod::kIndexed256:
                why = Describe(rgb) + " not near " + Describe(StandardRgb(text_colour));
                return index && *index >= 16 && Near(rgb, StandardRgb(text_colour), 12);
            case ColourMethod::kBasic16:
                why = "index " + std::to_string(index.value_or(-1));
                return index == AnsiIndex(text_colour);
        }
        return false;
    };
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const std::size_t at = CellOffset(column, row);
            const std::uint8_t code = vga.cells[at];
            const std::uint8_t attribute = vga.cells[at + 1];
            const EmulatedTerminal::Shown shown = terminal.CellAt(column, row);
            const std::string where =
                " at column " + std::to_string(column) + ", row " + std::to_string(row);
            const int shown_code = terminal.Cp437At(column, row);
            if (!vga.display_on) {
                const Rgb black{};
                if (!(shown.background == black) ||
                    (shown_code != 32 && !(shown.foreground == black))) {
                    return ::testing::AssertionFailure()
                           << "display off but not black" << where << ": background "
                           << Describe(shown.background) << ", character " << shown_code;
                }
                continue;
            }
            const int expected_code = IsBlankCode(code) ? 32 : code;
            if (shown_code != expected_code) {
                return ::testing::AssertionFailure()
                       << "character " << shown_code << " for " << expected_code << where;
            }
            std::string why;
            if (!colour_matches(shown, true, (attribute >> 4) & 7, why)) {
                return ::testing::AssertionFailure() << "background " << why << where;
            }
            if (expected_code == 32) {
                continue;  // a blank shows no foreground and does not blink
            }
            if (!colour_matches(shown, false, attribute & 0x0F, why)) {
                return ::testing::AssertionFailure() << "foreground " << why << where;
            }
            if (shown.blink != ((attribute & 0x80) != 0)) {
                return ::testing::AssertionFailure() << "blink " << shown.blink << where;
            }
        }
    }
    const bool cursor_expected = vga.display_on && vga.cursor_visible &&
                                 vga.cursor_column <= columns && vga.cursor_row <= rows;
    if (terminal.cursor_visible() != cursor_expected) {
        return ::testing::AssertionFailure() << "cursor visible " << terminal.cursor_visible();
    }
    if (cursor_expected && (terminal.cursor_column() != vga.cursor_column ||
                            terminal.cursor_row() != vga.cursor_row)) {
        return ::testing::AssertionFailure()
               << "cursor at " << terminal.cursor_column() << "," << terminal.cursor_row()
               << " for " << int{vga.cursor_column} << "," << int{vga.cursor_row};
    }
    return ::testing::AssertionSuccess();
}

console::VgaState PlayStandardShow(console::Monitor& monitor) {
    VirtualClock clock;
    ScriptedKeyboard keyboard;
    console::Console console(clock, keyboard, monitor);
    console::StartConsole(console);
    console::CaptureState capture;
    console::PaletteState palette;
    bulletin::TemplateSet templates;
    templates.HasLastcallAns = templates.HasInboundAns = templates.HasOutboundAns = true;
    console::CaptureScreen(console, capture);
    console::HideCursor(console);
    console::CapturePalette(console, palette);
    console::FadeOut(console, palette);
    console::ShowProgress(console, palette, run::ProgressShowFor(templates));
    console::CloseConsole(console, capture);
    return console.vga;
}

}  // namespace quelt::testing
