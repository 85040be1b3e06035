// The Linux virtual console through the kernel: which console a terminal is,
// its screen memory and the colours it shows, and the screen given back after
// a fatal signal.

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "platform/fatal_signals.h"
#include "platform/linux_console.h"

// The VGA's ports are reached with the x86's own instructions.
#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define QUELT_VGA_PORTS 1
#else
#define QUELT_VGA_PORTS 0
#endif

namespace quelt::platform {

using terminal::Rgb;

static_assert(kTrueColourVisual == FB_VISUAL_TRUECOLOR);
static_assert(kPseudoColourVisual == FB_VISUAL_PSEUDOCOLOR);

namespace {

constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kLastVirtualConsole = 63;
constexpr unsigned kTerminalMajor = 5;  // /dev/tty is 5,0 and /dev/console 5,1
constexpr std::size_t kScreenHeader = 4;
constexpr int kConsoleDrivers = 16;  // the kernel's most console drivers at once
constexpr unsigned kFramebuffers = 32;

// The console's palette slots are in ANSI order (red before blue); the text
// colours in the VGA's (blue before red). The mapping is its own inverse.
constexpr std::array<std::uint8_t, 16> kTextColourOfSlot = {0, 4,  2,  6,  1, 5,  3,  7,
                                                            8, 12, 10, 14, 9, 13, 11, 15};

// The kernel's 32-bit form of a device number, as TIOCGDEV and the tty_nr
// field of /proc/self/stat give it.
DeviceNumber DecodeDevice(unsigned long long encoded) {
    return DeviceNumber{static_cast<unsigned>((encoded >> 8) & 0xFFF),
                        static_cast<unsigned>((encoded & 0xFF) | ((encoded >> 12) & 0xFFF00))};
}

std::optional<int> VirtualConsoleOf(DeviceNumber device) {
    if (device.major == kVirtualConsoleMajor && device.minor >= 1 &&
        device.minor <= kLastVirtualConsole) {
        return static_cast<int>(device.minor);
    }
    return std::nullopt;
}

// The controlling terminal named by the seventh field of /proc/self/stat; the
// command name before it is in parentheses and may hold blanks and parentheses
// itself, so the fields are counted from the last closing one.
std::optional<DeviceNumber> ControllingTerminal(const std::string& stat) {
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    long long parent = 0;
    long long group = 0;
    long long session = 0;
    long long terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal <= 0) {
        return std::nullopt;
    }
    return DecodeDevice(static_cast<unsigned long long>(terminal));
}

// What a fatal signal writes back: prepared in advance and published through
// atomics, for the action calls only open, write and close.
struct HeldScreen {
    std::atomic<const char*> path{nullptr};  // null: nothing is held
    const char* bytes = nullptr;
    std::size_t size = 0;
};

HeldScreen held_screen;
std::once_flag action_added;

void WriteScreenBack() {
    const char* path = held_screen.path.exchange(nullptr);
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const char* bytes = held_screen.bytes;
    std::size_t size = held_screen.size;
    while (size > 0) {
        const ssize_t count = write(fd, bytes, size);
        if (count > 0) {
            bytes += count;
            size -= static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
}

// Bits of colour that a framebuffer's pixel has, counted as the framebuffer
// console counts them: the framebuffer console gives a framebuffer of more
// than 3 its 16 colours, and a smaller one a default map of its own.
int ColourDepth(const fb_fix_screeninfo& fixed, const fb_var_screeninfo& variable) {
    if (fixed.visual == FB_VISUAL_MONO01 || fixed.visual == FB_VISUAL_MONO10) {
        return 1;
    }
    const fb_bitfield& red = variable.red;
    const fb_bitfield& green = variable.green;
    const fb_bitfield& blue = variable.blue;
    if (green.length == blue.length && green.length == red.length && green.offset == blue.offset &&
        green.offset == red.offset) {
        return static_cast<int>(green.length);
    }
    return static_cast<int>(green.length + red.length + blue.length);
}

std::optional<std::string> ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

#if QUELT_VGA_PORTS
// The VGA's colour table (its DAC) is read by writing the first entry's number
// to one port and then reading red, green and blue of each entry in turn from
// another, 6 bits each. The VGA console points the 16 text colours to entries
// 0 to 15 (in place of the attribute controller's power-on mapping, which uses
// 20 and 56 to 63) and writes its palette there, in the VGA's order.
constexpr unsigned short kDacReadIndexPort = 0x3C7;
constexpr unsigned short kDacDataPort = 0x3C9;
constexpr unsigned long kDacPorts = 3;  // 0x3C7 to 0x3C9

std::optional<std::array<Rgb, 16>> ReadVgaPorts() {
    if (ioperm(kDacReadIndexPort, kDacPorts, 1) != 0) {
        return std::nullopt;
    }
    std::array<Rgb, 16> table{};
    outb(0, kDacReadIndexPort);
    for (Rgb& entry : table) {
        entry.red = static_cast<std::uint8_t>(inb(kDacDataPort));
        entry.green = static_cast<std::uint8_t>(inb(kDacDataPort));
        entry.blue = static_cast<std::uint8_t>(inb(kDacDataPort));
    }
    ioperm(kDacReadIndexPort, kDacPorts, 0);
    return table;
}
#else
std::optional<std::array<Rgb, 16>> ReadVgaPorts() {
    return std::nullopt;
}
#endif

class Kernel final : public KernelConsoleCalls {
  public:
    std::optional<DeviceNumber> DeviceOf(int fd) override {
        struct stat device {};
        if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) {
            return std::nullopt;
        }
        return DeviceNumber{major(device.st_rdev), minor(device.st_rdev)};
    }

    std::optional<DeviceNumber> TerminalBehind(int fd) override {
        unsigned int encoded = 0;
        if (ioctl(fd, TIOCGDEV, &encoded) != 0) {
            return std::nullopt;
        }
        return DecodeDevice(encoded);
    }

    std::optional<std::string> ProcessStat() override { return ReadLine("/proc/self/stat"); }

    std::optional<ConsoleColourMap> ColourMap(int fd) override {
        std::array<unsigned char, 48> raw{};
        if (ioctl(fd, GIO_CMAP, raw.data()) != 0) {
            return std::nullopt;
        }
        ConsoleColourMap map{};
        for (std::size_t slot = 0; slot < map.size(); ++slot) {
            map[slot] = Rgb{raw[slot * 3], raw[slot * 3 + 1], raw[slot * 3 + 2]};
        }
        return map;
    }

    std::optional<ConsoleDisplay> Display(int fd) override {
        vt_stat state{};
        if (ioctl(fd, VT_GETSTATE, &state) != 0) {
            return std::nullopt;
        }
        ConsoleDisplay display;
        display.foreground = state.v_active;
        int mode = KD_GRAPHICS;
        display.text_mode = ioctl(fd, KDGETMODE, &mode) == 0 && mode == KD_TEXT;
        // Asked of a terminal that is not the caller's controlling one, this
        // needs CAP_SYS_ADMIN.
        char subcode = TIOCL_BLANKEDSCREEN;
        const int blanked = ioctl(fd, TIOCLINUX, &subcode);
        if (blanked >= 0) {
            display.blanked = blanked != 0;
        }
        return display;
    }

    std::vector<std::string> BoundConsoleDrivers() override {
        std::vector<std::string> drivers;
        for (int driver = 0; driver < kConsoleDrivers; ++driver) {
            const std::string folder = "/sys/class/vtconsole/vtcon" + std::to_string(driver);
            const std::optional<std::string> bound = ReadLine(folder + "/bind");
            const std::optional<std::string> name = ReadLine(folder + "/name");
            // The name is "(S) VGA+": whether the driver is built in, then its name.
            if (bound && *bound == "1" && name && name->size() > 4 && (*name)[0] == '(') {
                drivers.push_back(name->substr(4));
            }
        }
        return drivers;
    }

    std::optional<FramebufferColours> FramebufferColourMap(int console) override {
        // Any framebuffer tells which one draws a console.
        int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        fb_con2fbmap drawn_on{static_cast<std::uint32_t>(console), kFramebuffers};
        if (ioctl(fd, FBIOGET_CON2FBMAP, &drawn_on) != 0 || drawn_on.framebuffer >= kFramebuffers) {
            close(fd);
            return std::nullopt;
        }
        if (drawn_on.framebuffer != 0) {
            close(fd);
            fd = open(("/dev/fb" + std::to_string(drawn_on.framebuffer)).c_str(),
                      O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return std::nullopt;
            }
        }
        std::optional<FramebufferColours> colours = FramebufferColoursOf(fd);
        close(fd);
        return colours;
    }

    std::optional<std::array<Rgb, 16>> ReadVgaColourTable() override { return ReadVgaPorts(); }

    std::optional<std::string> ReadScreenMemory(int console) override {
        const int fd = open(ScreenMemoryPath(console).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        std::string bytes;
        std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t count = read(fd, buffer.data(), buffer.size());
            if (count > 0) {
                bytes.append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(fd);
        return bytes;
    }

    bool WriteScreenMemory(int console, const std::string& bytes) override {
        const int fd = open(ScreenMemoryPath(console).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(fd);
        return written == bytes.size();
    }

    void HoldScreenMemory(int console, const std::string& memory) override {
        ReleaseScreenForFatalSignals();
        held_path_ = ScreenMemoryPath(console);
        HoldScreenForFatalSignals(held_path_, memory);
    }

    void ReleaseScreenMemory() override { ReleaseScreenForFatalSignals(); }

  private:
    static std::optional<FramebufferColours> FramebufferColoursOf(int fd) {
        fb_fix_screeninfo fixed{};
        fb_var_screeninfo variable{};
        if (ioctl(fd, FBIOGET_FSCREENINFO, &fixed) != 0 ||
            ioctl(fd, FBIOGET_VSCREENINFO, &variable) != 0) {
            return std::nullopt;
        }
        FramebufferColours colours;
        colours.visual = static_cast<int>(fixed.visual);
        colours.colour_depth = ColourDepth(fixed, variable);
        std::array<std::uint16_t, 16> red{};
        std::array<std::uint16_t, 16> green{};
        std::array<std::uint16_t, 16> blue{};
        // A shorter colour map would give fewer entries without a word; asked
        // for entry 15 alone, it refuses.
        fb_cmap last{15, 1, red.data(), green.data(), blue.data(), nullptr};
        colours.holds_sixteen = ioctl(fd, FBIOGETCMAP, &last) == 0;
        fb_cmap first_sixteen{0, 16, red.data(), green.data(), blue.data(), nullptr};
        if (ioctl(fd, FBIOGETCMAP, &first_sixteen) != 0) {
            return std::nullopt;
        }
        for (std::size_t entry = 0; entry < colours.entries.size(); ++entry) {
            colours.entries[entry] = FramebufferEntry{red[entry], green[entry], blue[entry]};
        }
        return colours;
    }

    std::string held_path_;
};

// A framebuffer colour map as the framebuffer console fills it: in a
// framebuffer of one of the two kinds with more than 3 bits of colour, its
// colour n in entry TextColourOfConsoleSlot(n), each 8-bit component doubled
// into 16 bits. Any other map is not the console's palette (another program's,
// or the default one of a small framebuffer).
std::optional<ConsoleColourMap> FramebufferPalette(const FramebufferColours& colours) {
    if ((colours.visual != kTrueColourVisual && colours.visual != kPseudoColourVisual) ||
        colours.colour_depth <= 3 || !colours.holds_sixteen) {
        return std::nullopt;
    }
    auto eight_bits = [](std::uint16_t level) -> std::optional<std::uint8_t> {
        const auto high = static_cast<std::uint8_t>(level >> 8);
        if ((level & 0xFF) != high) {
            return std::nullopt;
        }
        return high;
    };
    ConsoleColourMap map{};
    for (int slot = 0; slot < 16; ++slot) {
        const FramebufferEntry& entry =
            colours.entries[static_cast<std::size_t>(TextColourOfConsoleSlot(slot))];
        const std::optional<std::uint8_t> red = eight_bits(entry.red);
        const std::optional<std::uint8_t> green = eight_bits(entry.green);
        const std::optional<std::uint8_t> blue = eight_bits(entry.blue);
        if (!red || !green || !blue) {
            return std::nullopt;
        }
        map[static_cast<std::size_t>(slot)] = Rgb{*red, *green, *blue};
    }
    return map;
}

// The VGA's colour table in the console's order, each 6-bit component
// scaled to 8 bits.
ConsoleColourMap VgaPalette(const std::array<Rgb, 16>& table) {
    ConsoleColourMap map{};
    for (int slot = 0; slot < 16; ++slot) {
        const Rgb& entry = table[static_cast<std::size_t>(TextColourOfConsoleSlot(slot))];
        map[static_cast<std::size_t>(slot)] = Rgb{terminal::kEightBitLevel[entry.red & 0x3F],
                                                  terminal::kEightBitLevel[entry.green & 0x3F],
                                                  terminal::kEightBitLevel[entry.blue & 0x3F]};
    }
    return map;
}

}  // namespace

KernelConsoleCalls& RunningKernel() {
    static Kernel kernel;
    return kernel;
}

std::optional<int> FindVirtualConsole(int fd, KernelConsoleCalls& kernel) {
    const std::optional<DeviceNumber> device = kernel.DeviceOf(fd);
    if (!device) {
        return std::nullopt;
    }
    if (device->major != kTerminalMajor || device->minor > 1) {
        // The console's own device, or some other terminal.
        return VirtualConsoleOf(*device);
    }
    // /dev/tty or /dev/console: the kernel names the terminal behind it; a
    // kernel too old to answer still names the controlling terminal, which is
    // what /dev/tty is.
    if (const std::optional<DeviceNumber> behind = kernel.TerminalBehind(fd)) {
        return VirtualConsoleOf(*behind);
    }
    if (device->minor == 0) {
        if (const std::optional<std::string> stat = kernel.ProcessStat()) {
            if (const std::optional<DeviceNumber> controlling = ControllingTerminal(*stat)) {
                return VirtualConsoleOf(*controlling);
            }
        }
    }
    return std::nullopt;
}

int OpenVirtualConsoleOfStandardInput(KernelConsoleCalls& kernel) {
    if (isatty(STDIN_FILENO) == 0) {
        return -1;
    }
    const std::optional<int> console = FindVirtualConsole(STDIN_FILENO, kernel);
    if (!console) {
        return -1;
    }
    const std::string path = "/dev/tty" + std::to_string(*console);
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::optional<ConsoleColours> ReadConsoleColours(int fd, int console, KernelConsoleCalls& kernel) {
    const std::optional<ConsoleDisplay> display = kernel.Display(fd);
    // The hardware holds the palette of the console on the screen, and only
    // while that shows text: in graphics mode a program has the colours.
    if (display && display->foreground == console && display->text_mode) {
        const std::vector<std::string> drivers = kernel.BoundConsoleDrivers();
        auto bound = [&drivers](std::string_view name) {
            return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
        };
        // Where both drivers draw consoles, which one draws this is not told.
        const bool framebuffer_console = bound(kFramebufferConsoleDriver);
        const bool vga_console = bound(kVgaConsoleDriver);
        if (framebuffer_console && !vga_console) {
            if (const std::optional<FramebufferColours> colours =
                    kernel.FramebufferColourMap(console)) {
                if (const std::optional<ConsoleColourMap> map = FramebufferPalette(*colours)) {
                    return ConsoleColours{*map, ConsoleColourSource::kFramebuffer};
                }
            }
        }
        // A blanked VGA console has set its colour table to black.
        if (vga_console && !framebuffer_console && display->blanked == false) {
            if (const std::optional<std::array<Rgb, 16>> table = kernel.ReadVgaColourTable()) {
                return ConsoleColours{VgaPalette(*table), ConsoleColourSource::kVgaColourTable};
            }
        }
    }
    if (const std::optional<ConsoleColourMap> map = kernel.ColourMap(fd)) {
        return ConsoleColours{*map, ConsoleColourSource::kColourMap};
    }
    return std::nullopt;
}

std::optional<ConsoleScreen> ReadConsoleScreen(int console, KernelConsoleCalls& kernel) {
    std::optional<std::string> memory = kernel.ReadScreenMemory(console);
    if (!memory || memory->size() < kScreenHeader) {
        return std::nullopt;
    }
    ConsoleScreen screen;
    screen.rows = static_cast<std::uint8_t>((*memory)[0]);
    screen.columns = static_cast<std::uint8_t>((*memory)[1]);
    screen.cursor_column = static_cast<std::uint8_t>((*memory)[2]);
    screen.cursor_row = static_cast<std::uint8_t>((*memory)[3]);
    const std::size_t cells = static_cast<std::size_t>(screen.rows) * screen.columns;
    if (cells == 0 || memory->size() < kScreenHeader + cells * 2) {
        return std::nullopt;
    }
    memory->resize(kScreenHeader + cells * 2);
    screen.memory = std::move(*memory);
    return screen;
}

void CopyIntoModel(const ConsoleScreen& screen, console::VgaState& vga) {
    for (int row = 1; row <= std::min(screen.rows, console::kRows); ++row) {
        for (int column = 1; column <= std::min(screen.columns, console::kColumns); ++column) {
            const std::size_t from =
                kScreenHeader +
                static_cast<std::size_t>(((row - 1) * screen.columns + column - 1) * 2);
            const std::size_t to = console::CellOffset(column, row);
            vga.cells[to] = static_cast<std::uint8_t>(screen.memory[from]);
            vga.cells[to + 1] = static_cast<std::uint8_t>(screen.memory[from + 1]);
        }
    }
    vga.cursor_column =
        static_cast<std::uint8_t>(std::clamp(screen.cursor_column + 1, 1, console::kColumns));
    vga.cursor_row =
        static_cast<std::uint8_t>(std::clamp(screen.cursor_row + 1, 1, console::kRows));
}

void TakeColourMap(const ConsoleColourMap& map, console::VgaState& vga) {
    auto six_bits = [](std::uint8_t level) {
        return static_cast<std::uint8_t>((level * 63 + 127) / 255);
    };
    for (int slot = 0; slot < 16; ++slot) {
        const std::size_t entry =
            console::kColourEntryOfTextColour[kTextColourOfSlot[slot]] * std::size_t{3};
        vga.colour_table[entry] = six_bits(map[slot].red);
        vga.colour_table[entry + 1] = six_bits(map[slot].green);
        vga.colour_table[entry + 2] = six_bits(map[slot].blue);
    }
}

std::string ScreenMemoryPath(int console) {
    return "/dev/vcsa" + std::to_string(console);
}

void HoldScreenForFatalSignals(const std::string& path, const std::string& memory) {
    std::call_once(action_added, [] { AddFatalSignalAction(WriteScreenBack); });
    held_screen.path.store(nullptr);
    held_screen.bytes = memory.data();
    held_screen.size = memory.size();
    held_screen.path.store(path.c_str());
}

void ReleaseScreenForFatalSignals() {
    held_screen.path.store(nullptr);
}

int TextColourOfConsoleSlot(int slot) {
    return kTextColourOfSlot[static_cast<std::size_t>(slot & 0x0F)];
}

}  // namespace quelt::platform
