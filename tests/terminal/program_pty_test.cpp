// The whole program in a pseudo-terminal whose far end is the emulated
// terminal: what a user sees during and after a run, and what the terminal's
// modes are afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pty_terminal.h"
#include "support/records.h"

namespace quelt::testing {
namespace {

struct Outcome {
    int exit_code = -1;
    std::string output;  // standard output and error
};

class ProgramInTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        board_.WriteAllTemplates();
        board_.WriteConfig();
        CallerFields caller;
        caller.RealName = "Ada Lovelace";
        caller.Handle = "ada";
        board_.WriteCallers({caller, caller});
        NewTerminal();
    }

    // A fresh terminal showing the user's screen before the run: some output and a prompt.
    void NewTerminal() {
        pty_ = std::make_unique<PtyTerminal>(PtyTerminal::Options{});
        ASSERT_TRUE(pty_->ok()) << "no pseudo-terminal here";
        const std::string before = "$ ls\r\nnotes.txt\r\n$ quelt\r\n";
        ASSERT_EQ(write(pty_->terminal_side(), before.data(), before.size()),
                  static_cast<ssize_t>(before.size()));
        pty_->Sync();
        ASSERT_EQ(tcgetattr(pty_->master(), &modes_before_), 0);
    }

    std::vector<std::string> Environment(bool with_board = true) const {
        // A sanitizer runtime keeps its own crash handlers out of the way, so
        // that the program's signals end it as they do in a plain build.
        std::vector<std::string> environment = {
            "TERM=xterm-256color",
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
            "handle_abort=0:handle_sigtrap=0:detect_leaks=0"};
        if (with_board) {
            for (const std::string& entry : board_.Environment()) {
                environment.push_back(entry);
            }
        }
        return environment;
    }

    pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
                const std::filesystem::path& directory) {
        output_path_ = board_.root() / "output.txt";
        const int output =
            open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t child = pty_->Spawn(QUELT_BINARY, arguments, env, directory, output);
        close(output);
        return child;
    }
    pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& env) {
        return Start(arguments, env, board_.board());
    }

    Outcome Finish(pid_t child) {
        Outcome outcome;
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            outcome.exit_code = WEXITSTATUS(status);
        }
        pty_->Sync();
        outcome.output = ReadBytes(output_path_).value_or("");
        return outcome;
    }

    // The terminal's modes, its normal screen, a visible cursor and its palette are back.
    void ExpectTerminalGivenBack(const char* name) {
        termios after{};
        ASSERT_EQ(tcgetattr(pty_->master(), &after), 0);
        EXPECT_EQ(after.c_lflag, modes_before_.c_lflag) << name;
        EXPECT_EQ(after.c_iflag, modes_before_.c_iflag) << name;
        EXPECT_EQ(after.c_oflag, modes_before_.c_oflag) << name;
        EXPECT_EQ(std::memcmp(after.c_cc, modes_before_.c_cc, sizeof after.c_cc), 0) << name;
        pty_->With([name](EmulatedTerminal& terminal) {
            EXPECT_FALSE(terminal.alternate_screen()) << name;
            EXPECT_TRUE(terminal.cursor_visible()) << name;
            for (int index = 0; index < 256; ++index) {
                EXPECT_TRUE(terminal.PaletteEntryAsStarted(index))
                    << name << ", palette entry " << index;
            }
            EXPECT_TRUE(terminal.DefaultColoursAsStarted()) << name;
        });
    }

    // The show has begun: the alternate screen, and the program's colours in
    // the palette.
    static bool ShowDrawn(EmulatedTerminal& terminal) {
        if (!terminal.alternate_screen() || terminal.Cp437At(1, 1) != 0xDB) {
            return false;
        }
        for (int index = 16; index < 32; ++index) {
            if (!terminal.PaletteEntryAsStarted(index)) {
                return true;
            }
        }
        return false;
    }

    static int RowShowing(EmulatedTerminal& terminal, std::string_view text) {
        for (int row = 1; row <= terminal.rows(); ++row) {
            if (terminal.RowText(row).find(text) != std::string::npos) {
                return row;
            }
        }
        return 0;
    }

    TempBoard board_;
    std::unique_ptr<PtyTerminal> pty_;
    termios modes_before_{};
    std::filesystem::path output_path_;
};

// A quiet run and a run that ends with a run-time failure send the terminal
// nothing at all and leave its modes alone; the failure line goes to standard output.
TEST_F(ProgramInTerminal, RunsThatDrawNothingSendNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool without_config;
        int exit_code;
        std::string output;
        std::string setting{};  // an entry added to the environment
    };
    const Case cases[] = {
        {"quiet run", {"/Q"}, false, 0, ""},
        {"an unknown code page, for the help screen",
         {"/?"},
         false,
         106,
         "Runtime error 106 at 1000:0010.\r\n",
         "QUELT_CODEPAGE=1252"},
        {"CONFIG.RA missing", {}, true, 2, "Runtime error 002 at "},
    };
    for (const Case& c : cases) {
        if (c.without_config) {
            std::filesystem::remove(board_.ra() / "CONFIG.RA");
        }
        std::size_t fed_before = 0;
        pty_->With([&](EmulatedTerminal& terminal) { fed_before = terminal.bytes_fed(); });
        std::vector<std::string> environment = Environment();
        if (!c.setting.empty()) {
            environment.push_back(c.setting);
        }
        const Outcome outcome = Finish(Start(c.arguments, environment));
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.name << ": " << outcome.output;
        EXPECT_EQ(outcome.output.substr(0, c.output.size()), c.output) << c.name;
        pty_->With([&](EmulatedTerminal& terminal) {
            // Sync's own mark is all that arrived.
            EXPECT_EQ(terminal.bytes_fed() - fed_before, EmulatedTerminal::Mark(0).size())
                << c.name << ": bytes sent to the terminal";
        });
        termios after{};
        ASSERT_EQ(tcgetattr(pty_->master(), &after), 0);
        EXPECT_EQ(after.c_lflag, modes_before_.c_lflag) << c.name;
        EXPECT_EQ(after.c_iflag, modes_before_.c_iflag) << c.name;
    }
}

// The host's --help and --version print to standard output and do nothing
// else: nothing reaches the terminal, no terminal mode changes, and the
// bulletins and the board are as they were, even without RA and FD.
TEST_F(ProgramInTerminal, HostHelpAndVersionPrintAndTouchNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
    };
    const Case cases[] = {
        {"--help", {"--help"}, "Usage: quelt [/?] [/D] [/H] [/Q] [/X:<node>]\n"},
        {"--help with options after it", {"--help", "/Q", "/?"}, "Usage: quelt "},
        {"--version", {"--version"}, "QuElT " QUELT_VERSION "\n"},
    };
    quelt::testing::WriteBytes(board_.bulletins() / "QUELT.ANS", "previous ANSI");
    const std::vector<std::string> board_before = quelt::testing::DirectoryListing(board_.board());
    const std::vector<std::string> bulletins_before =
        quelt::testing::DirectoryListing(board_.bulletins());
    for (const Case& c : cases) {
        for (const bool with_board : {true, false}) {
            std::size_t fed_before = 0;
            pty_->With([&](EmulatedTerminal& terminal) { fed_before = terminal.bytes_fed(); });
            const Outcome outcome = Finish(Start(c.arguments, Environment(with_board)));
            EXPECT_EQ(outcome.exit_code, 0) << c.name << ": " << outcome.output;
            EXPECT_EQ(outcome.output.substr(0, c.output.size()), c.output) << c.name;
            EXPECT_EQ(outcome.output.back(), '\n') << c.name;
            pty_->With([&](EmulatedTerminal& terminal) {
                EXPECT_EQ(terminal.bytes_fed() - fed_before, EmulatedTerminal::Mark(0).size())
                    << c.name << ": bytes sent to the terminal";
            });
            termios after{};
            ASSERT_EQ(tcgetattr(pty_->master(), &after), 0);
            EXPECT_EQ(after.c_lflag, modes_before_.c_lflag) << c.name;
            EXPECT_EQ(after.c_iflag, modes_before_.c_iflag) << c.name;
            EXPECT_EQ(quelt::testing::DirectoryListing(board_.board()), board_before) << c.name;
            EXPECT_EQ(quelt::testing::DirectoryListing(board_.bulletins()), bulletins_before)
                << c.name;
            EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS").value_or(""), "previous ANSI")
                << c.name;
        }
    }
}

TEST_F(ProgramInTerminal, HelpEndsWithAKeyAndGivesTheTerminalBack) {
    const pid_t child = Start({"/?"}, Environment(false));
    const bool help_shown = pty_->WaitFor([](EmulatedTerminal& terminal) {
        return terminal.alternate_screen() && RowShowing(terminal, "Usage:") > 0;
    });
    EXPECT_TRUE(help_shown) << "the help screen in the alternate screen";
    pty_->Type("x");
    const Outcome outcome = Finish(child);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    ExpectTerminalGivenBack("help");
    pty_->With([](EmulatedTerminal& terminal) {
        EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt") << "the user's screen is back";
        EXPECT_EQ(terminal.cursor_row(), 4);
        EXPECT_EQ(terminal.cursor_column(), 1);
    });
}

// The console's own pictures are drawn for the VGA's font of code page 437,
// whatever the board's code page: the help screen of a board of 852 shows
// every cell as that of a board of 437, its half blocks and dots (which are
// letters and accents in 852) included.
TEST_F(ProgramInTerminal, ConsolePicturesStayInCodePage437WhateverTheBoards) {
    std::vector<std::vector<int>> screens;
    for (const char* setting : {"QUELT_CODEPAGE=437", "QUELT_CODEPAGE=852"}) {
        NewTerminal();
        std::vector<std::string> environment = Environment(false);
        environment.push_back(setting);
        const pid_t child = Start({"/?"}, environment);
        ASSERT_TRUE(pty_->WaitFor([](EmulatedTerminal& terminal) {
            return terminal.alternate_screen() && RowShowing(terminal, "Usage:") > 0;
        })) << setting;
        std::vector<int>& codes = screens.emplace_back();
        pty_->With([&codes](EmulatedTerminal& terminal) {
            for (int row = 1; row <= 25; ++row) {
                for (int column = 1; column <= 80; ++column) {
                    codes.push_back(terminal.Cp437At(column, row));
                }
            }
        });
        pty_->Type("x");
        EXPECT_EQ(Finish(child).exit_code, 0) << setting;
    }
    EXPECT_EQ(screens[0], screens[1]);
    for (const int code : {0xDD, 0xDE, 0xF9, 0xFA}) {
        EXPECT_NE(std::find(screens[1].begin(), screens[1].end(), code), screens[1].end())
            << "the help screen shows code " << code << " as code page 437 draws it";
    }
}

TEST_F(ProgramInTerminal, ErrorPictureStaysInTheNormalScreenAboveThePrompt) {
    struct Case {
        const char* name;
        bool templates;
        bool with_environment;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {"no template", false, true, 1, "No custom ANS/ASC files found"},
        {"RA unset", true, false, 100, "Sorry, but the 'RA' environment variable isn't set."},
    };
    for (const Case& c : cases) {
        NewTerminal();
        TempBoard empty;
        const Outcome outcome = Finish(Start({}, Environment(c.with_environment),
                                             c.templates ? board_.board() : empty.board()));
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.name << ": " << outcome.output;
        ExpectTerminalGivenBack(c.name);
        pty_->With([&](EmulatedTerminal& terminal) {
            const int message_row = RowShowing(terminal, c.message);
            ASSERT_GT(message_row, 0) << c.name << ": the message stays visible";
            EXPECT_GT(terminal.cursor_row(), message_row)
                << c.name << ": the prompt comes below the message";
            EXPECT_EQ(RowShowing(terminal, "notes.txt"), 2)
                << c.name << ": the user's lines stay above the picture";
        });
    }
}

TEST_F(ProgramInTerminal, CtrlCDuringTheShowEndsWith255AndGivesTheTerminalBack) {
    const pid_t child = Start({}, Environment());
    const bool show_running = pty_->WaitFor([](EmulatedTerminal& terminal) {
        return terminal.alternate_screen() && RowShowing(terminal, "Initializing") > 0;
    });
    EXPECT_TRUE(show_running) << "the progress show in the alternate screen";
    pty_->Type("\x03");
    const Outcome outcome = Finish(child);
    EXPECT_EQ(outcome.exit_code, 255) << outcome.output;
    ExpectTerminalGivenBack("Ctrl-C");
    pty_->With([](EmulatedTerminal& terminal) {
        EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt") << "the user's screen is back";
    });
}

TEST_F(ProgramInTerminal, TerminationSignalDuringTheShowGivesTheTerminalBack) {
    struct Case {
        const char* name;
        int signal_number;
    };
    for (const Case c : {Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        NewTerminal();
        const pid_t child = Start({}, Environment());
        const bool fading =
            pty_->WaitFor([](EmulatedTerminal& terminal) { return terminal.alternate_screen(); });
        EXPECT_TRUE(fading) << c.name;
        kill(child, c.signal_number);
        const Outcome outcome = Finish(child);
        EXPECT_EQ(outcome.exit_code, 255) << c.name << ": " << outcome.output;
        ExpectTerminalGivenBack(c.name);
    }
}

// Every signal that ends the process by default, sent during the show: the
// process ends as the signal would have ended it, and the user has the terminal
// back as it was.
class FatalSignalInTheShow : public ProgramInTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignalInTheShow, EndsAsTheSignalWouldAndGivesTheTerminalBack) {
    const int signal_number = GetParam();
    const std::string name = strsignal(signal_number);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // the signals that dump core leave none here
    const pid_t child = Start({}, Environment());
    ASSERT_TRUE(pty_->WaitFor(ShowDrawn)) << name << ": the show in the alternate screen";
    ASSERT_EQ(kill(child, signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    pty_->Sync();
    ASSERT_TRUE(WIFSIGNALED(status)) << name << ": ended with " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number) << name;
    ExpectTerminalGivenBack(name.c_str());
    pty_->With([&](EmulatedTerminal& terminal) {
        EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt") << name << ": the user's screen";
    });
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalInTheShow,
                         ::testing::Values(SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                                           SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
                                           SIGSYS, SIGTRAP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// Cut short while the user's own screen dims, before the picture: the user's
// colours come back exactly as the terminal reported them.
TEST_F(ProgramInTerminal, RunCutShortWhileTheUserScreenDimsPutsItsColoursBack) {
    struct Case {
        const char* name;
        int signal_number;  // 0: Ctrl-C typed
        int exit_code;      // -1: ended by the signal
    };
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const Case c :
         {Case{"Ctrl-C", 0, 255}, Case{"SIGTERM", SIGTERM, 255}, Case{"SIGQUIT", SIGQUIT, -1}}) {
        NewTerminal();
        const pid_t child = Start({}, Environment());
        const bool dimming = pty_->WaitFor([](EmulatedTerminal& terminal) {
            return !terminal.alternate_screen() && !terminal.PaletteEntryAsStarted(2) &&
                   !terminal.DefaultColoursAsStarted();
        });
        ASSERT_TRUE(dimming) << c.name << ": the user's screen dims";
        if (c.signal_number == 0) {
            pty_->Type("\x03");
        } else {
            kill(child, c.signal_number);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        pty_->Sync();
        if (c.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << c.name;
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.name;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
            EXPECT_EQ(WTERMSIG(status), c.signal_number) << c.name;
        }
        ExpectTerminalGivenBack(c.name);
        pty_->With([&](EmulatedTerminal& terminal) {
            EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt") << c.name;
            EXPECT_EQ(terminal.cursor_row(), 4) << c.name;
        });
    }
}

// The program ignores SIGPIPE (a write to a closed pipe reports it instead):
// the show goes on, and still gives the terminal back at its end.
TEST_F(ProgramInTerminal, BrokenPipeSignalDuringTheShowChangesNothing) {
    const pid_t child = Start({}, Environment());
    ASSERT_TRUE(pty_->WaitFor(ShowDrawn));
    ASSERT_EQ(kill(child, SIGPIPE), 0);
    const Outcome outcome = Finish(child);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    ExpectTerminalGivenBack("SIGPIPE");
}

// Whether the process is stopped, from the kernel's view of it.
bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

// Suspended as a job of a shell and continued: the terminal is the user's
// while the program is stopped, and the show's again, redrawn and in raw mode,
// once it goes on.
TEST_F(ProgramInTerminal, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    output_path_ = board_.root() / "output.txt";
    const int output = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    PtyTerminal::Job job = pty_->SpawnJob(QUELT_BINARY, {}, Environment(), board_.board(), output);
    close(output);
    ASSERT_GT(job.program, 0);
    ASSERT_TRUE(pty_->WaitFor(ShowDrawn)) << "the show in the alternate screen";

    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(kill(job.program, SIGTSTP), 0);
        bool stopped = false;
        for (int tries = 0; tries < 2000 && !stopped; ++tries) {
            stopped = Stopped(job.program);
            usleep(2000);
        }
        ASSERT_TRUE(stopped) << "round " << round;
        pty_->Sync();
        ExpectTerminalGivenBack("stopped");
        pty_->With([](EmulatedTerminal& terminal) {
            EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt") << "the user's screen";
        });

        ASSERT_EQ(kill(job.program, SIGCONT), 0);
        EXPECT_TRUE(pty_->WaitFor(ShowDrawn)) << "round " << round << ": the picture redrawn";
        termios modes{};
        ASSERT_EQ(tcgetattr(pty_->master(), &modes), 0);
        EXPECT_EQ(modes.c_lflag & (ECHO | ICANON | ISIG), 0u) << "round " << round << ": raw mode";
        pty_->With([](EmulatedTerminal& terminal) { EXPECT_FALSE(terminal.cursor_visible()); });
    }

    pty_->Type("\x03");
    const int status = PtyTerminal::WaitJob(job);
    pty_->Sync();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    ExpectTerminalGivenBack("Ctrl-C after continuing");
}

TEST_F(ProgramInTerminal, OrdinaryRunEndsOnTheUserScreen) {
    const Outcome outcome = Finish(Start({}, Environment()));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    ExpectTerminalGivenBack("ordinary run");
    pty_->With([](EmulatedTerminal& terminal) {
        EXPECT_EQ(terminal.RowText(2).substr(0, 9), "notes.txt");
        EXPECT_EQ(terminal.cursor_row(), 4);
        EXPECT_EQ(terminal.cursor_column(), 1);
    });
}

}  // namespace
}  // namespace quelt::testing
