#include "terminal/key_parser.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "terminal/cp437.h"

namespace quelt::terminal {

namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kBell = 0x07;
// A sequence longer than this is not one a terminal sends; it is dropped.
constexpr std::size_t kMaxSequenceBytes = 512;

Input Key(std::uint8_t character) {
    Input input;
    input.kind = InputKind::kKey;
    input.character = character;
    return input;
}

Input Of(InputKind kind) {
    Input input;
    input.kind = kind;
    return input;
}

// The numbers of a parameter string such as "?2026;2"; a missing number is 0.
std::vector<int> Numbers(std::string_view parameters) {
    std::vector<int> numbers(1, 0);
    for (const char c : parameters) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9' && numbers.back() < 100000) {
            numbers.back() = numbers.back() * 10 + (c - '0');
        }
    }
    return numbers;
}

Input InterpretControlSequence(std::string_view parameters, std::string_view intermediates,
                               char final_byte) {
    char leader = 0;
    if (!parameters.empty() && parameters.front() >= '<' && parameters.front() <= '?') {
        leader = parameters.front();
        parameters.remove_prefix(1);
    }
    const std::vector<int> numbers = Numbers(parameters);
    if (leader == '?' && intermediates.empty() && final_byte == 'c') {
        return Of(InputKind::kDeviceAttributes);
    }
    if (leader == '>' && intermediates.empty() && final_byte == 'c') {
        Input input = Of(InputKind::kTerminalIdentity);
        input.first = numbers[0];
        input.second = numbers.size() >= 2 ? numbers[1] : 0;
        return input;
    }
    if (leader == '?' && intermediates == "$" && final_byte == 'y' && numbers.size() >= 2) {
        Input input = Of(InputKind::kModeReport);
        input.first = numbers[0];
        input.second = numbers[1];
        return input;
    }
    if (leader == 0 && intermediates.empty() && final_byte == 'R' && numbers.size() == 2) {
        Input input = Of(InputKind::kCursorReport);
        input.first = numbers[0];
        input.second = numbers[1];
        return input;
    }
    if (leader != 0 || !intermediates.empty()) {
        return Of(InputKind::kOther);
    }
    // Cursor keys, Home, End, keypad 5, F1 to F4, back tab and the "number ~"
    // keys (Insert, Delete, Page Up, Page Down, F5 to F12).
    constexpr std::string_view kKeyFinals = "ABCDEFGHPQRSZ~u";
    if (kKeyFinals.find(final_byte) != std::string_view::npos) {
        return Key(0);
    }
    return Of(InputKind::kOther);
}

// After ESC [: parameter bytes, intermediate bytes, one final byte.
Input ReadControlSequence(ByteSource& source) {
    const std::optional<std::uint8_t> first = source.Get();
    if (!first) {
        return Key(0);
    }
    if (*first == '[') {
        // The Linux console sends F1 to F5 as ESC [ [ and one letter.
        source.Get();
        return Key(0);
    }
    source.Unget(*first);
    std::string parameters;
    std::string intermediates;
    for (std::size_t count = 0; count < kMaxSequenceBytes; ++count) {
        const std::optional<std::uint8_t> byte = source.Get();
        if (!byte) {
            return Key(0);
        }
        const char c = static_cast<char>(*byte);
        if (*byte >= 0x30 && *byte <= 0x3F && intermediates.empty()) {
            parameters += c;
        } else if (*byte >= 0x20 && *byte <= 0x2F) {
            intermediates += c;
        } else if (*byte >= 0x40 && *byte <= 0x7E) {
            return InterpretControlSequence(parameters, intermediates, c);
        } else {
            // Not part of any sequence: it starts the next input.
            source.Unget(*byte);
            return Of(InputKind::kOther);
        }
    }
    return Of(InputKind::kOther);
}

// After ESC O: an optional modifier digit, then the key's letter.
Input ReadSingleShift(ByteSource& source) {
    for (std::size_t count = 0; count < 8; ++count) {
        const std::optional<std::uint8_t> byte = source.Get();
        if (!byte || *byte >= 0x40) {
            return Key(0);
        }
        if (*byte < 0x30) {
            source.Unget(*byte);
            return Key(0);
        }
    }
    return Key(0);
}

// The number that the whole text spells in the base, digits only.
bool ParseWhole(std::string_view text, unsigned& value, int base) {
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value, base);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// One colour component of 1 to 4 hexadecimal digits, scaled to 8 bits.
bool ParseComponent(std::string_view digits, std::uint8_t& level) {
    unsigned value = 0;
    if (digits.size() > 4 || !ParseWhole(digits, value, 16)) {
        return false;
    }
    const long maximum = (1L << (4 * digits.size())) - 1;
    level = static_cast<std::uint8_t>((static_cast<long>(value) * 255 + maximum / 2) / maximum);
    return true;
}

// "4;<entry>;rgb:<red>/<green>/<blue>", the answer to a palette query.
// The colour of an answer, "rgb:" and three components of 1 to 4 hex digits.
std::optional<Rgb> ParseRgbText(std::string_view components) {
    std::uint8_t levels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::size_t slash = components.find('/');
        const std::string_view digits = i < 2 ? components.substr(0, slash) : components;
        if ((i < 2 && slash == std::string_view::npos) || !ParseComponent(digits, levels[i])) {
            return std::nullopt;
        }
        if (i < 2) {
            components.remove_prefix(slash + 1);
        }
    }
    return Rgb{levels[0], levels[1], levels[2]};
}

Input InterpretOperatingSystemCommand(std::string_view text) {
    constexpr std::string_view kPrefix = "4;";
    constexpr std::string_view kRgb = ";rgb:";
    // The default foreground (10) and background (11).
    for (const int which : {10, 11}) {
        const std::string prefix = std::to_string(which) + ";rgb:";
        if (text.starts_with(prefix)) {
            const std::optional<Rgb> colour = ParseRgbText(text.substr(prefix.size()));
            if (!colour) {
                return Of(InputKind::kOther);
            }
            Input input = Of(InputKind::kDefaultColourReport);
            input.first = which;
            input.colour = *colour;
            return input;
        }
    }
    if (!text.starts_with(kPrefix)) {
        return Of(InputKind::kOther);
    }
    text.remove_prefix(kPrefix.size());
    const std::size_t rgb_at = text.find(kRgb);
    if (rgb_at == std::string_view::npos || rgb_at == 0) {
        return Of(InputKind::kOther);
    }
    unsigned entry = 0;
    if (!ParseWhole(text.substr(0, rgb_at), entry, 10)) {
        return Of(InputKind::kOther);
    }
    const std::optional<Rgb> colour = ParseRgbText(text.substr(rgb_at + kRgb.size()));
    if (!colour || entry > 255) {
        return Of(InputKind::kOther);
    }
    Input input = Of(InputKind::kColourReport);
    input.first = static_cast<int>(entry);
    input.colour = *colour;
    return input;
}

// A string sequence (after ESC ], ESC P, ESC _ or ESC ^), ended by BEL or ESC \.
std::string ReadStringSequence(ByteSource& source) {
    std::string text;
    for (std::size_t count = 0; count < kMaxSequenceBytes; ++count) {
        const std::optional<std::uint8_t> byte = source.Get();
        if (!byte || *byte == kBell) {
            return text;
        }
        if (*byte == kEscape) {
            const std::optional<std::uint8_t> next = source.Get();
            if (next && *next != '\\') {
                source.Unget(*next);
            }
            return text;
        }
        text += static_cast<char>(*byte);
    }
    return text;
}

// A character of two to four UTF-8 bytes after its lead byte, as its code
// page 437 character, or 0 when the code page has none.
Input ReadUtf8Character(ByteSource& source, std::uint8_t lead) {
    int following = 0;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        code_point = lead & 0x07;
    } else {
        return Key(0);
    }
    for (int i = 0; i < following; ++i) {
        const std::optional<std::uint8_t> byte = source.Get();
        if (!byte) {
            return Key(0);
        }
        if ((*byte & 0xC0) != 0x80) {
            source.Unget(*byte);
            return Key(0);
        }
        code_point = (code_point << 6) | (*byte & 0x3F);
    }
    std::uint8_t code = 0;
    if (!Cp437FromUnicode(code_point, code)) {
        return Key(0);
    }
    return Key(code);
}

Input ReadEscape(ByteSource& source) {
    const std::optional<std::uint8_t> next = source.Get();
    if (!next) {
        return Key(kEscape);
    }
    switch (*next) {
        case '[':
            return ReadControlSequence(source);
        case 'O':
            return ReadSingleShift(source);
        case ']': {
            const std::string text = ReadStringSequence(source);
            return InterpretOperatingSystemCommand(text);
        }
        case 'P':
        case '_':
        case '^':
        case 'X':
            ReadStringSequence(source);
            return Of(InputKind::kOther);
        case kEscape:
            // Escape pressed twice, or Escape before an Alt sequence: one key each.
            source.Unget(*next);
            return Key(kEscape);
        default:
            break;
    }
    // Alt with a key: the key has no character of its own, as on the PC.
    if (*next >= 0x80) {
        ReadUtf8Character(source, *next);
    }
    return Key(0);
}

}  // namespace

Input ReadInput(ByteSource& source) {
    const std::optional<std::uint8_t> byte = source.Get();
    if (!byte) {
        return Of(InputKind::kNothing);
    }
    switch (*byte) {
        case 0x03:
            return Of(InputKind::kBreak);
        case kEscape:
            return ReadEscape(source);
        case 0x7F:
            return Key(0x08);
        default:
            break;
    }
    if (*byte < 0x80) {
        return Key(*byte);
    }
    return ReadUtf8Character(source, *byte);
}

}  // namespace quelt::terminal
