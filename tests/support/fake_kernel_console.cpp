#include "support/fake_kernel_console.h"

namespace quelt::testing {

std::optional<std::string> FakeKernelConsole::ReadScreenMemory(int console) {
    const auto found = screens.find(console);
    if (found == screens.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool FakeKernelConsole::WriteScreenMemory(int console, const std::string& bytes) {
    if (!screen_writable) {
        return false;
    }
    writes.emplace_back(console, bytes);
    return true;
}

std::uint8_t FakeKernelConsole::CodeAt(int column, int row) {
    return static_cast<std::uint8_t>('A' + (column * 7 + row * 3) % 26);
}

std::uint8_t FakeKernelConsole::AttributeAt(int column, int row) {
    return static_cast<std::uint8_t>((column + row * 5) & 0xFF);
}

std::string FakeKernelConsole::Screen(int rows, int columns, int cursor_column, int cursor_row) {
    std::string memory;
    memory += static_cast<char>(rows);
    memory += static_cast<char>(columns);
    memory += static_cast<char>(cursor_column);
    memory += static_cast<char>(cursor_row);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            memory += static_cast<char>(CodeAt(column, row));
            memory += static_cast<char>(AttributeAt(column, row));
        }
    }
    return memory;
}

}  // namespace quelt::testing
