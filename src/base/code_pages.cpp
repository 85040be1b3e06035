// The board code pages by their numbers.

#include "base/code_pages.h"

#include <charconv>

namespace quelt {

std::optional<BoardCodePage> CodePageNumbered(std::string_view text) {
    unsigned number = 0;
    const char* const end = text.data() + text.size();
    const auto [after, error] = std::from_chars(text.data(), end, number);
    // Digits alone: no sign, no blank, no leading zero.
    if (text.empty() || text.front() == '0' || error != std::errc() || after != end) {
        return std::nullopt;
    }
    for (const BoardCodePageEntry& entry : kBoardCodePages) {
        if (entry.number == number) {
            return entry.page;
        }
    }
    return std::nullopt;
}

std::string CodePageNumbers() {
    std::string numbers;
    for (const BoardCodePageEntry& entry : kBoardCodePages) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry.number);
    }
    return numbers;
}

}  // namespace quelt
