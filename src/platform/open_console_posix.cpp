// Opens the console host of a real run. The terminal is the controlling
// terminal, /dev/tty, whatever standard input and output are redirected to;
// without one, the virtual console of the Linux console that standard input
// is open on.
//
// The environment variable QUELT_COLOURS chooses how colours reach the
// terminal instead of asking it:
//   palette    redefine palette entries 16 to 31 (the Linux console: its 16
//              entries) and fade by changing them
//   truecolor  24-bit colour in every cell, fades repaint the cells
//   256        fixed 256-colour approximations, no fades
//   16         the terminal's 16 colours, no fades

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_console.h"
#include "platform/linux_console.h"
#include "platform/terminal_posix.h"
#include "terminal/console_host.h"

namespace quelt::platform {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The controlling terminal, else the virtual console that standard input is;
// -1 for none.
int OpenTerminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fd = OpenVirtualConsoleOfStandardInput(RunningKernel());
    }
    if (fd >= 0 && isatty(fd) == 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<HostConsole> OpenHostConsole() {
    TerminalSettings settings;
    settings.term = Environment("TERM");
    settings.colour_term = Environment("COLORTERM");
    settings.forced_colours = Environment("QUELT_COLOURS");
    settings.in_tmux = !Environment("TMUX").empty();
    settings.in_screen = !Environment("STY").empty();
    // A terminal never reads back through a console API; one that takes no
    // escape sequences cannot show the console.
    int fd = -1;
    terminal::DisplayAbilities abilities;
    if (settings.term != "dumb") {
        fd = OpenTerminal();
        abilities.escape_sequences = fd >= 0;
    }
    if (terminal::ChooseDisplay(abilities) != terminal::Display::kEscapeSequences) {
        if (fd >= 0) {
            close(fd);
        }
        return MakeHeadlessConsole();
    }
    return std::make_unique<TerminalConsole>(fd, std::move(settings));
}

}  // namespace quelt::platform
