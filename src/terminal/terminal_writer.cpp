#include "terminal/terminal_writer.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "terminal/cp437.h"

namespace quelt::terminal {

namespace {

using console::kColumns;
using console::kRows;

// The ANSI colour numbers run black, red, green, yellow, blue, magenta, cyan,
// white; the VGA's run black, blue, green, cyan, red, magenta, brown, grey. The
// swap of red and blue is its own inverse: the table also gives the text colour
// of an ANSI colour.
constexpr std::array<std::uint8_t, 16> kAnsiOfTextColour = {0, 4,  2,  6,  1, 5,  3,  7,
                                                            8, 12, 10, 14, 9, 13, 11, 15};

constexpr bool IsOwnInverse(const std::array<std::uint8_t, 16>& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[table[i]] != i) {
            return false;
        }
    }
    return true;
}
static_assert(IsOwnInverse(kAnsiOfTextColour));

// The nearest entries of the 256-colour cube and grey ramp to the standard
// text colours (entries 16 to 255 only: 0 to 15 follow the user's theme).
constexpr std::array<std::uint8_t, 16> kIndexed256OfTextColour = {
    16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

// A colour as the terminal is told it: 0 is the terminal's default, then an
// index into its palette, or an RGB value.
constexpr std::uint32_t kDefaultColour = 0;
constexpr std::uint32_t kIndexedTag = 0x01000000;
constexpr std::uint32_t kRgbTag = 0x02000000;
constexpr std::uint32_t kTagMask = 0xFF000000;

constexpr std::uint32_t Indexed(int index) {
    return kIndexedTag | static_cast<std::uint32_t>(index);
}
constexpr std::uint32_t RgbColour(Rgb rgb) {
    return kRgbTag | (static_cast<std::uint32_t>(rgb.red) << 16) |
           (static_cast<std::uint32_t>(rgb.green) << 8) | rgb.blue;
}

constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kStringEnd = "\x1b\\";
constexpr std::string_view kResetPen = "\x1b[0m";
constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// The code of a blank cell as the terminal is told it.
constexpr std::uint8_t kBlank = 32;

void AppendNumber(std::string& out, unsigned value) {
    out += std::to_string(value);
}

// A control sequence: CSI, its parameters and its final byte.
void AppendCsi(std::string& out, std::string_view parameters, char final_byte) {
    out += kCsi;
    out += parameters;
    out += final_byte;
}

// A cursor move's parameters, the trailing ones of 1 (every move's default)
// left out: {5, 1} is "5", {1, 1} is "".
std::string MoveParameters(std::initializer_list<unsigned> numbers) {
    const unsigned* end = numbers.end();
    while (end != numbers.begin() && *(end - 1) == 1) {
        --end;
    }
    std::string parameters;
    for (const unsigned* number = numbers.begin(); number != end; ++number) {
        if (number != numbers.begin()) {
            parameters += ';';
        }
        AppendNumber(parameters, *number);
    }
    return parameters;
}

// The rule for a blank: it shows only its background, so its foreground and
// blink are never sent and never compared.
bool ShowsForeground(const TerminalCell& cell) {
    return cell.code != kBlank;
}

// Whether the terminal shows `cell` alike when it is written with the
// colours of `pen` (or when a cell of the same code was written with them).
bool SameColours(const TerminalCell& cell, const TerminalCell& pen) {
    return cell.background == pen.background &&
           (!ShowsForeground(cell) ||
            (cell.foreground == pen.foreground && cell.blink == pen.blink));
}

void AppendHexByte(std::string& out, std::uint8_t value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    out += kDigits[value >> 4];
    out += kDigits[value & 0x0F];
}

// One SGR parameter group for a colour, after a ';' when the group is not the first.
void AppendColourParameter(std::string& sgr, std::uint32_t colour, bool background) {
    if (!sgr.empty()) {
        sgr += ';';
    }
    const std::uint32_t value = colour & ~kTagMask;
    if ((colour & kTagMask) == kRgbTag) {
        sgr += background ? "48;2;" : "38;2;";
        AppendNumber(sgr, (value >> 16) & 0xFF);
        sgr += ';';
        AppendNumber(sgr, (value >> 8) & 0xFF);
        sgr += ';';
        AppendNumber(sgr, value & 0xFF);
    } else if (value < 8) {
        AppendNumber(sgr, (background ? 40 : 30) + value);
    } else if (value < 16) {
        AppendNumber(sgr, (background ? 100 : 90) + value - 8);
    } else {
        sgr += background ? "48;5;" : "38;5;";
        AppendNumber(sgr, value);
    }
}

// The Linux console has no separate bright foreground numbers of its own in
// older kernels; bold selects the bright half of its palette.
void AppendLinuxForeground(std::string& sgr, std::uint32_t colour, std::uint32_t previous) {
    const std::uint32_t value = colour & ~kTagMask;
    const bool bright = value >= 8;
    const bool was_bright = previous != kDefaultColour && (previous & ~kTagMask) >= 8;
    if (!sgr.empty()) {
        sgr += ';';
    }
    if (previous == kDefaultColour || bright != was_bright) {
        sgr += bright ? "1;" : "22;";
    }
    AppendNumber(sgr, 30 + (value & 7));
}

std::string_view Utf8Of(std::uint8_t code) {
    return kCp437ToUtf8[code].view();
}

// The colour by which a text colour reaches the terminal with a method; `rgb`
// is its value through the colour table, for true colour.
std::uint32_t ColourOf(ColourMethod method, int text_colour, Rgb rgb) {
    const auto index = static_cast<std::size_t>(text_colour);
    switch (method) {
        case ColourMethod::kPalette:
            return Indexed(kFirstRedefinedEntry + text_colour);
        case ColourMethod::kTrueColour:
            return RgbColour(rgb);
        case ColourMethod::kIndexed256:
            return Indexed(kIndexed256OfTextColour[index]);
        case ColourMethod::kLinuxPalette:
        case ColourMethod::kBasic16:
            break;
    }
    return Indexed(kAnsiOfTextColour[index]);
}

// The code by which a cell of the model reaches the terminal.
std::uint8_t ShownCode(std::uint8_t code) {
    return IsBlankCode(code) ? kBlank : code;
}

// A cell of the model as the terminal is told it with a method; `rgb` holds
// the text colours through the colour table, for true colour.
TerminalCell CellOf(std::uint8_t code, std::uint8_t attribute, ColourMethod method,
                    const std::array<Rgb, 16>& rgb) {
    const auto colour_of = [&](int text_colour) {
        return ColourOf(method, text_colour, rgb[static_cast<std::size_t>(text_colour)]);
    };
    return TerminalCell{ShownCode(code), colour_of(console::ForegroundOf(attribute)),
                        colour_of(console::BackgroundOf(attribute)), console::Blinks(attribute)};
}

// Appends the one SGR sequence (nothing when nothing changes) that turns the
// pen into what the cell needs, and records the new pen. The Linux console's
// foreground goes its own way (AppendLinuxForeground).
void AppendPenChange(const TerminalCell& cell, TerminalCell& pen, bool linux_foreground,
                     std::string& out) {
    std::string sgr;
    if (ShowsForeground(cell) && cell.foreground != pen.foreground) {
        if (linux_foreground) {
            AppendLinuxForeground(sgr, cell.foreground, pen.foreground);
        } else {
            AppendColourParameter(sgr, cell.foreground, false);
        }
        pen.foreground = cell.foreground;
    }
    if (cell.background != pen.background) {
        AppendColourParameter(sgr, cell.background, true);
        pen.background = cell.background;
    }
    if (ShowsForeground(cell) && cell.blink != pen.blink) {
        sgr += sgr.empty() ? "" : ";";
        sgr += cell.blink ? "5" : "25";
        pen.blink = cell.blink;
    }
    if (!sgr.empty()) {
        AppendCsi(out, sgr, 'm');
    }
}

// One of the Linux console's 16 palette slots set.
void AppendLinuxPaletteEntry(std::string& out, int slot, Rgb colour) {
    out += "\x1b]P";
    out += "0123456789abcdef"[slot];
    AppendHexByte(out, colour.red);
    AppendHexByte(out, colour.green);
    AppendHexByte(out, colour.blue);
}

// A colour as the colour sequences name it: "rgb:RR/GG/BB".
void AppendRgbSpec(std::string& out, Rgb colour) {
    out += "rgb:";
    AppendHexByte(out, colour.red);
    out += '/';
    AppendHexByte(out, colour.green);
    out += '/';
    AppendHexByte(out, colour.blue);
}

// One palette entry set in a sequence of its own.
void AppendPaletteEntry(std::string& out, unsigned entry, Rgb colour) {
    out += "\x1b]4;";
    AppendNumber(out, entry);
    out += ';';
    AppendRgbSpec(out, colour);
    out += kStringEnd;
}

}  // namespace

Rgb TextColourRgb(const console::VgaState& vga, int text_colour) {
    const std::size_t entry = console::kColourEntryOfTextColour[text_colour & 0x0F] * 3u;
    return Rgb{kEightBitLevel[vga.colour_table[entry] & 0x3F],
               kEightBitLevel[vga.colour_table[entry + 1] & 0x3F],
               kEightBitLevel[vga.colour_table[entry + 2] & 0x3F]};
}

FrameWriter::FrameWriter(ColourMethod method, bool synchronized_update)
    : method_(method), synchronized_update_(synchronized_update) {}

void FrameWriter::SetWindow(int columns, int rows) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns == columns_ && rows == rows_) {
        return;
    }
    columns_ = columns;
    rows_ = rows;
    // What the terminal shows after a resize is its own business (it may have
    // rewrapped or cut the lines): start over from a cleared screen.
    clear_first_ = true;
}

void FrameWriter::Redraw() {
    clear_first_ = true;
    shown_palette_.fill(std::nullopt);
    cursor_shown_ = false;  // EnterSequence hides it
}

FrameWriter::Cell FrameWriter::TargetCell(const console::VgaState& vga, int column, int row) const {
    const bool palette =
        method_ == ColourMethod::kPalette || method_ == ColourMethod::kLinuxPalette;
    if (!vga.display_on && !palette) {
        // A display that is off shows black; the palette methods show it
        // through their palette entries instead.
        Cell black;
        black.code = kBlank;
        black.background = ColourOf(method_, 0, Rgb{});
        return black;
    }
    const std::size_t at = console::CellOffset(column, row);
    return CellOf(vga.cells[at], vga.cells[at + 1], method_, text_rgb_);
}

void FrameWriter::StartCleared(std::string& out) {
    out += kResetPen;
    out += kClearScreen;
    shown_.fill(Cell{});
    pen_ = Cell{};
    cursor_known_ = false;
    clear_first_ = false;
}

void FrameWriter::AppendPaletteChanges(const console::VgaState& vga, std::string& out) {
    for (int slot = 0; slot < 16; ++slot) {
        // The Linux console's slots are in ANSI order; the redefined 256-colour
        // entries are in text colour order.
        const int text_colour =
            method_ == ColourMethod::kLinuxPalette ? kAnsiOfTextColour[slot] : slot;
        const Rgb wanted = vga.display_on ? text_rgb_[text_colour] : Rgb{};
        if (shown_palette_[slot] == wanted) {
            continue;
        }
        shown_palette_[slot] = wanted;
        ++counts_.palette_entries;
        recoloured_slots_ |= 1u << slot;
        if (method_ == ColourMethod::kLinuxPalette) {
            AppendLinuxPaletteEntry(out, slot, wanted);
            continue;
        }
        // Each entry in a sequence of its own: some terminals apply only the
        // first entry of a sequence that names several.
        AppendPaletteEntry(out, static_cast<unsigned>(kFirstRedefinedEntry + slot), wanted);
    }
}

unsigned FrameWriter::RedrawnSlots() const {
    // A Linux framebuffer console recolours only what it draws after a palette
    // change, and so does xterm (RepaintPaletteChanges), so the cells in a
    // changed colour are drawn again; the text-mode console shows them in the
    // new colour either way.
    const bool redraw = method_ == ColourMethod::kLinuxPalette ||
                        (method_ == ColourMethod::kPalette && repaint_palette_changes_);
    return redraw ? recoloured_slots_ : 0u;
}

void FrameWriter::AppendChangedCells(const console::VgaState& vga, std::string& out) {
    // The palette method's entries 16 to 31 are slots 0 to 15 in their low
    // four bits too.
    const unsigned redrawn_slots = RedrawnSlots();
    const auto recoloured = [redrawn_slots](const Cell& cell) {
        const auto slot_changed = [redrawn_slots](std::uint32_t colour) {
            return ((redrawn_slots >> ((colour & ~kTagMask) & 0x0F)) & 1u) != 0;
        };
        return redrawn_slots != 0 && (slot_changed(cell.background) ||
                                      (ShowsForeground(cell) && slot_changed(cell.foreground)));
    };
    const int visible_columns = std::min(columns_, kColumns);
    const int visible_rows = std::min(rows_, kRows);
    const std::size_t cells_start = out.size();
    for (int row = 1; row <= visible_rows; ++row) {
        for (int column = 1; column <= visible_columns; ++column) {
            Cell& shown = shown_[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
            const Cell target = TargetCell(vga, column, row);
            if (shown.code == target.code && SameColours(target, shown) && !recoloured(target)) {
                ++counts_.cells_elided;
                continue;
            }
            if (out.size() == cells_start && cursor_shown_) {
                out += kHideCursor;
                cursor_shown_ = false;
            }
            MoveTo(column, row, out);
            AppendPenChange(target, pen_, method_ == ColourMethod::kLinuxPalette, out);
            PutCell(target, out);
            shown = target;
            ++counts_.cells_emitted;
        }
    }
}

void FrameWriter::AppendCursor(const console::VgaState& vga, std::string& out) {
    const bool cursor_wanted = vga.display_on && vga.cursor_visible &&
                               vga.cursor_column <= columns_ && vga.cursor_row <= rows_;
    if (cursor_wanted) {
        MoveTo(vga.cursor_column, vga.cursor_row, out);
        if (!cursor_shown_) {
            out += kShowCursor;
            cursor_shown_ = true;
        }
    } else if (cursor_shown_) {
        out += kHideCursor;
        cursor_shown_ = false;
    }
}

void FrameWriter::AppendWrapped(const std::string& body, std::string& out) {
    const std::size_t start = out.size();
    if (synchronized_update_) {
        out += kSyncBegin;
    }
    out += body;
    if (synchronized_update_) {
        out += kSyncEnd;
    }
    ++counts_.frames;
    counts_.bytes += out.size() - start;
}

void FrameWriter::MoveTo(int column, int row, std::string& out) {
    if (cursor_known_ && cursor_row_ == row && cursor_column_ == column) {
        return;
    }
    std::string best;
    AppendCsi(best, MoveParameters({static_cast<unsigned>(row), static_cast<unsigned>(column)}),
              'H');
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) {
            best = std::move(candidate);
        }
    };
    if (cursor_known_ && cursor_row_ == row) {
        if (column > cursor_column_) {
            const int gap = column - cursor_column_;
            std::string forward;
            AppendCsi(forward, MoveParameters({static_cast<unsigned>(gap)}), 'C');
            consider(forward);
            // Rewriting the few cells in between is shorter when the pen fits them.
            if (gap <= 4) {
                std::string rewrite;
                bool fits = true;
                for (int c = cursor_column_; c < column && fits; ++c) {
                    const Cell& cell =
                        shown_[static_cast<std::size_t>((row - 1) * kColumns + c - 1)];
                    fits = SameColours(cell, pen_);
                    rewrite += Utf8Of(cell.code);
                }
                if (fits) {
                    consider(rewrite);
                }
            }
        } else if (column == 1) {
            consider("\r");
        } else {
            std::string absolute;
            AppendCsi(absolute, MoveParameters({static_cast<unsigned>(column)}), 'G');
            consider(absolute);
        }
    } else if (cursor_known_ && row == cursor_row_ + 1 && column == 1) {
        consider("\r\n");
    }
    out += best;
    cursor_known_ = true;
    cursor_row_ = row;
    cursor_column_ = column;
}

void FrameWriter::PutCell(const Cell& cell, std::string& out) {
    out += Utf8Of(cell.code);
    // After the terminal's last column the cursor waits at the edge; only
    // absolute moves and a carriage return are sure to work from there.
    ++cursor_column_;
}

void FrameWriter::AppendFrame(const console::VgaState& vga, std::string& out) {
    for (int colour = 0; colour < 16; ++colour) {
        text_rgb_[colour] = TextColourRgb(vga, colour);
    }
    body_.clear();
    if (clear_first_) {
        StartCleared(body_);
    }
    recoloured_slots_ = 0;
    if (method_ == ColourMethod::kPalette || method_ == ColourMethod::kLinuxPalette) {
        AppendPaletteChanges(vga, body_);
    }
    AppendChangedCells(vga, body_);
    AppendCursor(vga, body_);
    if (!body_.empty()) {
        AppendWrapped(body_, out);
    }
}

std::string UserColoursSequence(const UserColours& colours) {
    std::string out;
    for (unsigned entry = 0; entry < 16; ++entry) {
        AppendPaletteEntry(out, entry, colours.entries[entry]);
    }
    for (const auto& [which, colour] :
         {std::pair{"10", colours.foreground}, std::pair{"11", colours.background}}) {
        out += "\x1b]";
        out += which;
        out += ';';
        AppendRgbSpec(out, colour);
        out += kStringEnd;
    }
    return out;
}

UserColours ShownUserColours(const UserColours& own, const console::VgaState& vga) {
    const std::uint8_t attribute = vga.cells[1];
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    if (attribute != 0x07) {
        UserColours shown;
        shown.entries.fill(TextColourRgb(vga, foreground));
        shown.foreground = TextColourRgb(vga, foreground);
        shown.background = TextColourRgb(vga, background);
        return shown;
    }
    // How many steps of the 64 levels the grey has come down from the standard's.
    const console::ColourTable standard = console::StandardColourTable();
    const std::size_t grey = static_cast<std::size_t>(console::kColourEntryOfTextColour[7]) * 3;
    int steps = 0;
    for (std::size_t part = 0; part < 3; ++part) {
        steps = std::max(steps, static_cast<int>(standard[grey + part] & 0x3F) -
                                    static_cast<int>(vga.colour_table[grey + part] & 0x3F));
    }
    if (steps <= 0 || !vga.display_on) {
        return vga.display_on ? own : UserColours{};
    }
    auto dimmed = [steps](Rgb colour) {
        auto level = [steps](std::uint8_t value) {
            const int six_bit = (value * 63 + 127) / 255;
            return kEightBitLevel[static_cast<std::size_t>(std::max(six_bit - steps, 0))];
        };
        return Rgb{level(colour.red), level(colour.green), level(colour.blue)};
    };
    UserColours shown;
    for (std::size_t entry = 0; entry < 16; ++entry) {
        shown.entries[entry] = dimmed(own.entries[entry]);
    }
    shown.foreground = dimmed(own.foreground);
    shown.background = dimmed(own.background);
    return shown;
}

std::string EnterSequence() {
    return "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
}

std::string LeaveSequence(ColourMethod method, const SavedPalette& saved_palette,
                          bool alternate_screen) {
    std::string out(kResetPen);
    if (method == ColourMethod::kLinuxPalette) {
        // The console's colours as they were found, or else its default colour map.
        const bool all_saved =
            std::all_of(saved_palette.begin(), saved_palette.end(),
                        [](const std::optional<Rgb>& rgb) { return rgb.has_value(); });
        if (!all_saved) {
            out += "\x1b]R";
        }
        for (int slot = 0; all_saved && slot < 16; ++slot) {
            AppendLinuxPaletteEntry(out, slot, *saved_palette[static_cast<std::size_t>(slot)]);
        }
    } else if (method == ColourMethod::kPalette) {
        for (int slot = 0; slot < 16; ++slot) {
            const unsigned entry = static_cast<unsigned>(kFirstRedefinedEntry + slot);
            if (saved_palette[slot]) {
                AppendPaletteEntry(out, entry, *saved_palette[slot]);
            } else {
                out += "\x1b]104;";
                AppendNumber(out, entry);
                out += kStringEnd;
            }
        }
    }
    if (alternate_screen) {
        out += "\x1b[?1049l";
    }
    out += kShowCursor;
    return out;
}

void AppendKeptPicture(const console::VgaState& vga, ColourMethod method, int columns,
                       std::string& out) {
    const Rgb black = TextColourRgb(vga, 0);
    auto row_shows_something = [&](int row) {
        for (int column = 1; column <= kColumns; ++column) {
            const std::size_t at = console::CellOffset(column, row);
            const std::uint8_t attribute = vga.cells[at + 1];
            if (!IsBlankCode(vga.cells[at]) ||
                !(TextColourRgb(vga, console::BackgroundOf(attribute)) == black)) {
                return true;
            }
        }
        return false;
    };
    int last_row = vga.cursor_row - 1;
    for (int row = kRows; row > last_row; --row) {
        if (row_shows_something(row)) {
            last_row = row;
            break;
        }
    }
    std::array<Rgb, 16> rgb{};
    for (int colour = 0; colour < 16; ++colour) {
        rgb[static_cast<std::size_t>(colour)] = TextColourRgb(vga, colour);
    }
    // Each row ends in the default pen, so that the new line below it takes no colour.
    for (int row = 1; row <= last_row; ++row) {
        TerminalCell pen;
        for (int column = 1; column <= std::min(columns, kColumns); ++column) {
            const std::size_t at = console::CellOffset(column, row);
            const TerminalCell cell = CellOf(vga.cells[at], vga.cells[at + 1], method, rgb);
            AppendPenChange(cell, pen, false, out);
            out += Utf8Of(cell.code);
        }
        out += kResetPen;
        out += "\r\n";
    }
    if (vga.cursor_row > last_row && vga.cursor_column > 1) {
        AppendCsi(out, MoveParameters({static_cast<unsigned>(vga.cursor_column)}), 'G');
    }
}

}  // namespace quelt::terminal
