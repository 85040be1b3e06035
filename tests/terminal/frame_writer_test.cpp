#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "emulated_terminal.h"
#include "model_check.h"
#include "terminal/cp437.h"
#include "terminal/terminal_writer.h"

namespace quelt::terminal {
namespace {

using console::CellOffset;
using console::kColumns;
using console::kRows;
using console::VgaState;
using testing::EmulatedTerminal;
using testing::ShowsModel;
using testing::StandardRgb;

void Put(VgaState& vga, int column, int row, std::string_view text, std::uint8_t attribute) {
    for (const char c : text) {
        vga.cells[CellOffset(column, row)] = static_cast<std::uint8_t>(c);
        vga.cells[CellOffset(column, row) + 1] = attribute;
        ++column;
    }
}

VgaState BlankScreen(std::uint8_t attribute) {
    VgaState vga;
    for (std::size_t at = 0; at < console::kScreenBytes; at += 2) {
        vga.cells[at] = 32;
        vga.cells[at + 1] = attribute;
    }
    return vga;
}

// One fade step on the whole colour table, down (-1) or up towards `target` (+1).
void FadeStep(VgaState& vga, const console::ColourTable& target, int direction) {
    for (std::size_t i = 0; i < vga.colour_table.size(); ++i) {
        std::uint8_t& value = vga.colour_table[i];
        if (direction < 0 && value > 0) {
            --value;
        } else if (direction > 0 && value < target[i]) {
            ++value;
        }
    }
}

struct Method {
    ColourMethod method;
    bool synchronized;
    const char* name;
};

class FrameWriterShow : public ::testing::TestWithParam<Method> {};

// Plays a show on the model and checks the emulator after every frame: every
// code with every attribute, cursor moves, a fade out and in, the display off
// while cells change, single-cell and scattered changes, a scroll.
TEST_P(FrameWriterShow, TerminalShowsTheModelAfterEveryFrame) {
    const Method param = GetParam();
    EmulatedTerminal terminal;
    FrameWriter writer(param.method, param.synchronized);
    terminal.Feed(EnterSequence());
    VgaState vga = BlankScreen(0x07);
    vga.cursor_visible = false;
    int frame = 0;
    auto present = [&](const char* step) {
        std::string bytes;
        writer.AppendFrame(vga, bytes);
        terminal.Feed(bytes);
        ++frame;
        ASSERT_TRUE(ShowsModel(terminal, vga, param.method)) << step << ", frame " << frame;
    };
    present("blank start");

    for (int code = 0; code < 256; ++code) {
        for (int copy = 0; copy < 4; ++copy) {
            const int cell = code * 4 + copy;
            const std::size_t at = static_cast<std::size_t>(cell) * 2;
            vga.cells[at] = static_cast<std::uint8_t>(code);
            vga.cells[at + 1] = static_cast<std::uint8_t>((code + copy * 67) & 0xFF);
        }
    }
    present("every code and attribute");

    vga.cursor_visible = true;
    vga.cursor_column = 40;
    vga.cursor_row = 12;
    present("cursor shown");
    vga.cursor_column = 80;
    vga.cursor_row = 25;
    present("cursor in the corner");
    vga.cursor_visible = false;
    present("cursor hidden");

    const console::ColourTable original = vga.colour_table;
    for (int step = 0; step < 45; ++step) {
        FadeStep(vga, original, -1);
        present("fade out");
    }
    vga.display_on = false;
    present("display off");
    Put(vga, 20, 9, "Written while the display is off", 0x1E);
    present("display off, cells changed");
    vga.colour_table = original;
    present("display off, colours back");
    vga.display_on = true;
    present("display on");
    for (int step = 0; step < 45; ++step) {
        FadeStep(vga, original, -1);
    }
    present("faded at once");
    for (int step = 0; step < 45; ++step) {
        FadeStep(vga, original, +1);
        present("fade in");
    }

    Put(vga, 80, 25, "X", 0x4F);
    present("last cell");
    Put(vga, 1, 1, "\xdb", 0x09);
    present("first cell");
    for (int column = 21; column <= 59; column += 3) {
        Put(vga, column, 13, "\xdb", static_cast<std::uint8_t>(0x09 + (column % 2) * 0x80));
    }
    present("scattered cells");
    for (int row = 1; row <= kRows; ++row) {
        Put(vga, 1, row, "Row " + std::to_string(row) + " of the screen", 0x70);
    }
    present("rows");
    std::copy(vga.cells.begin() + kColumns * 2, vga.cells.end(), vga.cells.begin());
    present("scrolled");

    std::string nothing;
    writer.AppendFrame(vga, nothing);
    EXPECT_TRUE(nothing.empty()) << "an unchanged model sends nothing";
    // The palette method leaves the user's own 16 colours alone.
    for (int index = 0; index < 16; ++index) {
        EXPECT_TRUE(terminal.PaletteEntryAsStarted(index)) << "palette entry " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, FrameWriterShow,
    ::testing::Values(Method{ColourMethod::kPalette, true, "Palette"},
                      Method{ColourMethod::kPalette, false, "PaletteUnsynchronized"},
                      Method{ColourMethod::kTrueColour, true, "TrueColour"},
                      Method{ColourMethod::kTrueColour, false, "TrueColourUnsynchronized"},
                      Method{ColourMethod::kIndexed256, false, "Indexed256"},
                      Method{ColourMethod::kBasic16, false, "Basic16"}),
    [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

// A monitor that sends every frame to the emulator and checks it there.
class EmulatorMonitor final : public console::Monitor {
  public:
    explicit EmulatorMonitor(ColourMethod method) : method_(method), writer_(method, true) {}
    void ReadStartScreen(VgaState& vga) override { vga = BlankScreen(0x07); }
    std::optional<console::CursorPosition> BeginDrawing() override {
        terminal.Feed(EnterSequence());
        return std::nullopt;
    }
    void Present(const VgaState& vga) override {
        std::string bytes;
        writer_.AppendFrame(vga, bytes);
        terminal.Feed(bytes);
        ++frames;
        if (first_mismatch.empty()) {
            const ::testing::AssertionResult shows = ShowsModel(terminal, vga, method_);
            if (!shows) {
                first_mismatch = "frame " + std::to_string(frames) + ": " + shows.message();
            }
        }
    }
    void AnnounceError(std::string_view) override {}
    void EndDrawing(const VgaState&, console::MonitorEnd) override {}

    EmulatedTerminal terminal;
    int frames = 0;
    std::string first_mismatch;

  private:
    ColourMethod method_;
    FrameWriter writer_;
};

class RealShow : public ::testing::TestWithParam<ColourMethod> {};

// The program's own show, played by the console stages with its pictures:
// the fade of the user's screen, the progress picture fading in, the bar, the
// dissolve. The terminal shows the model at every pause.
TEST_P(RealShow, EveryFrameOfTheShowMatchesTheModel) {
    EmulatorMonitor monitor(GetParam());
    testing::PlayStandardShow(monitor);
    EXPECT_GT(monitor.frames, 100);
    EXPECT_EQ(monitor.first_mismatch, "");
}

INSTANTIATE_TEST_SUITE_P(Methods, RealShow,
                         ::testing::Values(ColourMethod::kPalette, ColourMethod::kTrueColour,
                                           ColourMethod::kIndexed256),
                         [](const ::testing::TestParamInfo<ColourMethod>& info) {
                             switch (info.param) {
                                 case ColourMethod::kPalette:
                                     return "Palette";
                                 case ColourMethod::kTrueColour:
                                     return "TrueColour";
                                 case ColourMethod::kIndexed256:
                                     return "Indexed256";
                                 default:
                                     return "Other";
                             }
                         });

// What small changes cost: a fade step in the palette method costs the changed
// palette entries, whatever the screen shows; one cell costs a few bytes.
TEST(FrameWriter, SmallChangesSendLittle) {
    for (const ColourMethod method : {ColourMethod::kPalette, ColourMethod::kTrueColour}) {
        FrameWriter writer(method);
        VgaState vga = BlankScreen(0x07);
        vga.cursor_visible = false;
        for (int code = 0; code < 2000; ++code) {
            vga.cells[static_cast<std::size_t>(code) * 2] =
                static_cast<std::uint8_t>(33 + code % 90);
            vga.cells[static_cast<std::size_t>(code) * 2 + 1] =
                static_cast<std::uint8_t>(code % 128);
        }
        std::string first;
        writer.AppendFrame(vga, first);
        Put(vga, 40, 12, "A", 0x1F);
        std::string one_cell;
        writer.AppendFrame(vga, one_cell);
        EXPECT_LE(one_cell.size(), 30u) << "one cell, method " << static_cast<int>(method);
        Put(vga, 41, 12, "BC", 0x1F);
        std::string next_cells;
        writer.AppendFrame(vga, next_cells);
        EXPECT_LE(next_cells.size(), 12u) << "two cells after the last one";
        if (method == ColourMethod::kPalette) {
            const console::ColourTable original = vga.colour_table;
            FadeStep(vga, original, -1);
            std::string fade_step;
            writer.AppendFrame(vga, fade_step);
            EXPECT_LE(fade_step.size(), 16u * 22 + 8) << "a fade step sends palette entries only";
            EXPECT_GT(fade_step.size(), 0u);
        }
        EXPECT_LE(writer.counts().bytes, first.size() + 16 * 22 + 60);
        EXPECT_EQ(writer.counts().cells_emitted, 2000u + 3);
    }
}

// A Linux framebuffer console recolours only what is drawn after a palette
// change: a colour change draws again exactly the cells that show that colour,
// as foreground of a character or as background.
TEST(FrameWriter, LinuxConsoleDrawsAgainTheCellsOfAChangedColour) {
    FrameWriter writer(ColourMethod::kLinuxPalette);
    VgaState vga = BlankScreen(0x07);
    vga.cursor_visible = false;
    Put(vga, 1, 1, "red-text", 0x04);  // red on black: 8 cells
    Put(vga, 1, 2, "    ", 0x47);      // blanks on red: 4 cells
    Put(vga, 1, 3, "    ", 0x04);      // blanks in a red pen show only black
    Put(vga, 1, 4, "blue", 0x01);      // blue on black
    std::string first;
    writer.AppendFrame(vga, first);
    const std::uint64_t drawn = writer.counts().cells_emitted;

    vga.colour_table[console::kColourEntryOfTextColour[4] * 3u] = 20;
    std::string red_changed;
    writer.AppendFrame(vga, red_changed);
    EXPECT_EQ(writer.counts().cells_emitted - drawn, 12u) << "8 characters and 4 backgrounds";
    EXPECT_NE(red_changed.find("\x1b]P1"), std::string::npos) << "the console's red slot";

    std::string nothing_changed;
    writer.AppendFrame(vga, nothing_changed);
    EXPECT_TRUE(nothing_changed.empty());
    EXPECT_EQ(writer.counts().cells_emitted - drawn, 12u) << "8 characters and 4 backgrounds";
}

// For a terminal that shows a palette change only in cells written anew, a
// frame that changes entries sends again exactly the cells that show them.
TEST(FrameWriter, RepaintedPaletteChangesSendTheCellsThatShowTheEntries) {
    struct Case {
        const char* name;
        int entry;  // the text colour that changes
        bool repaint;
        std::uint64_t cells;  // sent by the change
    };
    const Case cases[] = {
        {"red text, repainted", 4, true, 10},
        {"black background, repainted", 0, true, kColumns * kRows},
        {"grey text only on blanks, repainted", 7, true, 0},
        {"red text, not repainted", 4, false, 0},
    };
    for (const Case& c : cases) {
        EmulatedTerminal terminal;
        terminal.Feed(EnterSequence());
        FrameWriter writer(ColourMethod::kPalette);
        writer.RepaintPaletteChanges(c.repaint);
        VgaState vga = BlankScreen(0x07);
        vga.cursor_visible = false;
        Put(vga, 5, 3, "XXXXXXXXXX", 0x04);
        std::string bytes;
        writer.AppendFrame(vga, bytes);
        const std::uint64_t before = writer.counts().cells_emitted;
        vga.colour_table[console::kColourEntryOfTextColour[c.entry] * 3u] = 20;
        writer.AppendFrame(vga, bytes);
        terminal.Feed(bytes);
        EXPECT_EQ(writer.counts().cells_emitted - before, c.cells) << c.name;
        EXPECT_TRUE(ShowsModel(terminal, vga, ColourMethod::kPalette)) << c.name;
    }
}

// A window smaller than the screen gets the part that fits, and nothing
// scrolls or wraps: the top-left cells are the model's.
TEST(FrameWriter, SmallWindowGetsThePartThatFits) {
    EmulatedTerminal::Options options;
    options.columns = 50;
    options.rows = 20;
    EmulatedTerminal terminal(options);
    FrameWriter writer(ColourMethod::kTrueColour);
    writer.SetWindow(50, 20);
    terminal.Feed(EnterSequence());
    VgaState vga = BlankScreen(0x17);
    for (int row = 1; row <= kRows; ++row) {
        Put(vga, 1, row, std::string(80, static_cast<char>('A' + row - 1)), 0x1E);
        Put(vga, 75, row, "END", 0x4F);
    }
    vga.cursor_visible = true;
    vga.cursor_column = 70;
    vga.cursor_row = 22;
    std::string bytes;
    writer.AppendFrame(vga, bytes);
    terminal.Feed(bytes);
    EXPECT_TRUE(ShowsModel(terminal, vga, ColourMethod::kTrueColour));
    EXPECT_EQ(terminal.RowText(1), std::string(50, 'A'));
    EXPECT_EQ(terminal.RowText(20), std::string(50, 'T'));
    EXPECT_FALSE(terminal.cursor_visible()) << "the cursor lies outside the window";

    vga.cursor_column = 10;
    vga.cursor_row = 5;
    bytes.clear();
    writer.AppendFrame(vga, bytes);
    terminal.Feed(bytes);
    EXPECT_TRUE(ShowsModel(terminal, vga, ColourMethod::kTrueColour));
}

// After the window grows, the next frame draws the whole screen again.
TEST(FrameWriter, WindowChangeRepaintsEverything) {
    EmulatedTerminal terminal;
    FrameWriter writer(ColourMethod::kPalette);
    writer.SetWindow(40, 10);
    terminal.Feed(EnterSequence());
    VgaState vga = BlankScreen(0x1F);
    Put(vga, 1, 1, std::string(80, 'x'), 0x2E);
    std::string bytes;
    writer.AppendFrame(vga, bytes);
    terminal.Feed(bytes);
    writer.SetWindow(80, 25);
    bytes.clear();
    writer.AppendFrame(vga, bytes);
    terminal.Feed(bytes);
    EXPECT_TRUE(ShowsModel(terminal, vga, ColourMethod::kPalette));
}

// Giving the terminal back: the normal screen, the palette as it was, a
// visible cursor; with the picture kept, its rows stand in the normal screen
// and the cursor waits below them.
TEST(FrameWriter, LeavingRestoresTheUserScreenAndPalette) {
    struct Case {
        const char* name;
        bool queried;  // the palette values were reported before drawing
    };
    for (const Case c : {Case{"queried values", true}, Case{"terminal defaults", false}}) {
        EmulatedTerminal terminal;
        terminal.Feed("user@host:~$ ls\r\nnotes.txt\r\nuser@host:~$ ");
        SavedPalette saved;
        if (c.queried) {
            for (int slot = 0; slot < 16; ++slot) {
                saved[static_cast<std::size_t>(slot)] = terminal.PaletteEntry(16 + slot);
            }
        }
        terminal.Feed(EnterSequence());
        FrameWriter writer(ColourMethod::kPalette, true);
        VgaState vga = BlankScreen(0x4E);
        vga.colour_table[3 * 4] = 10;  // a faded red
        std::string bytes;
        writer.AppendFrame(vga, bytes);
        terminal.Feed(bytes);
        ASSERT_FALSE(terminal.PaletteEntryAsStarted(20)) << c.name;
        terminal.Feed(LeaveSequence(ColourMethod::kPalette, saved));
        EXPECT_FALSE(terminal.alternate_screen()) << c.name;
        EXPECT_TRUE(terminal.cursor_visible()) << c.name;
        EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt") << c.name;
        EXPECT_EQ(terminal.cursor_row(), 3) << c.name;
        EXPECT_EQ(terminal.cursor_column(), 14) << c.name;
        for (int index = 0; index < 256; ++index) {
            EXPECT_TRUE(terminal.PaletteEntryAsStarted(index)) << c.name << ", entry " << index;
        }
    }
}

TEST(FrameWriter, KeptPictureStaysInTheNormalScreenAboveThePrompt) {
    struct Case {
        const char* name;
        int cursor_row;
        int cursor_column;
        int picture_rows;  // rows printed: the last one showing anything or above the cursor
        int cursor_after;  // the cursor's row after printing, counted from the first row printed
    };
    const Case cases[] = {
        {"cursor below the message", 18, 1, 17, 18},
        {"cursor on the row after the message", 15, 1, 15, 16},
        {"cursor further right", 20, 5, 19, 20},
    };
    for (const Case& c : cases) {
        EmulatedTerminal::Options options;
        options.rows = 40;
        EmulatedTerminal terminal(options);
        terminal.Feed("$ quelt\r\n");
        const int first_row = terminal.cursor_row();
        terminal.Feed(EnterSequence());
        VgaState vga = BlankScreen(0x07);
        Put(vga, 14, 3, "BANNER", 0x7C);
        Put(vga, 1, 13, std::string(80, '\xc4'), 0x08);
        Put(vga, 26, 14, "No custom ANS/ASC files found", 0x08);
        Put(vga, 1, 15, std::string(80, '\xc4'), 0x08);
        vga.cursor_column = static_cast<std::uint8_t>(c.cursor_column);
        vga.cursor_row = static_cast<std::uint8_t>(c.cursor_row);
        FrameWriter writer(ColourMethod::kPalette);
        std::string bytes;
        writer.AppendFrame(vga, bytes);
        terminal.Feed(bytes);
        bytes = LeaveSequence(ColourMethod::kPalette, SavedPalette{});
        AppendKeptPicture(vga, ColourMethod::kTrueColour, 80, bytes);
        terminal.Feed(bytes);
        EXPECT_FALSE(terminal.alternate_screen()) << c.name;
        EXPECT_TRUE(terminal.cursor_visible()) << c.name;
        EXPECT_EQ(terminal.RowText(first_row + 2).substr(13, 6), "BANNER") << c.name;
        EXPECT_EQ(terminal.RowText(first_row + 13).substr(25, 29), "No custom ANS/ASC files found")
            << c.name;
        EXPECT_EQ(terminal.RowText(first_row + 14), std::string(80, '\xc4')) << c.name;
        const EmulatedTerminal::Shown banner = terminal.CellAt(14, first_row + 2);
        EXPECT_EQ(banner.background, StandardRgb(7)) << c.name;
        EXPECT_EQ(banner.foreground, StandardRgb(12)) << c.name;
        EXPECT_EQ(terminal.cursor_row(), first_row + c.cursor_after - 1) << c.name;
        EXPECT_EQ(terminal.cursor_column(), c.cursor_column) << c.name;
        // The row the prompt goes to carries no colour of the picture.
        EXPECT_TRUE(terminal.CellAt(1, terminal.cursor_row()).background_is_default) << c.name;
        (void)c.picture_rows;
    }
}

}  // namespace
}  // namespace quelt::terminal
