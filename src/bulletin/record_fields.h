#pragma once
// Fields of the fixed-size records of the callers log and the session histories.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelt::bulletin {

// A text field: a length byte followed by its characters, inside `room`
// characters of the record.
struct TextField {
    std::size_t offset;
    std::size_t room;
};

// The field's text; a length byte above the room counts as the room, so the
// text never reaches into the next field.
inline std::string_view FieldText(const std::uint8_t* record, TextField field) {
    std::size_t length = record[field.offset];
    if (length > field.room) {
        length = field.room;
    }
    return {reinterpret_cast<const char*>(record) + field.offset + 1, length};
}

inline unsigned Uint16At(const std::uint8_t* record, std::size_t offset) {
    return static_cast<unsigned>(record[offset] | (record[offset + 1] << 8));
}

}  // namespace quelt::bulletin
