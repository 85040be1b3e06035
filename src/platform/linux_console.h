#pragma once
// The Linux virtual console as the kernel describes it: which console a
// terminal descriptor reaches, that console's screen memory (/dev/vcsaN) and
// its colour map. The kernel calls go through KernelConsoleCalls, so that the
// logic can be tried against a stand-in kernel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/vga.h"
#include "terminal/colour_levels.h"

namespace quelt::platform {

// A character device number.
struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;

    friend bool operator==(const DeviceNumber&, const DeviceNumber&) = default;
};

// The console's colour map: the 16 colours of its palette slots, in the
// console's own (ANSI) order, 8 bits a component, as the kernel keeps them.
using ConsoleColourMap = std::array<terminal::Rgb, 16>;

class KernelConsoleCalls {
  public:
    virtual ~KernelConsoleCalls() = default;
    // The device that `fd` is open on, when it is a character device.
    virtual std::optional<DeviceNumber> DeviceOf(int fd) = 0;
    // The terminal device behind `fd` (TIOCGDEV): for /dev/tty or /dev/console,
    // the real terminal.
    virtual std::optional<DeviceNumber> TerminalBehind(int fd) = 0;
    // The process's /proc/self/stat line.
    virtual std::optional<std::string> ProcessStat() = 0;
    // The console's colour map (GIO_CMAP).
    virtual std::optional<ConsoleColourMap> ColourMap(int fd) = 0;
    // All of /dev/vcsaN.
    virtual std::optional<std::string> ReadScreenMemory(int console) = 0;
    // Writes `bytes` to /dev/vcsaN from its start; true when all of it went.
    virtual bool WriteScreenMemory(int console, const std::string& bytes) = 0;
    // From now on a signal that ends the program without a word writes
    // `memory` to /dev/vcsaN; it must stay unchanged until ReleaseScreenMemory.
    virtual void HoldScreenMemory(int console, const std::string& memory) = 0;
    virtual void ReleaseScreenMemory() = 0;
};

// The calls of the running kernel.
KernelConsoleCalls& RunningKernel();

// The number of the virtual console (1 to 63) that the terminal open on `fd`
// is, whether `fd` is that console's own device, /dev/tty or /dev/console;
// nothing when it is some other terminal.
std::optional<int> FindVirtualConsole(int fd, KernelConsoleCalls& kernel);

// For a program without a controlling terminal: the virtual console that
// standard input is open on (the kernel says which), opened anew for reading
// and writing; -1 when it is none, or cannot be opened. Standard output and
// error are left out: a service that logs to the console does not play shows.
int OpenVirtualConsoleOfStandardInput(KernelConsoleCalls& kernel);

// A console's screen memory as /dev/vcsaN holds it: a header of rows, columns,
// cursor column and cursor row (from 0), then every cell as character and
// attribute, row by row.
struct ConsoleScreen {
    int rows = 0;
    int columns = 0;
    int cursor_column = 0;  // from 0
    int cursor_row = 0;     // from 0
    std::string memory;     // the whole of it, header included, to be written back as it is
};

// The screen memory read whole; nothing when it cannot be read or is cut short.
std::optional<ConsoleScreen> ReadConsoleScreen(int console, KernelConsoleCalls& kernel);

// Puts the top-left 80 x 25 of `screen` and its cursor (within those) into the model.
void CopyIntoModel(const ConsoleScreen& screen, console::VgaState& vga);

// Sets the model's text colours to the console's colour map, each component
// rounded to the colour table's 6 bits.
void TakeColourMap(const ConsoleColourMap& map, console::VgaState& vga);

// The text colour that the console's palette slot `slot` shows.
int TextColourOfConsoleSlot(int slot);

// The path of a console's screen memory, /dev/vcsaN.
std::string ScreenMemoryPath(int console);

// From now on a signal that ends the program without a word writes `memory`
// to the file at `path` (a console's screen memory) before the process ends,
// after the terminal has been given back. Both must stay unchanged until
// ReleaseScreenForFatalSignals; holding again replaces them.
void HoldScreenForFatalSignals(const std::string& path, const std::string& memory);
// From now on those signals leave the screen memory alone.
void ReleaseScreenForFatalSignals();

}  // namespace quelt::platform
