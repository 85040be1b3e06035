#include "platform/linux_console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "platform/fatal_signals.h"
#include "support/fake_kernel_console.h"

namespace quelt::platform {
namespace {

using terminal::Rgb;

using testing::FakeKernelConsole;

constexpr int kFd = 7;

// The kernel's 32-bit form of a device number, as /proc/self/stat gives it.
unsigned Encoded(DeviceNumber device) {
    return (device.minor & 0xFF) | (device.major << 8) | ((device.minor & ~0xFFu) << 12);
}

std::string StatWithTerminal(const std::string& command, unsigned tty_nr) {
    return "4242 (" + command + ") S 1 4242 4242 " + std::to_string(tty_nr) +
           " 4242 4194560 120 0 0 0 0 0 0 0 20 0 1 0";
}

// How the console is found: from the device itself, from the terminal behind
// /dev/tty, or from the controlling terminal when the kernel cannot tell what
// is behind /dev/tty; never a terminal that is no virtual console.
TEST(LinuxConsole, FindsTheVirtualConsoleFromTheKernel) {
    struct Case {
        const char* what;
        std::optional<DeviceNumber> device;
        std::optional<DeviceNumber> behind;
        std::optional<std::string> stat;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"tty3 itself", DeviceNumber{4, 3}, std::nullopt, std::nullopt, 3},
        {"tty63 itself", DeviceNumber{4, 63}, std::nullopt, std::nullopt, 63},
        {"tty0, the current console, names no console", DeviceNumber{4, 0}, std::nullopt,
         std::nullopt, std::nullopt},
        {"a serial line (4,64)", DeviceNumber{4, 64}, std::nullopt, std::nullopt, std::nullopt},
        {"a pseudo-terminal, whatever is behind it", DeviceNumber{136, 2}, DeviceNumber{4, 2},
         std::nullopt, std::nullopt},
        {"/dev/tty on tty2", DeviceNumber{5, 0}, DeviceNumber{4, 2}, std::nullopt, 2},
        {"/dev/tty on a pseudo-terminal", DeviceNumber{5, 0}, DeviceNumber{136, 0},
         StatWithTerminal("sh", Encoded({4, 1})), std::nullopt},
        {"/dev/console on tty1", DeviceNumber{5, 1}, DeviceNumber{4, 1}, std::nullopt, 1},
        {"/dev/tty, old kernel: the controlling terminal", DeviceNumber{5, 0}, std::nullopt,
         StatWithTerminal("quelt", Encoded({4, 5})), 5},
        {"/dev/tty, old kernel, a name with ') ' in it", DeviceNumber{5, 0}, std::nullopt,
         StatWithTerminal("a) 1 2 3 (b", Encoded({4, 6})), 6},
        {"/dev/tty, old kernel, no controlling terminal", DeviceNumber{5, 0}, std::nullopt,
         StatWithTerminal("quelt", 0), std::nullopt},
        {"/dev/tty, old kernel, no /proc", DeviceNumber{5, 0}, std::nullopt, std::nullopt,
         std::nullopt},
        {"/dev/console, old kernel: not the controlling terminal", DeviceNumber{5, 1}, std::nullopt,
         StatWithTerminal("quelt", Encoded({4, 5})), std::nullopt},
        {"not a character device", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeKernelConsole kernel;
        kernel.device = c.device;
        kernel.behind = c.behind;
        kernel.stat = c.stat;
        EXPECT_EQ(FindVirtualConsole(kFd, kernel), c.expected) << c.what;
        if (c.device && c.device->major != 5) {
            EXPECT_EQ(kernel.behind_asked, 0) << c.what << ": its own device is enough";
        }
    }
}

// A framebuffer console of 100 x 37: read whole, kept byte for byte for giving
// back, and its top-left 80 x 25 and cursor go into the model.
TEST(LinuxConsole, LargerScreenIsReadWholeAndItsTopLeftGoesIntoTheModel) {
    const int rows = 37;
    const int columns = 100;
    FakeKernelConsole kernel;
    kernel.screens[4] = FakeKernelConsole::Screen(rows, columns, 91, 30);
    const std::optional<ConsoleScreen> screen = ReadConsoleScreen(4, kernel);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->rows, rows);
    EXPECT_EQ(screen->columns, columns);
    EXPECT_EQ(screen->cursor_column, 91);
    EXPECT_EQ(screen->cursor_row, 30);
    EXPECT_EQ(screen->memory, kernel.screens[4]);

    console::VgaState vga;
    CopyIntoModel(*screen, vga);
    for (int row = 1; row <= console::kRows; ++row) {
        for (int column = 1; column <= console::kColumns; ++column) {
            const std::size_t at = console::CellOffset(column, row);
            ASSERT_EQ(vga.cells[at], FakeKernelConsole::CodeAt(column, row))
                << column << "," << row;
            ASSERT_EQ(vga.cells[at + 1], FakeKernelConsole::AttributeAt(column, row))
                << column << "," << row;
        }
    }
    // The cursor beyond the show's screen stays at its edge.
    EXPECT_EQ(vga.cursor_column, console::kColumns);
    EXPECT_EQ(vga.cursor_row, console::kRows);

    kernel.screens[5] = FakeKernelConsole::Screen(25, 80, 9, 3);
    CopyIntoModel(*ReadConsoleScreen(5, kernel), vga);
    EXPECT_EQ(vga.cursor_column, 10);
    EXPECT_EQ(vga.cursor_row, 4);
}

TEST(LinuxConsole, UnreadableOrCutShortScreenIsNotTaken) {
    FakeKernelConsole kernel;
    EXPECT_FALSE(ReadConsoleScreen(1, kernel).has_value()) << "no access";
    std::string whole = FakeKernelConsole::Screen(25, 80, 0, 0);
    kernel.screens[1] = whole.substr(0, whole.size() - 1);
    EXPECT_FALSE(ReadConsoleScreen(1, kernel).has_value()) << "cut short";
    kernel.screens[1] = std::string("\0\0\0\0", 4);
    EXPECT_FALSE(ReadConsoleScreen(1, kernel).has_value()) << "no cells";
    kernel.screens[1] = "\x19";
    EXPECT_FALSE(ReadConsoleScreen(1, kernel).has_value()) << "no header";
}

// The console's slots are in ANSI order; the model's text colours in the
// VGA's. Each 8-bit component becomes the nearest 6-bit level.
TEST(LinuxConsole, ColourMapBecomesTheModelsTextColours) {
    ConsoleColourMap map{};
    for (int slot = 0; slot < 16; ++slot) {
        map[static_cast<std::size_t>(slot)] = Rgb{static_cast<std::uint8_t>(slot * 16),
                                                  static_cast<std::uint8_t>(255 - slot * 16), 0};
    }
    map[1] = Rgb{0xD0, 0x28, 0x48};  // the console's red
    map[4] = Rgb{0x00, 0x55, 0xAA};  // the console's blue
    map[6] = Rgb{0xFF, 0x10, 0x01};  // the console's cyan
    console::VgaState vga;
    TakeColourMap(map, vga);
    auto entry = [&](int text_colour) {
        const std::size_t at = console::kColourEntryOfTextColour[text_colour] * std::size_t{3};
        return std::array<int, 3>{vga.colour_table[at], vga.colour_table[at + 1],
                                  vga.colour_table[at + 2]};
    };
    EXPECT_EQ(entry(4), (std::array<int, 3>{51, 10, 18})) << "red is text colour 4";
    EXPECT_EQ(entry(1), (std::array<int, 3>{0, 21, 42})) << "blue is text colour 1";
    EXPECT_EQ(entry(3), (std::array<int, 3>{63, 4, 0})) << "cyan is text colour 3";
    for (int slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(TextColourOfConsoleSlot(TextColourOfConsoleSlot(slot)), slot);
    }
    EXPECT_EQ(TextColourOfConsoleSlot(9), 12) << "bright red";
    EXPECT_EQ(TextColourOfConsoleSlot(14), 11) << "bright cyan";
    // The entries that no text colour uses keep the standard table.
    const console::ColourTable standard = console::StandardColourTable();
    EXPECT_EQ(vga.colour_table[6 * 3], standard[6 * 3]);
    EXPECT_EQ(vga.colour_table[255 * 3], standard[255 * 3]);
}

// A signal that ends the program without a word writes the held screen memory
// back before the process ends as the signal ends it; once released, nothing.
TEST(LinuxConsole, FatalSignalWritesTheHeldScreenBack) {
    const std::string memory = FakeKernelConsole::Screen(37, 100, 5, 6);
    for (const bool released : {false, true}) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("quelt-screen-" + std::to_string(getpid()));
        { std::ofstream(path) << "as the show left it"; }
        const pid_t child = fork();
        if (child == 0) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            sigaction(SIGUSR1, &fallback, nullptr);
            const std::string held_path = path.string();
            HoldScreenForFatalSignals(held_path, memory);
            if (released) {
                ReleaseScreenForFatalSignals();
            }
            InstallFatalSignalHandlers();
            raise(SIGUSR1);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1);
        std::ifstream in(path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_TRUE(written == (released ? std::string("as the show left it") : memory))
            << (released ? "released" : "held") << ": " << written.size() << " bytes";
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace quelt::platform
