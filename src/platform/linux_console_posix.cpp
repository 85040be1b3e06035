// The Linux virtual console through the kernel: which console a terminal is,
// its screen memory and colour map, and the screen given back after a fatal
// signal.

#include <fcntl.h>
#include <linux/kd.h>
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

#include "platform/fatal_signals.h"
#include "platform/linux_console.h"

namespace quelt::platform {

using terminal::Rgb;

namespace {

constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kLastVirtualConsole = 63;
constexpr unsigned kTerminalMajor = 5;  // /dev/tty is 5,0 and /dev/console 5,1
constexpr std::size_t kScreenHeader = 4;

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

    std::optional<std::string> ProcessStat() override {
        std::ifstream in("/proc/self/stat");
        std::string line;
        if (!std::getline(in, line)) {
            return std::nullopt;
        }
        return line;
    }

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
    std::string held_path_;
};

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
