#pragma once
// The conversation with a terminal when drawing begins: what to ask it, given
// what is known of it beforehand (TERM, COLORTERM, tmux, GNU screen, the
// Linux console), how each of its answers changes what is known, and what is
// then chosen: how the colours reach it, how a picture left in its normal
// screen is drawn, and what is put back when it is given back. Plain data in
// and out; the host sends the queries, waits for the answers on its own clock
// and hands each one over as the key parser reads it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/host.h"
#include "terminal/colour_levels.h"
#include "terminal/key_parser.h"
#include "terminal/terminal_writer.h"

namespace quelt::terminal {

// What the program knows of the terminal before it asks the terminal itself.
struct TerminalFacts {
    std::string term;              // TERM
    std::string colour_term;       // COLORTERM
    std::string forced_colours;    // QUELT_COLOURS: palette, truecolor, 256 or 16 forces a method
    bool in_tmux = false;          // TMUX is set: the terminal is a tmux pane
    bool in_screen = false;        // STY is set: the terminal is a GNU screen window
    bool virtual_console = false;  // the kernel says the terminal is one of the Linux console's
    // The colours that the Linux console shows, as the kernel tells them (in
    // the console's order): put back as they were found.
    SavedPalette console_colours{};
};

// The Linux console, whether the kernel says so or TERM does (a console
// reached over a serial line or through a program that hides the kernel's
// answer still calls itself linux).
bool IsLinuxConsole(const TerminalFacts& facts);

// The queries sent all at once when drawing begins. The primary device
// attributes come last: every terminal answers them, and in order, so their
// answer means that the others have come or will not.
std::string TerminalQueries(const TerminalFacts& facts);

// What the terminal's answers have told so far.
struct TerminalAnswers {
    bool over = false;  // the device attributes were answered: nothing more is waited for
    std::optional<console::CursorPosition> cursor;  // the first cursor report, within 1 to 255
    bool synchronized_update = false;               // mode 2026 is known and set or reset
    std::optional<int> terminal_type;               // the secondary device attributes' type number
    // The user's own colours: palette entries 0 to 15 and the default colours.
    std::array<std::optional<Rgb>, 16> user_entries{};
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    // The palette entries that the palette method redefines, as they were.
    SavedPalette redefined_entries{};
};

// The key that an input of the terminal stands for, if any: a key press, or
// Ctrl-C (0x03; the host also records the break). While the queries are
// being answered a cursor report is the answer to them; afterwards one of row
// 1 is F3 with a modifier, which has no character (0).
std::optional<std::uint8_t> KeyOf(const Input& input, bool answering);

// How one input changes what is known; keys, and answers to nothing that was
// asked, change nothing.
TerminalAnswers TakeAnswer(TerminalAnswers answers, const Input& input);

// What the program does with the terminal, decided from what is known.
struct TerminalChoice {
    bool linux_console = false;
    ColourMethod method = ColourMethod::kBasic16;
    // A picture left in the normal screen must not depend on the redefined
    // palette entries, which are put back before it is drawn.
    ColourMethod kept_picture_method = ColourMethod::kBasic16;
    bool synchronized_update = false;
    // The terminal shows a palette change only in the cells it writes anew.
    bool repaint_palette_changes = false;
    // The user's colours where the palette method can redefine and put them
    // back: the user's own screen then stands for the captured screen.
    std::optional<UserColours> user_colours;
    // What the redefined palette entries (the Linux console's 16 slots) are
    // given back as; an entry not known goes back to the terminal's default.
    SavedPalette saved_palette{};
    // The user's cursor, within the console's 80 x 25.
    std::optional<console::CursorPosition> cursor;
};

TerminalChoice ChooseTerminalUse(const TerminalFacts& facts, const TerminalAnswers& answers);

// Gives the terminal back as the choice found it: the user's colours as
// reported, then LeaveSequence. `alternate_screen` false: the user's own
// screen is already shown.
std::string GiveBackSequence(const TerminalChoice& choice, bool alternate_screen = true);

}  // namespace quelt::terminal
