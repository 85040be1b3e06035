#include <gtest/gtest.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "model_check.h"
#include "platform/interrupt.h"
#include "platform/terminal_posix.h"
#include "pty_terminal.h"

namespace quelt::platform {
namespace {

using terminal::ColourMethod;
using terminal::Rgb;

using console::CellOffset;
using console::MonitorEnd;
using console::VgaState;
using testing::EmulatedTerminal;
using testing::PtyTerminal;
using testing::ShowsModel;

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios ModesOf(int fd) {
    termios modes{};
    tcgetattr(fd, &modes);
    return modes;
}

TerminalSettings Settings(std::string term, std::string colour_term = "", std::string forced = "") {
    TerminalSettings settings;
    settings.term = std::move(term);
    settings.colour_term = std::move(colour_term);
    settings.forced_colours = std::move(forced);
    return settings;
}

VgaState Picture() {
    VgaState vga;
    for (int row = 1; row <= console::kRows; ++row) {
        for (int column = 1; column <= console::kColumns; ++column) {
            vga.cells[CellOffset(column, row)] =
                static_cast<std::uint8_t>(0xB0 + (row + column) % 4);
            vga.cells[CellOffset(column, row) + 1] =
                static_cast<std::uint8_t>((row * 16 + column) & 0x7F);
        }
    }
    vga.cursor_visible = false;
    return vga;
}

class TerminalHost : public ::testing::Test {
  protected:
    void SetUp() override { ClearBreakRequest(); }
    void TearDown() override { ClearBreakRequest(); }
};

// Before the first drawing operation the terminal gets nothing and keeps its
// modes, and ending the run then leaves it so.
TEST_F(TerminalHost, NothingIsSentOrChangedBeforeDrawing) {
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    const termios before = ModesOf(pty.terminal_side());
    {
        TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm-256color"));
        VgaState vga;
        host.ReadStartScreen(vga);
        EXPECT_EQ(vga.cells[0], ' ');
        EXPECT_EQ(vga.cells[1], 0x07);
        host.Present(vga);
        host.Pause(1);
        host.WaitRetrace();
        host.EndDrawing(vga, MonitorEnd::kRestoreUserScreen);
        EXPECT_EQ(host.bytes_sent(), 0u);
    }
    EXPECT_TRUE(SameModes(before, ModesOf(pty.terminal_side())));
    pty.Sync();
    pty.With([](EmulatedTerminal& terminal) {
        EXPECT_EQ(terminal.bytes_fed(), EmulatedTerminal::Mark(1).size())
            << "only the test's own mark reached the terminal";
    });
}

struct Kind {
    const char* name;
    bool answers_palette;
    const char* term;
    const char* colour_term;
    ColourMethod expected;
    bool first_palette_entry_only = false;
    int last_answered_entry = 255;
    int terminal_type = -1;
    bool sty = false;  // STY is set
};

class TerminalHostKinds : public TerminalHost, public ::testing::WithParamInterface<Kind> {};

// Drawing begins: the cursor is asked for, raw mode and the alternate screen
// come on, frames show the model; at the end everything comes back.
TEST_P(TerminalHostKinds, DrawsTheModelAndGivesTheTerminalBack) {
    const Kind kind = GetParam();
    PtyTerminal::Options options;
    options.emulator.answers_palette_queries = kind.answers_palette;
    options.emulator.first_palette_entry_only = kind.first_palette_entry_only;
    options.emulator.last_answered_entry = kind.last_answered_entry;
    options.emulator.terminal_type = kind.terminal_type;
    PtyTerminal pty(options);
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    // The user's screen: two lines of output and a prompt.
    ASSERT_EQ(write(pty.terminal_side(), "one\r\ntwo\r\n$ ", 12), 12);
    pty.Sync();
    const termios before = ModesOf(pty.terminal_side());
    TerminalSettings settings = Settings(kind.term, kind.colour_term);
    settings.in_screen = kind.sty;
    TerminalConsole host(pty.OpenTerminalSide(), settings);
    const std::optional<console::CursorPosition> cursor = host.BeginDrawing();
    ASSERT_TRUE(cursor.has_value()) << "the emulator answers the cursor query";
    EXPECT_EQ(cursor->column, 3);
    EXPECT_EQ(cursor->row, 3);
    EXPECT_EQ(host.colour_method(), kind.expected);
    const termios raw = ModesOf(pty.terminal_side());
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw mode while drawing";

    VgaState vga = Picture();
    host.Present(vga);
    pty.Sync();
    pty.With([&](EmulatedTerminal& terminal) {
        EXPECT_TRUE(terminal.alternate_screen());
        EXPECT_TRUE(ShowsModel(terminal, vga, kind.expected));
    });
    vga.colour_table[4 * 3] = 20;
    vga.cursor_visible = true;
    vga.cursor_column = 30;
    vga.cursor_row = 20;
    host.Present(vga);
    pty.Sync();
    pty.With([&](EmulatedTerminal& terminal) {
        if (kind.expected == ColourMethod::kPalette || kind.expected == ColourMethod::kTrueColour) {
            EXPECT_TRUE(ShowsModel(terminal, vga, kind.expected)) << "after a colour change";
        }
    });

    host.EndDrawing(vga, MonitorEnd::kRestoreUserScreen);
    pty.Sync();
    EXPECT_TRUE(SameModes(before, ModesOf(pty.terminal_side())));
    pty.With([](EmulatedTerminal& terminal) {
        EXPECT_FALSE(terminal.alternate_screen());
        EXPECT_TRUE(terminal.cursor_visible());
        EXPECT_EQ(terminal.RowText(2).substr(0, 3), "two");
        EXPECT_EQ(terminal.cursor_row(), 3);
        EXPECT_EQ(terminal.cursor_column(), 3);
        for (int index = 0; index < 256; ++index) {
            EXPECT_TRUE(terminal.PaletteEntryAsStarted(index)) << "palette entry " << index;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalHostKinds,
    ::testing::Values(
        Kind{"PaletteAnswered", true, "xterm-256color", "", ColourMethod::kPalette},
        Kind{"TrueColourNamed", false, "xterm-256color", "truecolor", ColourMethod::kTrueColour},
        Kind{"Only256", false, "xterm-256color", "", ColourMethod::kIndexed256},
        Kind{"Only16", false, "vt220", "", ColourMethod::kBasic16},
        Kind{"PaletteOneEntryAtATime", true, "st-256color", "", ColourMethod::kPalette, true},
        Kind{"Tmux", false, "tmux-256color", "", ColourMethod::kTrueColour},
        Kind{"GnuScreen", false, "screen-256color", "", ColourMethod::kIndexed256},
        // GNU screen tells itself apart in its answer: the 24-bit colour that
        // COLORTERM names for the terminal outside does not reach through it,
        // and it takes 256 colours under any TERM.
        Kind{"GnuScreenInATrueColourTerminal", false, "screen", "truecolor",
             ColourMethod::kIndexed256, false, 255, 83, true},
        // tmux in a GNU screen: tmux answers, STY is left from the screen outside.
        Kind{"TmuxInGnuScreen", false, "screen", "truecolor", ColourMethod::kTrueColour, false, 255,
             84, true},
        Kind{"PaletteHalfAnswered", true, "xterm-256color", "truecolor", ColourMethod::kTrueColour,
             false, 23}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST_F(TerminalHost, EnvironmentSettingForcesTheMethod) {
    struct Case {
        const char* forced;
        ColourMethod expected;
    };
    const Case cases[] = {{"palette", ColourMethod::kPalette},
                          {"truecolor", ColourMethod::kTrueColour},
                          {"256", ColourMethod::kIndexed256},
                          {"16", ColourMethod::kBasic16}};
    for (const Case& c : cases) {
        PtyTerminal pty({});
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
        TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm", "", c.forced));
        host.BeginDrawing();
        EXPECT_EQ(host.colour_method(), c.expected) << c.forced;
    }
}

// A terminal that answers nothing costs the short wait and nothing breaks.
TEST_F(TerminalHost, SilentTerminalStillDraws) {
    PtyTerminal::Options options;
    options.answers = false;
    PtyTerminal pty(options);
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm-256color"));
    EXPECT_FALSE(host.BeginDrawing().has_value());
    EXPECT_EQ(host.colour_method(), ColourMethod::kIndexed256);
    const VgaState vga = Picture();
    host.Present(vga);
    pty.Sync();
    pty.With([&](EmulatedTerminal& terminal) {
        EXPECT_TRUE(ShowsModel(terminal, vga, ColourMethod::kIndexed256));
    });
}

TEST_F(TerminalHost, KeysAreReadWholeAndCtrlCRecordsABreak) {
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm"));
    host.BeginDrawing();
    EXPECT_FALSE(host.KeyWaiting());
    pty.Type("\x1b[A");
    pty.Type("q");
    EXPECT_EQ(host.TakeKey(), 0) << "cursor up has no character";
    EXPECT_TRUE(host.KeyWaiting());
    EXPECT_EQ(host.TakeKey(), 'q');
    EXPECT_FALSE(BreakRequested());
    pty.Type("\x03");
    EXPECT_EQ(host.TakeKey(), 0x03);
    EXPECT_TRUE(BreakRequested());
}

// A Ctrl-C typed during a long pause ends the pause (the test would hang otherwise).
TEST_F(TerminalHost, CtrlCEndsAPause) {
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm"));
    host.BeginDrawing();
    std::thread typist([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.Type("\x03");
    });
    host.Pause(60000);
    typist.join();
    EXPECT_TRUE(BreakRequested());
}

TEST_F(TerminalHost, ErrorPictureStaysInTheNormalScreen) {
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    ASSERT_EQ(write(pty.terminal_side(), "$ quelt\r\n", 9), 9);
    TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm-256color"));
    host.BeginDrawing();
    VgaState vga;
    for (std::size_t at = 0; at < console::kScreenBytes; at += 2) {
        vga.cells[at] = ' ';
        vga.cells[at + 1] = 0x07;
    }
    const std::string message = "Sorry, but the 'FD' environment variable isn't set.";
    for (std::size_t i = 0; i < message.size(); ++i) {
        vga.cells[CellOffset(14 + static_cast<int>(i), 14)] = static_cast<std::uint8_t>(message[i]);
        vga.cells[CellOffset(14 + static_cast<int>(i), 14) + 1] = 0x08;
    }
    vga.cursor_visible = false;
    vga.cursor_column = 1;
    vga.cursor_row = 15;
    host.Present(vga);
    host.EndDrawing(vga, MonitorEnd::kKeepPicture);
    pty.Sync();
    pty.With([&](EmulatedTerminal& terminal) {
        EXPECT_FALSE(terminal.alternate_screen());
        EXPECT_TRUE(terminal.cursor_visible());
        // The picture's row 14 is the 14th row printed from row 2 down.
        EXPECT_EQ(terminal.RowText(15).substr(13, message.size()), message);
        EXPECT_EQ(terminal.cursor_row(), 16) << "the row after the message";
        EXPECT_EQ(terminal.cursor_column(), 1);
    });
}

// Destroyed while drawing (an exception passing through, say), the host still
// gives the terminal back.
TEST_F(TerminalHost, DestructionWhileDrawingGivesTheTerminalBack) {
    PtyTerminal pty({});
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
    const termios before = ModesOf(pty.terminal_side());
    {
        TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm-256color"));
        host.BeginDrawing();
        host.Present(Picture());
    }
    pty.Sync();
    EXPECT_TRUE(SameModes(before, ModesOf(pty.terminal_side())));
    pty.With([](EmulatedTerminal& terminal) {
        EXPECT_FALSE(terminal.alternate_screen());
        EXPECT_TRUE(terminal.cursor_visible());
    });
}

// The user's own screen stands for the captured screen: the fade-out dims the
// user's colours before the picture comes on the alternate screen, the
// dissolve's dark grey shows the user's screen in grey, and the colours as the
// terminal reported them come back, also when the run is cut short.
TEST_F(TerminalHost, UserScreenDimsAndComesBackInItsOwnColours) {
    VgaState captured;
    for (std::size_t at = 0; at < console::kScreenBytes; at += 2) {
        captured.cells[at] = ' ';
        captured.cells[at + 1] = 0x07;
    }
    VgaState faded = captured;
    for (std::uint8_t& level : faded.colour_table) {
        level = static_cast<std::uint8_t>(level > 20 ? level - 20 : 0);
    }
    VgaState grey = captured;
    for (std::size_t at = 1; at < console::kScreenBytes; at += 2) {
        grey.cells[at] = 0x08;
    }
    const Rgb dark_grey = testing::StandardRgb(8);
    for (const bool whole_run : {true, false}) {
        PtyTerminal pty({});
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal here";
        ASSERT_EQ(write(pty.terminal_side(), "one\r\ntwo\r\n$ ", 12), 12);
        pty.Sync();
        std::array<Rgb, 16> own{};
        pty.With([&](EmulatedTerminal& terminal) {
            for (int index = 0; index < 16; ++index) {
                own[static_cast<std::size_t>(index)] = terminal.PaletteEntry(index);
            }
        });
        {
            TerminalConsole host(pty.OpenTerminalSide(), Settings("xterm-256color"));
            host.BeginDrawing();
            ASSERT_EQ(host.colour_method(), ColourMethod::kPalette);
            host.Present(faded);
            pty.Sync();
            pty.With([&](EmulatedTerminal& terminal) {
                EXPECT_FALSE(terminal.alternate_screen()) << "the user's screen while it dims";
                EXPECT_EQ(terminal.RowText(2).substr(0, 3), "two");
                for (int index = 1; index < 16; ++index) {
                    const Rgb shown = terminal.PaletteEntry(index);
                    const Rgb was = own[static_cast<std::size_t>(index)];
                    EXPECT_TRUE(shown.red <= was.red && shown.green <= was.green &&
                                shown.blue <= was.blue && !(shown == was))
                        << "entry " << index << " dimmed";
                }
                EXPECT_FALSE(terminal.DefaultColoursAsStarted());
            });
            if (!whole_run) {
                continue;  // destroyed mid-fade
            }
            host.Present(Picture());
            pty.Sync();
            pty.With([](EmulatedTerminal& terminal) { EXPECT_TRUE(terminal.alternate_screen()); });
            host.Present(grey);
            pty.Sync();
            pty.With([&](EmulatedTerminal& terminal) {
                EXPECT_FALSE(terminal.alternate_screen()) << "the dissolve shows the user's screen";
                for (int index = 0; index < 16; ++index) {
                    EXPECT_EQ(terminal.PaletteEntry(index), dark_grey) << "entry " << index;
                }
                EXPECT_EQ(terminal.DefaultColour(10), dark_grey);
                EXPECT_EQ(terminal.DefaultColour(11), Rgb{});
            });
            host.Present(captured);
            pty.Sync();
            pty.With([](EmulatedTerminal& terminal) {
                for (int index = 0; index < 16; ++index) {
                    EXPECT_TRUE(terminal.PaletteEntryAsStarted(index)) << "entry " << index;
                }
                EXPECT_TRUE(terminal.DefaultColoursAsStarted());
            });
            host.EndDrawing(captured, MonitorEnd::kRestoreUserScreen);
        }
        pty.Sync();
        pty.With([&](EmulatedTerminal& terminal) {
            EXPECT_FALSE(terminal.alternate_screen()) << whole_run;
            EXPECT_TRUE(terminal.cursor_visible()) << whole_run;
            EXPECT_EQ(terminal.RowText(2).substr(0, 3), "two") << whole_run;
            EXPECT_EQ(terminal.cursor_row(), 3) << whole_run;
            EXPECT_EQ(terminal.cursor_column(), 3) << whole_run;
            for (int index = 0; index < 256; ++index) {
                EXPECT_TRUE(terminal.PaletteEntryAsStarted(index)) << "entry " << index;
            }
            EXPECT_TRUE(terminal.DefaultColoursAsStarted()) << whole_run;
        });
    }
}

}  // namespace
}  // namespace quelt::platform
