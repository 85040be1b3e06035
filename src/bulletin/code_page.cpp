#include "bulletin/code_page.h"

#include <algorithm>
#include <utility>

namespace quelt::bulletin {

namespace {

using Entry = std::pair<char32_t, std::uint8_t>;

// The upper half turned round and sorted by Unicode character.
constexpr std::array<Entry, 128> kUnicodeToCp437 = [] {
    std::array<Entry, 128> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = {kCp437UpperHalf[i], static_cast<std::uint8_t>(0x80 + i)};
    }
    std::sort(table.begin(), table.end());
    return table;
}();

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does
// there (a stray continuation byte, an overlong form, a surrogate, a character
// beyond U+10FFFF, a sequence cut short); its character in `code_point`.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t& code_point) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code_point = code_point << 6 | (next & 0x3F);
    }
    if (code_point < least || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    char32_t ignored = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Sequence(text, at, ignored);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

char Cp437Of(char32_t code_point) {
    if (code_point < 0x80) {
        return static_cast<char>(code_point);
    }
    const auto found =
        std::lower_bound(kUnicodeToCp437.begin(), kUnicodeToCp437.end(), code_point,
                         [](const Entry& entry, char32_t wanted) { return entry.first < wanted; });
    return found != kUnicodeToCp437.end() && found->first == code_point
               ? static_cast<char>(found->second)
               : kStandIn;
}

std::size_t ToCp437(std::string_view text, char* out, std::size_t room) {
    std::size_t written = 0;
    if (IsUtf8(text)) {
        for (std::size_t at = 0; at < text.size() && written < room;) {
            char32_t code_point = 0;
            at += Utf8Sequence(text, at, code_point);
            out[written++] = Cp437Of(code_point);
        }
    } else {
        // Latin-1's characters are the first 256 of Unicode; its 0x80 to 0x9F
        // are control codes, which code page 437 has no letter for.
        for (std::size_t at = 0; at < text.size() && written < room; ++at) {
            out[written++] = Cp437Of(static_cast<unsigned char>(text[at]));
        }
    }
    return written;
}

}  // namespace quelt::bulletin
