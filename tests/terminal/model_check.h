#pragma once
// Compares what the emulated terminal shows with the console model.

#include <gtest/gtest.h>

#include <string>

#include "console/host.h"
#include "console/vga.h"
#include "emulated_terminal.h"
#include "terminal/colour_levels.h"
#include "terminal/terminal_writer.h"

namespace quelt::testing {

std::string Describe(terminal::Rgb rgb);
// A text colour through the standard colour table.
terminal::Rgb StandardRgb(int text_colour);

// Every cell within the emulator's window: character, background, and for a
// cell that is not blank its foreground and blink; the cursor's visibility and
// place. Colours are compared as the method promises: exactly through the
// colour table (palette, 24-bit), as the nearest fixed colour (256), or as the
// terminal's own colour number (16). With the display off every cell must be black.
::testing::AssertionResult ShowsModel(const EmulatedTerminal& terminal,
                                      const console::VgaState& vga, terminal::ColourMethod method);

// Plays the program's own show through `monitor` on a console with a virtual
// clock, as the run does: the fade of the user's screen, the progress picture
// of all three sections fading in, the bar, the dissolve. Returns the screen
// as the show left it.
console::VgaState PlayStandardShow(console::Monitor& monitor);

}  // namespace quelt::testing
