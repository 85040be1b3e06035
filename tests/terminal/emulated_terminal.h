#pragma once
// A real terminal emulator (libvterm) for the tests: it takes the bytes that
// the program sends and shows what a user would see, cell by cell, with the
// palette changes applied. It answers palette queries as a terminal that can
// change its palette does, and its answers to every query (cursor position,
// mode reports, device attributes) are collected for the test to hand back.

#include <vterm.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/vga.h"
#include "terminal/colour_levels.h"

namespace quelt::testing {

class EmulatedTerminal {
  public:
    struct Options {
        int columns = 80;
        int rows = 25;
        bool answers_palette_queries = true;
        // As some terminals do: only the first entry of a palette query or
        // change that names several is answered or applied.
        bool first_palette_entry_only = false;
        // Palette entries above this one are not answered (but still set).
        int last_answered_entry = 255;
        // The default foreground and background (10 and 11) are answered and set.
        bool answers_default_colours = true;
        // The terminal's type in its secondary device attributes, as a
        // multiplexer tells its own (GNU screen 83); the emulator's own where negative.
        int terminal_type = -1;
    };

    EmulatedTerminal();
    explicit EmulatedTerminal(Options options);
    ~EmulatedTerminal();
    EmulatedTerminal(const EmulatedTerminal&) = delete;
    EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

    // Feeds bytes as the terminal receives them.
    void Feed(std::string_view bytes);
    // Takes what the terminal has answered since the last call.
    std::string TakeAnswers();

    // What one cell shows (column and row from 1).
    struct Shown {
        char32_t character = U' ';  // an empty cell shows a blank
        terminal::Rgb foreground{};
        terminal::Rgb background{};
        bool foreground_is_default = false;
        bool background_is_default = false;
        std::optional<int> foreground_index;  // when given by palette index
        std::optional<int> background_index;
        bool blink = false;
        bool bold = false;
        int underline = 0;  // 0 none, 1 single, 2 double, 3 curly
        bool italic = false;
        bool reverse = false;
        bool strike = false;
        int font = 0;
    };
    Shown CellAt(int column, int row) const;
    // The code page 437 character that the cell shows, 32 for a blank, or -1 when
    // code page 437 has no such character.
    int Cp437At(int column, int row) const;
    // The characters of a row as code page 437, from column 1 to the terminal's width.
    std::string RowText(int row) const;

    int cursor_column() const;
    int cursor_row() const;
    bool cursor_visible() const { return cursor_visible_; }
    bool alternate_screen() const { return alternate_screen_; }
    // The colour that palette entry `index` holds now.
    terminal::Rgb PaletteEntry(int index) const;
    // Whether palette entry `index` still holds the value it started with.
    bool PaletteEntryAsStarted(int index) const;
    // The default foreground (10) or background (11) now.
    terminal::Rgb DefaultColour(int which) const { return default_colours_[which == 10 ? 0 : 1]; }
    bool DefaultColoursAsStarted() const { return default_colours_ == start_default_colours_; }

    // The window title and icon name, as the last OSC 0, 1 or 2 set them.
    const std::string& title() const { return title_; }
    const std::string& icon_name() const { return icon_name_; }
    // How often the bell has rung.
    int bells() const { return bells_; }
    // Every OSC (marks aside) and DCS string received that libvterm did not
    // act on itself, as "OSC <text>" or "DCS <text>".
    const std::vector<std::string>& control_strings() const { return control_strings_; }

    // The modes that decide what the terminal shows and what its keys send,
    // as libvterm reports them: the cursor, the screen, the mouse, and the
    // bytes that the cursor keys, the keypad, Enter, a function key and a
    // paste send (cursor key, keypad, line feed and bracketed paste modes).
    struct Modes {
        bool cursor_visible = false;
        bool cursor_blink = false;
        int cursor_shape = 0;
        bool alternate_screen = false;
        bool reverse_video = false;
        int mouse = 0;
        std::string up_key;
        std::string keypad_five;
        std::string enter_key;
        std::string function_ten;
        std::string paste_start;
        bool operator==(const Modes&) const = default;
    };
    // Takes the key bytes without adding them to the answers.
    Modes CurrentModes();

    // A test writes a mark (an OSC 9999 with a number, which a terminal ignores)
    // after other output to know when everything before it has arrived.
    static std::string Mark(int number);
    int last_mark() const { return last_mark_; }
    std::size_t bytes_fed() const { return bytes_fed_; }

    int columns() const { return options_.columns; }
    int rows() const { return options_.rows; }

  private:
    static int OnSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int OnOsc(const char* command, std::size_t length, void* user);
    static int OnDcs(const char* command, std::size_t length, void* user);
    static int OnBell(void* user);
    std::string KeyBytes(VTermKey key);
    static void OnOutput(const char* bytes, std::size_t length, void* user);
    terminal::Rgb Resolve(VTermColor colour) const;

    Options options_{};
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    VTermParserCallbacks fallbacks_{};
    // libvterm keeps only entries 0 to 15 of its palette settable; the emulator
    // keeps all 256 itself, entries 16 to 255 starting as xterm's.
    std::array<terminal::Rgb, 256> palette_{};
    std::array<terminal::Rgb, 256> start_palette_{};
    std::array<terminal::Rgb, 2> default_colours_{};  // foreground, background
    std::array<terminal::Rgb, 2> start_default_colours_{};
    std::string answers_;
    bool cursor_visible_ = true;
    bool alternate_screen_ = false;
    bool cursor_blink_ = false;
    int cursor_shape_ = 0;
    bool reverse_video_ = false;
    int mouse_ = 0;
    std::string title_;
    std::string icon_name_;
    int bells_ = 0;
    std::vector<std::string> control_strings_;
    int last_mark_ = -1;
    std::size_t bytes_fed_ = 0;
};

// The modes in words, for a failed comparison.
void PrintTo(const EmulatedTerminal::Modes& modes, std::ostream* os);

// What a reader's terminal receives for a bulletin when its character set is
// code page 437: ASCII and the control bytes as they are, the codes from 128
// on as the characters they stand for, in UTF-8 (as the emulator takes them).
std::string AsReceived(std::string_view bulletin);

}  // namespace quelt::testing
