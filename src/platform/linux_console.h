#pragma once
// The Linux virtual console as the kernel describes it: which console a
// terminal descriptor reaches, that console's screen memory (/dev/vcsaN) and
// the colours it shows. The kernel and hardware calls go through
// KernelConsoleCalls, so that the logic can be tried against a stand-in kernel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Which console the screen shows, and how.
struct ConsoleDisplay {
    int foreground = 0;           // the console on the screen (VT_GETSTATE), from 1
    bool text_mode = false;       // the asked console shows text, not graphics (KD_TEXT)
    std::optional<bool> blanked;  // the screen is blanked; nothing where the kernel would not say
};

// One colour map entry of a framebuffer, 16 bits a component.
struct FramebufferEntry {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
};

// The framebuffer that the framebuffer console draws a console on: how its
// pixels take their colours, and the first 16 entries of its colour map
// (FBIOGETCMAP), which are the screen's text colours in the VGA's order.
struct FramebufferColours {
    int visual = 0;              // FB_VISUAL_* of the framebuffer
    int colour_depth = 0;        // bits of colour a pixel has, as the console counts them
    bool holds_sixteen = false;  // the colour map has all of entries 0 to 15
    std::array<FramebufferEntry, 16> entries{};
};

// The two pixel kinds whose colour map the framebuffer console fills with its
// 16 colours (FB_VISUAL_TRUECOLOR and FB_VISUAL_PSEUDOCOLOR).
inline constexpr int kTrueColourVisual = 2;
inline constexpr int kPseudoColourVisual = 3;

// The console drivers' names as the kernel gives them.
inline constexpr const char* kVgaConsoleDriver = "VGA+";
inline constexpr const char* kFramebufferConsoleDriver = "frame buffer device";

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
    // The console's colour map (GIO_CMAP): the colours that a console starts
    // with, not those set on one console with `ESC ] P`.
    virtual std::optional<ConsoleColourMap> ColourMap(int fd) = 0;
    // Which console is shown, and whether the console of `fd` shows text.
    virtual std::optional<ConsoleDisplay> Display(int fd) = 0;
    // The names of the console drivers that draw consoles now
    // (/sys/class/vtconsole): "VGA+", "frame buffer device"...
    virtual std::vector<std::string> BoundConsoleDrivers() = 0;
    // The colours of the framebuffer that `console` is drawn on; nothing when
    // there is none or the user may not read it (/dev/fbN, the video group).
    virtual std::optional<FramebufferColours> FramebufferColourMap(int console) = 0;
    // Entries 0 to 15 of the VGA's own colour table (its DAC), 6 bits a
    // component; nothing without the right to the VGA's ports (CAP_SYS_RAWIO)
    // or on a machine that has none.
    virtual std::optional<std::array<terminal::Rgb, 16>> ReadVgaColourTable() = 0;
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

// Where the console's colours were read.
enum class ConsoleColourSource {
    kFramebuffer,     // the colour map of the framebuffer that shows the console
    kVgaColourTable,  // the VGA's colour table behind the text-mode console
    kColourMap,       // the console's colour map (GIO_CMAP)
};

struct ConsoleColours {
    ConsoleColourMap map{};
    ConsoleColourSource source = ConsoleColourSource::kColourMap;
};

// The colours that console `console`, open on `fd`, shows now, in the
// console's own order, 8 bits a component. While the console is on the screen
// in text mode, the hardware shows its palette as it is, also where it was set
// on this console alone with `ESC ] P`: the framebuffer's colour map (16-bit
// components, the byte doubled) when the framebuffer console draws it, or the
// VGA's colour table (6-bit) when the VGA console does and the screen is not
// blanked. Otherwise the console's colour map; nothing when even that cannot
// be had.
std::optional<ConsoleColours> ReadConsoleColours(int fd, int console, KernelConsoleCalls& kernel);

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
