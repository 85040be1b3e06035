// The terminal host on a Linux virtual console, with a stand-in kernel that
// says which console the pseudo-terminal is and what its screen memory and
// colour map hold. The emulator shows what reached the terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/linux_console.h"
#include "platform/terminal_posix.h"
#include "pty_terminal.h"
#include "support/fake_kernel_console.h"

namespace quelt::platform {
namespace {

using terminal::ColourMethod;
using terminal::Rgb;
using terminal::TextColourRgb;

using console::CellOffset;
using console::MonitorEnd;
using console::VgaState;
using testing::EmulatedTerminal;
using testing::FakeKernelConsole;
using testing::PtyTerminal;

constexpr int kConsole = 2;

// The console's colour map: the standard colours with a red of the user's own.
ConsoleColourMap UserColourMap() {
    ConsoleColourMap map{};
    for (int slot = 0; slot < 16; ++slot) {
        const auto level = static_cast<std::uint8_t>(slot < 8 ? 0xAA : 0xFF);
        map[static_cast<std::size_t>(slot)] = Rgb{(slot & 1) != 0 ? level : std::uint8_t{0},
                                                  (slot & 2) != 0 ? level : std::uint8_t{0},
                                                  (slot & 4) != 0 ? level : std::uint8_t{0}};
    }
    map[1] = Rgb{0xD0, 0x28, 0x48};
    return map;
}

VgaState ShowPicture() {
    VgaState vga;
    for (std::size_t at = 0; at < console::kScreenBytes; at += 2) {
        vga.cells[at] = 0xDB;
        vga.cells[at + 1] = 0x4E;
    }
    vga.cursor_visible = false;
    return vga;
}

TerminalSettings OnVirtualConsole(FakeKernelConsole& kernel, std::string term) {
    TerminalSettings settings;
    settings.term = std::move(term);
    settings.kernel = &kernel;
    return settings;
}

bool AllBlank(const EmulatedTerminal& terminal) {
    for (int row = 1; row <= terminal.rows(); ++row) {
        for (int column = 1; column <= terminal.columns(); ++column) {
            if (terminal.Cp437At(column, row) != ' ') {
                return false;
            }
        }
    }
    return true;
}

class LinuxConsoleHost : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearBreakRequest();
        kernel_.device = DeviceNumber{5, 0};  // reached through /dev/tty
        kernel_.behind = DeviceNumber{4, kConsole};
        kernel_.colour_map = UserColourMap();
    }
    void TearDown() override { ClearBreakRequest(); }

    FakeKernelConsole kernel_;
};

// The kernel, not the terminal's name, tells that this is the console: its
// screen and colours are read at the start, and at the end the whole screen
// memory, also beyond 80 x 25, goes back as it was read.
TEST_F(LinuxConsoleHost, ScreenAndColoursAreReadAndTheWholeScreenIsGivenBack) {
    kernel_.screens[kConsole] = FakeKernelConsole::Screen(37, 100, 12, 7);
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    TerminalConsole host(pty.OpenTerminalSide(), OnVirtualConsole(kernel_, "vt220"));
    EXPECT_EQ(host.virtual_console(), kConsole);

    VgaState vga;
    host.ReadStartScreen(vga);
    EXPECT_EQ(vga.cells[CellOffset(80, 25)], FakeKernelConsole::CodeAt(80, 25));
    EXPECT_EQ(vga.cells[CellOffset(80, 25) + 1], FakeKernelConsole::AttributeAt(80, 25));
    EXPECT_EQ(vga.cursor_column, 13);
    EXPECT_EQ(vga.cursor_row, 8);
    EXPECT_EQ(TextColourRgb(vga, 4), (Rgb{206, 40, 73})) << "the console's red, to 6 bits";
    EXPECT_EQ(TextColourRgb(vga, 1), (Rgb{0, 0, 170}));

    host.BeginDrawing();
    EXPECT_EQ(host.colour_method(), ColourMethod::kLinuxPalette);
    ASSERT_TRUE(kernel_.held.has_value()) << "held for a fatal signal while drawing";
    EXPECT_EQ(kernel_.held->first, kConsole);
    EXPECT_EQ(*kernel_.held->second, kernel_.screens[kConsole]);
    host.Present(ShowPicture());
    EXPECT_TRUE(kernel_.writes.empty()) << "nothing goes to the screen memory while drawing";
    host.EndDrawing(ShowPicture(), MonitorEnd::kRestoreUserScreen);
    EXPECT_FALSE(kernel_.held.has_value());
    ASSERT_EQ(kernel_.writes.size(), 1u);
    EXPECT_EQ(kernel_.writes[0].first, kConsole);
    EXPECT_EQ(kernel_.writes[0].second, kernel_.screens[kConsole]);
    pty.Sync();
    pty.With([](EmulatedTerminal& terminal) {
        EXPECT_TRUE(terminal.cursor_visible());
        EXPECT_NE(terminal.Cp437At(1, 1), 0xDB) << "the user's screen, not the show's picture";
    });
}

// Where the framebuffer shows this console, its colours are the start
// colours, not the colour map's: a palette set with `ESC ] P` on this console
// is what the fade starts from.
TEST_F(LinuxConsoleHost, ColoursTheScreenShowsComeBeforeTheColourMap) {
    kernel_.display = ConsoleDisplay{kConsole, true, false};
    kernel_.drivers = {kFramebufferConsoleDriver};
    FramebufferColours colours;
    colours.visual = kTrueColourVisual;
    colours.colour_depth = 8;
    colours.holds_sixteen = true;
    const ConsoleColourMap map = UserColourMap();
    for (int slot = 0; slot < 16; ++slot) {
        const Rgb& rgb = map[static_cast<std::size_t>(slot)];
        colours.entries[static_cast<std::size_t>(TextColourOfConsoleSlot(slot))] =
            FramebufferEntry{static_cast<std::uint16_t>(rgb.red * 0x101),
                             static_cast<std::uint16_t>(rgb.green * 0x101),
                             static_cast<std::uint16_t>(rgb.blue * 0x101)};
    }
    colours.entries[4] = FramebufferEntry{0x3030, 0xC0C0, 0x2020};  // red set to a green
    kernel_.framebuffer = colours;
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    TerminalConsole host(pty.OpenTerminalSide(), OnVirtualConsole(kernel_, "linux"));
    VgaState vga;
    host.ReadStartScreen(vga);
    EXPECT_EQ(TextColourRgb(vga, 4), (Rgb{49, 190, 32})) << "the shown red, to 6 bits";
    EXPECT_EQ(TextColourRgb(vga, 1), (Rgb{0, 0, 170}));
}

// Without access to the screen memory (an ordinary user) the show starts from
// a blank screen, and whether it ends or is interrupted, the console is left
// cleared with the cursor at the top left: neither the show's picture nor
// pieces of the user's screen around blanks. (The emulator, unlike the
// console, has an alternate screen; the user's words on its normal screen
// stand for what the console would still show.)
TEST_F(LinuxConsoleHost, UnreadableScreenIsLeftCleared) {
    for (const bool interrupted : {false, true}) {
        PtyTerminal pty({});
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
        ASSERT_EQ(write(pty.terminal_side(), "the user's words\r\n$ ", 20), 20);
        TerminalConsole host(pty.OpenTerminalSide(), OnVirtualConsole(kernel_, "linux"));
        VgaState vga;
        host.ReadStartScreen(vga);
        EXPECT_EQ(vga.cells[0], ' ');
        EXPECT_EQ(TextColourRgb(vga, 4), (Rgb{206, 40, 73})) << "the colours are still read";
        host.BeginDrawing();
        host.Present(ShowPicture());
        pty.Sync();
        pty.With([](EmulatedTerminal& terminal) { EXPECT_EQ(terminal.Cp437At(1, 1), 0xDB); });
        if (interrupted) {
            RequestBreak();
        }
        host.EndDrawing(ShowPicture(), MonitorEnd::kRestoreUserScreen);
        pty.Sync();
        pty.With([&](EmulatedTerminal& terminal) {
            EXPECT_TRUE(AllBlank(terminal)) << (interrupted ? "interrupted" : "normal end");
            EXPECT_EQ(terminal.cursor_row(), 1);
            EXPECT_EQ(terminal.cursor_column(), 1);
            EXPECT_TRUE(terminal.cursor_visible());
        });
        EXPECT_TRUE(kernel_.writes.empty());
        EXPECT_FALSE(kernel_.held.has_value()) << "nothing to write back at a fatal signal";
        ClearBreakRequest();
    }
}

// A terminal that the kernel does not call a virtual console is not one,
// whatever its name: no screen memory, no colour map, no console palette.
TEST_F(LinuxConsoleHost, OtherTerminalsAreNotTheConsole) {
    kernel_.device = DeviceNumber{136, 4};
    kernel_.screens[4] = FakeKernelConsole::Screen(25, 80, 0, 0);
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    TerminalConsole host(pty.OpenTerminalSide(), OnVirtualConsole(kernel_, "xterm-256color"));
    EXPECT_FALSE(host.virtual_console().has_value());
    VgaState vga;
    host.ReadStartScreen(vga);
    EXPECT_EQ(vga.cells[0], ' ');
    EXPECT_EQ(vga.colour_table, console::StandardColourTable());
    host.BeginDrawing();
    EXPECT_NE(host.colour_method(), ColourMethod::kLinuxPalette);
    host.EndDrawing(vga, MonitorEnd::kRestoreUserScreen);
    EXPECT_TRUE(kernel_.writes.empty());
}

}  // namespace
}  // namespace quelt::platform
