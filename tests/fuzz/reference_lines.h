#pragma once
// Plain, slow forms of the callers' and sessions' lines and of the date key,
// written from the record layouts with std::string alone: the fuzz targets
// compare the program's fixed-buffer line builders with them. The text of a
// field is shown with each control byte (0 to 31, 127) as a question mark.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quelt::fuzz::reference {

// The text of a record field: its length byte, capped at the room, characters.
inline std::string FieldText(const std::uint8_t* record, std::size_t offset, std::size_t room) {
    const std::size_t length = record[offset] < room ? record[offset] : room;
    return std::string(reinterpret_cast<const char*>(record) + offset + 1, length);
}

// Whether a terminal would obey the byte: a C0 control or DEL.
inline bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

// A field's text as a line shows it: each control byte a question mark.
inline std::string ShownText(std::string text) {
    for (char& c : text) {
        if (IsControl(c)) {
            c = '?';
        }
    }
    return text;
}

// The text of a record field as a line shows it.
inline std::string ShownField(const std::uint8_t* record, std::size_t offset, std::size_t room) {
    return ShownText(FieldText(record, offset, room));
}

// Whether every control byte of a line is one of the given escape sequences
// of the program's own or its final CR LF; each sequence may occur once.
inline bool OnlyOwnControls(const std::string& line, std::initializer_list<std::string_view> own) {
    std::string rest = line;
    if (rest.size() < 2 || rest.compare(rest.size() - 2, 2, "\r\n") != 0) {
        return false;
    }
    rest.resize(rest.size() - 2);
    for (const std::string_view sequence : own) {
        const std::size_t at = rest.find(sequence);
        if (at == std::string::npos) {
            return false;
        }
        rest.erase(at, sequence.size());
    }
    for (const char c : rest) {
        if (IsControl(c)) {
            return false;
        }
    }
    return true;
}

inline unsigned Uint16(const std::uint8_t* record, std::size_t offset) {
    return record[offset] | (record[offset + 1] << 8U);
}

// Cut or filled with blanks at its end to exactly `width` characters.
inline std::string Fitted(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// Its first `width` characters, or blanks before it when it is shorter.
inline std::string RightJustified(const std::string& text, std::size_t width) {
    return text.size() >= width ? text.substr(0, width)
                                : std::string(width - text.size(), ' ') + text;
}

// At least two digits: "0" before a one-character text.
inline std::string TwoDigits(unsigned value) {
    const std::string text = std::to_string(value);
    return text.size() == 1 ? "0" + text : text;
}

inline std::string DateKey(unsigned year, unsigned month, unsigned day) {
    const std::string year_text = std::to_string(year);
    std::string key = year_text.substr(year_text.size() < 2 ? 0 : year_text.size() - 2) + "-" +
                      TwoDigits(month) + "-" + TwoDigits(day);
    return key.substr(0, 8);
}

// A caller's count of calls (a record of 118 bytes).
inline std::int32_t CallCount(const std::uint8_t* record) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= std::uint32_t{record[101 + i]} << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

// The line of a caller (a record of 118 bytes), CR LF included.
inline std::string CallerLine(const std::uint8_t* record, bool use_handles) {
    const std::string name = use_handles ? ShownField(record, 37, 35) : ShownField(record, 1, 35);
    const std::int32_t count = CallCount(record);
    std::string line = "  " + Fitted(name, 23) + "  " +
                       Fitted(std::to_string(Uint16(record, 99)), 5) + "  " +
                       ShownField(record, 105, 5) + " -> " + ShownField(record, 111, 5) + "  ";
    if (count == 1) {
        line += "\x1b[5m";
    }
    line += RightJustified(std::to_string(count), 5);
    if (count == 1) {
        line += "\x1b[0m";
    }
    return line + "  " + Fitted(ShownField(record, 73, 25), 22) + "\r\n";
}

// Zone:Net/Node, and .Point when the point is not 0, of a session (102 bytes).
inline std::string NodeText(const std::uint8_t* record) {
    std::string node = std::to_string(Uint16(record, 12)) + ":" +
                       std::to_string(Uint16(record, 14)) + "/" +
                       std::to_string(Uint16(record, 16));
    if (Uint16(record, 18) != 0) {
        node += "." + std::to_string(Uint16(record, 18));
    }
    return node;
}

// The line of a session, CR LF included. It ends by column 79: where the
// whole node text would reach further, the location is cut to the room left.
inline std::string SessionLine(const std::uint8_t* record) {
    const std::string before = "  " + TwoDigits(Uint16(record, 6)) + ":" +
                               TwoDigits(Uint16(record, 8)) + "  " +
                               Fitted(ShownField(record, 20, 30), 25) + "  ";
    const std::string node = NodeText(record);
    const std::size_t room = 79 - before.size() - 2 - node.size();
    return before + Fitted(ShownField(record, 51, 50), std::min<std::size_t>(25, room)) + "  " +
           node + "\r\n";
}

}  // namespace quelt::fuzz::reference
