#include "platform/linux_console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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
using terminal::ScaleSixBitLevel;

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

// The kernel's order of the console's 16 colours in the framebuffer's colour
// map and the VGA's colour table: console colour n is at entry kEntryOf[n].
constexpr std::array<int, 16> kEntryOf = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

FramebufferEntry Doubled(int red, int green, int blue) {
    auto doubled = [](int level) { return static_cast<std::uint16_t>(level * 0x101); };
    return FramebufferEntry{doubled(red), doubled(green), doubled(blue)};
}

// A console on the screen in text mode, the framebuffer console drawing it on
// a 32-bit framebuffer whose map holds colours of the user's own; the VGA's
// table and the colour map hold others, which must not be taken.
FakeKernelConsole FramebufferConsoleOnTheScreen(int console) {
    FakeKernelConsole kernel;
    kernel.display = ConsoleDisplay{console, true, false};
    kernel.drivers = {"dummy device", kFramebufferConsoleDriver};
    FramebufferColours colours;
    colours.visual = kTrueColourVisual;
    colours.colour_depth = 8;
    colours.holds_sixteen = true;
    for (int entry = 0; entry < 16; ++entry) {
        colours.entries[static_cast<std::size_t>(entry)] =
            Doubled(0x11 * entry, 0xC3 - 5 * entry, 0x29 + 3 * entry);
    }
    kernel.framebuffer = colours;
    std::array<Rgb, 16> table{};
    for (int entry = 0; entry < 16; ++entry) {
        const auto level = static_cast<std::uint8_t>(entry * 4 + 1);
        table[static_cast<std::size_t>(entry)] = Rgb{level, level, 0};
    }
    kernel.vga_colour_table = table;
    kernel.colour_map = ConsoleColourMap{};
    kernel.colour_map->fill(Rgb{0xAA, 0x55, 0x00});
    return kernel;
}

FakeKernelConsole VgaConsoleOnTheScreen(int console) {
    FakeKernelConsole kernel = FramebufferConsoleOnTheScreen(console);
    kernel.drivers = {kVgaConsoleDriver};
    return kernel;
}

// Which colours the console's own are: those that the screen shows where the
// kernel says they are this console's, else the colour map.
TEST(LinuxConsole, ColoursAreReadWhereTheScreenShowsThem) {
    using Source = ConsoleColourSource;
    constexpr int kConsole = 3;
    struct Case {
        const char* what;
        FakeKernelConsole kernel;
        std::optional<Source> expected;
    };
    auto with = [](FakeKernelConsole kernel, auto change) {
        change(kernel);
        return kernel;
    };
    const FakeKernelConsole framebuffer = FramebufferConsoleOnTheScreen(kConsole);
    const FakeKernelConsole vga = VgaConsoleOnTheScreen(kConsole);
    const Case cases[] = {
        {"framebuffer console, 32-bit", framebuffer, Source::kFramebuffer},
        {"framebuffer console, 8-bit pseudo-colour",
         with(framebuffer,
              [](FakeKernelConsole& k) {
                  k.framebuffer->visual = kPseudoColourVisual;
                  k.framebuffer->colour_depth = 8;
              }),
         Source::kFramebuffer},
        {"framebuffer console, blanked: its map is kept",
         with(framebuffer, [](FakeKernelConsole& k) { k.display->blanked = true; }),
         Source::kFramebuffer},
        {"framebuffer console, another console on the screen",
         with(framebuffer, [](FakeKernelConsole& k) { k.display->foreground = kConsole + 1; }),
         Source::kColourMap},
        {"framebuffer console, this console in graphics mode",
         with(framebuffer, [](FakeKernelConsole& k) { k.display->text_mode = false; }),
         Source::kColourMap},
        {"framebuffer console, the screen not told",
         with(framebuffer, [](FakeKernelConsole& k) { k.display.reset(); }), Source::kColourMap},
        {"framebuffer not readable (not in the video group)",
         with(framebuffer, [](FakeKernelConsole& k) { k.framebuffer.reset(); }),
         Source::kColourMap},
        {"direct-colour framebuffer",
         with(framebuffer, [](FakeKernelConsole& k) { k.framebuffer->visual = 4; }),
         Source::kColourMap},
        {"framebuffer of 3 bits of colour",
         with(framebuffer, [](FakeKernelConsole& k) { k.framebuffer->colour_depth = 3; }),
         Source::kColourMap},
        {"colour map of fewer than 16 entries",
         with(framebuffer, [](FakeKernelConsole& k) { k.framebuffer->holds_sixteen = false; }),
         Source::kColourMap},
        {"an entry not doubled: a map another program set",
         with(framebuffer, [](FakeKernelConsole& k) { k.framebuffer->entries[9].green ^= 1; }),
         Source::kColourMap},
        {"VGA console", vga, Source::kVgaColourTable},
        {"VGA console, blanked (its table is black)",
         with(vga, [](FakeKernelConsole& k) { k.display->blanked = true; }), Source::kColourMap},
        {"VGA console, blanking not told",
         with(vga, [](FakeKernelConsole& k) { k.display->blanked.reset(); }), Source::kColourMap},
        {"VGA console, no right to the ports (an ordinary user)",
         with(vga, [](FakeKernelConsole& k) { k.vga_colour_table.reset(); }), Source::kColourMap},
        {"VGA console, another console on the screen",
         with(vga, [](FakeKernelConsole& k) { k.display->foreground = 1; }), Source::kColourMap},
        {"both drivers draw consoles",
         with(vga, [](FakeKernelConsole& k) { k.drivers.push_back(kFramebufferConsoleDriver); }),
         Source::kColourMap},
        {"no drivers told (no /sys)", with(vga, [](FakeKernelConsole& k) { k.drivers.clear(); }),
         Source::kColourMap},
        {"nothing but the screen",
         with(framebuffer,
              [](FakeKernelConsole& k) {
                  k.display->foreground = 1;
                  k.colour_map.reset();
              }),
         std::nullopt},
    };
    for (const Case& c : cases) {
        FakeKernelConsole kernel = c.kernel;
        const std::optional<ConsoleColours> colours = ReadConsoleColours(kFd, kConsole, kernel);
        ASSERT_EQ(colours.has_value(), c.expected.has_value()) << c.what;
        if (!colours) {
            continue;
        }
        EXPECT_EQ(colours->source, *c.expected) << c.what;
        if (colours->source == Source::kColourMap) {
            EXPECT_TRUE(colours->map == *kernel.colour_map) << c.what;
        }
        if (colours->source == Source::kFramebuffer) {
            EXPECT_EQ(kernel.framebuffer_asked_for, kConsole) << c.what;
        }
        if (kernel.display && kernel.display->blanked != false) {
            EXPECT_EQ(kernel.vga_table_reads, 0) << c.what << ": a blanked table is not read";
        }
    }
}

// The framebuffer's entries are in the VGA's order, 16 bits a component with
// the byte doubled: each becomes the console's colour of its 8-bit high byte,
// and the model takes the nearest 6-bit level.
TEST(LinuxConsole, FramebufferEntriesBecomeTheConsolesColours) {
    FakeKernelConsole kernel = FramebufferConsoleOnTheScreen(1);
    kernel.framebuffer->entries[4] = Doubled(0xD0, 0x28, 0x48);   // the console's red
    kernel.framebuffer->entries[1] = Doubled(0x12, 0x34, 0x56);   // the console's blue
    kernel.framebuffer->entries[11] = Doubled(0xFE, 0xDC, 0x01);  // the console's bright cyan
    const std::optional<ConsoleColours> colours = ReadConsoleColours(kFd, 1, kernel);
    ASSERT_TRUE(colours && colours->source == ConsoleColourSource::kFramebuffer);
    EXPECT_EQ(colours->map[1], (Rgb{0xD0, 0x28, 0x48}));
    EXPECT_EQ(colours->map[4], (Rgb{0x12, 0x34, 0x56}));
    EXPECT_EQ(colours->map[14], (Rgb{0xFE, 0xDC, 0x01}));
    for (int slot = 0; slot < 16; ++slot) {
        const FramebufferEntry& entry =
            kernel.framebuffer->entries[static_cast<std::size_t>(kEntryOf[slot])];
        EXPECT_EQ(colours->map[static_cast<std::size_t>(slot)],
                  (Rgb{static_cast<std::uint8_t>(entry.red >> 8),
                       static_cast<std::uint8_t>(entry.green >> 8),
                       static_cast<std::uint8_t>(entry.blue >> 8)}))
            << "console colour " << slot;
    }
    console::VgaState vga;
    TakeColourMap(colours->map, vga);
    const std::size_t red = console::kColourEntryOfTextColour[4] * std::size_t{3};
    EXPECT_EQ((std::array<int, 3>{vga.colour_table[red], vga.colour_table[red + 1],
                                  vga.colour_table[red + 2]}),
              (std::array<int, 3>{51, 10, 18}));
}

// The VGA's table is in the VGA's order, 6 bits a component: each becomes the
// console's colour of the 8-bit level that the 6-bit one stands for, and the
// model, whose table has 6 bits too, gets exactly the levels that were read.
TEST(LinuxConsole, VgaTableEntriesBecomeTheConsolesColours) {
    FakeKernelConsole kernel = VgaConsoleOnTheScreen(1);
    std::array<Rgb, 16> table{};
    for (int entry = 0; entry < 16; ++entry) {
        table[static_cast<std::size_t>(entry)] =
            Rgb{static_cast<std::uint8_t>(entry * 4), static_cast<std::uint8_t>(63 - entry),
                static_cast<std::uint8_t>(entry * 3 + 5)};
    }
    table[4] = Rgb{52, 10, 18};  // the console's red
    table[1] = Rgb{0, 21, 42};   // the console's blue
    table[15] = Rgb{63, 63, 1};  // the console's bright white
    kernel.vga_colour_table = table;
    const std::optional<ConsoleColours> colours = ReadConsoleColours(kFd, 1, kernel);
    ASSERT_TRUE(colours && colours->source == ConsoleColourSource::kVgaColourTable);
    EXPECT_EQ(colours->map[1], (Rgb{210, 40, 73}));
    EXPECT_EQ(colours->map[4], (Rgb{0, 85, 170}));
    EXPECT_EQ(colours->map[15], (Rgb{255, 255, 4}));
    console::VgaState vga;
    TakeColourMap(colours->map, vga);
    for (int slot = 0; slot < 16; ++slot) {
        const Rgb& read = table[static_cast<std::size_t>(kEntryOf[slot])];
        EXPECT_EQ(colours->map[static_cast<std::size_t>(slot)],
                  (Rgb{ScaleSixBitLevel(read.red), ScaleSixBitLevel(read.green),
                       ScaleSixBitLevel(read.blue)}))
            << "console colour " << slot;
        const std::size_t at = console::kColourEntryOfTextColour[kEntryOf[slot]] * std::size_t{3};
        EXPECT_EQ((std::array<int, 3>{vga.colour_table[at], vga.colour_table[at + 1],
                                      vga.colour_table[at + 2]}),
                  (std::array<int, 3>{read.red, read.green, read.blue}))
            << "console colour " << slot << " in the model";
    }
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
