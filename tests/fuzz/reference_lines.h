#pragma once
// Plain, slow forms of the callers' and sessions' lines and of the date key,
// written from the record layouts with std::string alone: the fuzz targets
// compare the program's fixed-buffer line builders with them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelt::fuzz::reference {

// The text of a record field: its length byte, capped at the room, characters.
inline std::string FieldText(const std::uint8_t* record, std::size_t offset, std::size_t room) {
    const std::size_t length = record[offset] < room ? record[offset] : room;
    return std::string(reinterpret_cast<const char*>(record) + offset + 1, length);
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

// The line of a caller (a record of 118 bytes), CR LF included.
inline std::string CallerLine(const std::uint8_t* record, bool use_handles) {
    const std::string name = use_handles ? FieldText(record, 37, 35) : FieldText(record, 1, 35);
    std::int32_t count = 0;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= std::uint32_t{record[101 + i]} << (8 * i);
    }
    count = static_cast<std::int32_t>(bits);
    std::string line = "  " + Fitted(name, 23) + "  " +
                       Fitted(std::to_string(Uint16(record, 99)), 5) + "  " +
                       FieldText(record, 105, 5) + " -> " + FieldText(record, 111, 5) + "  ";
    if (count == 1) {
        line += "\x1b[5m";
    }
    line += RightJustified(std::to_string(count), 5);
    if (count == 1) {
        line += "\x1b[0m";
    }
    return line + "  " + Fitted(FieldText(record, 73, 25), 22) + "\r\n";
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

// The line of a session, CR LF included.
inline std::string SessionLine(const std::uint8_t* record) {
    return "  " + TwoDigits(Uint16(record, 6)) + ":" + TwoDigits(Uint16(record, 8)) + "  " +
           Fitted(FieldText(record, 20, 30), 25) + "  " + Fitted(FieldText(record, 51, 50), 25) +
           "  " + NodeText(record) + "\r\n";
}

}  // namespace quelt::fuzz::reference
