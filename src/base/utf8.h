#pragma once
// Characters as UTF-8, as the terminal, the web page and a check's words
// write them.

#include <array>
#include <cstdint>
#include <string_view>

namespace quelt {

// A character's UTF-8 bytes: at most four, three for any code of a code page.
struct Utf8Char {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;

    constexpr std::string_view view() const { return {bytes.data(), size}; }
};

constexpr Utf8Char EncodeUtf8(char32_t code_point) {
    Utf8Char out;
    if (code_point < 0x80) {
        out.bytes[0] = static_cast<char>(code_point);
        out.size = 1;
    } else if (code_point < 0x800) {
        out.bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out.bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        out.size = 2;
    } else if (code_point < 0x10000) {
        out.bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out.bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out.bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        out.size = 3;
    } else {
        out.bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
        out.bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out.bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out.bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
        out.size = 4;
    }
    return out;
}

}  // namespace quelt
