#pragma once
// A stand-in for the kernel's console calls: the test sets what the kernel
// answers and reads what was written to the screen memory.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux_console.h"

namespace quelt::testing {

class FakeKernelConsole final : public platform::KernelConsoleCalls {
  public:
    std::optional<platform::DeviceNumber> DeviceOf(int) override { return device; }
    std::optional<platform::DeviceNumber> TerminalBehind(int) override {
        ++behind_asked;
        return behind;
    }
    std::optional<std::string> ProcessStat() override { return stat; }
    std::optional<platform::ConsoleColourMap> ColourMap(int) override { return colour_map; }
    std::optional<platform::ConsoleDisplay> Display(int) override { return display; }
    std::vector<std::string> BoundConsoleDrivers() override { return drivers; }
    std::optional<platform::FramebufferColours> FramebufferColourMap(int console) override {
        framebuffer_asked_for = console;
        return framebuffer;
    }
    std::optional<std::array<terminal::Rgb, 16>> ReadVgaColourTable() override {
        ++vga_table_reads;
        return vga_colour_table;
    }
    std::optional<std::string> ReadScreenMemory(int console) override;
    bool WriteScreenMemory(int console, const std::string& bytes) override;
    void HoldScreenMemory(int console, const std::string& memory) override {
        held = std::make_pair(console, &memory);
    }
    void ReleaseScreenMemory() override { held.reset(); }

    // A screen memory image of `rows` x `columns` with the cursor at the given
    // place (from 0) and every cell's code and attribute given by CodeAt and
    // AttributeAt (column and row from 1).
    static std::string Screen(int rows, int columns, int cursor_column, int cursor_row);
    static std::uint8_t CodeAt(int column, int row);
    static std::uint8_t AttributeAt(int column, int row);

    std::optional<platform::DeviceNumber> device;
    std::optional<platform::DeviceNumber> behind;
    std::optional<std::string> stat;
    std::optional<platform::ConsoleColourMap> colour_map;
    // Nothing known of the screen unless a test says so: the colour map is all there is.
    std::optional<platform::ConsoleDisplay> display;
    std::vector<std::string> drivers;
    std::optional<platform::FramebufferColours> framebuffer;
    std::optional<std::array<terminal::Rgb, 16>> vga_colour_table;
    std::optional<int> framebuffer_asked_for;
    int vga_table_reads = 0;
    std::map<int, std::string> screens;  // a console without one cannot be read
    bool screen_writable = true;
    std::vector<std::pair<int, std::string>> writes;
    int behind_asked = 0;
    std::optional<std::pair<int, const std::string*>> held;  // what a fatal signal would write
};

}  // namespace quelt::testing
