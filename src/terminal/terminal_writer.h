#pragma once
// Turns the console model into the bytes that make a terminal show it. The
// writer remembers what the terminal shows (its cells, pen, cursor and palette)
// and sends only the difference, one buffer per frame. It knows nothing of the
// terminal device: the bytes go wherever the caller writes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/vga.h"
#include "terminal/colour_levels.h"

namespace quelt::terminal {

// How the 16 text colours reach the terminal.
enum class ColourMethod {
    kPalette,       // entries 16-31 of the terminal's 256-colour palette hold the 16 text
                    // colours; a colour table change resends only the entries that changed
    kLinuxPalette,  // the Linux console's own 16 palette entries hold the text colours
    kTrueColour,    // every cell in 24-bit colour; a colour table change repaints its cells
    kIndexed256,    // fixed 256-colour approximations of the standard colours; no fades
    kBasic16,       // the terminal's 16 colours; no fades
};

// The first entry of the terminal's palette that the palette method redefines:
// entries 0 to 15 are the user's own colours and are left alone.
inline constexpr int kFirstRedefinedEntry = 16;

// The values of the redefined palette entries before the program changed them;
// an entry that the terminal did not report is put back to the terminal's default.
using SavedPalette = std::array<std::optional<Rgb>, 16>;

struct WriterCounts {
    std::uint64_t frames = 0;           // frames that sent anything
    std::uint64_t cells_emitted = 0;    // cells sent
    std::uint64_t cells_elided = 0;     // cells left alone: the terminal already showed them
    std::uint64_t palette_entries = 0;  // palette entries sent
    std::uint64_t bytes = 0;            // bytes of all frames
};

// The RGB form of a text colour through the colour table, 8 bits a component.
Rgb TextColourRgb(const console::VgaState& vga, int text_colour);

// A cell as the terminal is told it: its character and its colours in the
// form that the colour method sends them. The pen, the colours that the next
// character is written in, is one too. A blank cell (code 32, whatever the
// model's blank code) shows only its background.
struct TerminalCell {
    std::uint8_t code = 0;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    bool blink = false;
};

class FrameWriter {
  public:
    explicit FrameWriter(ColourMethod method, bool synchronized_update = false);

    // The terminal's window size. Only what fits is drawn; a change of size makes
    // the next frame clear the screen and draw it whole.
    void SetWindow(int columns, int rows);

    // The terminal no longer shows what the writer sent (it was given back and
    // taken again): the next frame clears the screen and sends everything, the
    // palette entries included.
    void Redraw();

    // For a terminal that shows a palette change only in the cells it writes
    // anew: a frame that changes palette entries also sends again every cell
    // that shows one of them.
    void RepaintPaletteChanges(bool repaint) { repaint_palette_changes_ = repaint; }

    // Appends the bytes that make the terminal, as it was left by the previous
    // frame (or by EnterSequence), show `vga`. Appends nothing when it already does.
    void AppendFrame(const console::VgaState& vga, std::string& out);

    ColourMethod method() const { return method_; }
    const WriterCounts& counts() const { return counts_; }

  private:
    using Cell = TerminalCell;

    // The steps of a frame, in their order.
    void StartCleared(std::string& out);
    void AppendPaletteChanges(const console::VgaState& vga, std::string& out);
    void AppendChangedCells(const console::VgaState& vga, std::string& out);
    void AppendCursor(const console::VgaState& vga, std::string& out);
    void AppendWrapped(const std::string& body, std::string& out);

    Cell TargetCell(const console::VgaState& vga, int column, int row) const;
    // The palette slots whose cells this frame sends again (RepaintPaletteChanges).
    unsigned RedrawnSlots() const;
    void MoveTo(int column, int row, std::string& out);
    void PutCell(const Cell& cell, std::string& out);

    ColourMethod method_ = ColourMethod::kTrueColour;
    bool synchronized_update_ = false;
    int columns_ = console::kColumns;
    int rows_ = console::kRows;
    bool clear_first_ = false;
    bool repaint_palette_changes_ = false;

    std::array<Cell, console::kColumns * console::kRows> shown_{};
    std::array<std::optional<Rgb>, 16> shown_palette_{};
    unsigned recoloured_slots_ = 0;  // palette slots that this frame changes, one bit each
    Cell pen_{};
    int cursor_column_ = 1;
    int cursor_row_ = 1;
    bool cursor_known_ = false;
    bool cursor_shown_ = false;  // EnterSequence hides it
    std::array<Rgb, 16> text_rgb_{};

    WriterCounts counts_{};
    std::string body_;
};

// The user's own colours as the terminal reported them: palette entries 0 to
// 15 and the default foreground and background.
struct UserColours {
    std::array<Rgb, 16> entries{};
    Rgb foreground{};
    Rgb background{};
    bool operator==(const UserColours&) const = default;
};

// Sets the terminal's user colours to `colours`, each in a sequence of its own.
std::string UserColoursSequence(const UserColours& colours);

// What the user's colours become while the user's own screen stands for the
// console's screen `vga` (the screen as captured, which a terminal cannot read:
// blank in attribute 0x07): a fade of the colour table steps every colour down
// as far as it stepped the captured screen's grey, and any other attribute
// (the dissolve's dark grey) shows every colour in that attribute's colours.
// With the colour table as it started the colours are `own` exactly.
UserColours ShownUserColours(const UserColours& own, const console::VgaState& vga);

// Sent once when drawing begins: the alternate screen, cleared, in the default
// pen, with the cursor hidden. A FrameWriter made afterwards starts from it.
std::string EnterSequence();

// Gives the terminal back: resets the pen, puts the palette back, leaves the
// alternate screen and shows the cursor. Fixed once the method is known, so
// that it can be sent as it is at any moment. It ends no synchronized update:
// every frame is sent whole, its end included.
// `alternate_screen` false: the user's screen is already shown, the alternate
// screen is not left again.
std::string LeaveSequence(ColourMethod method, const SavedPalette& saved_palette,
                          bool alternate_screen = true);

// After LeaveSequence: prints the picture's rows into the normal screen, from
// the first down to the last row that shows anything (at least to the row above
// the cursor), so that the picture stays visible and what follows comes below
// it; the cursor ends at column `vga.cursor_column` of the row after the
// picture. `method` is one whose colours survive the palette being put back:
// kTrueColour, kIndexed256 or kBasic16.
void AppendKeptPicture(const console::VgaState& vga, ColourMethod method, int columns,
                       std::string& out);

}  // namespace quelt::terminal
