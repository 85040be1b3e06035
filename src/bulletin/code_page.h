#pragma once
// Texts that remote systems send in their own character set, turned into the
// bulletin's code page 437. A mailer passes a remote's system name and
// location on as the remote sent them: today mostly UTF-8, from older systems
// Latin-1 (ISO 8859-1). A text that is valid UTF-8 is read as UTF-8; any other
// is read byte by byte as Latin-1. Each character becomes its code page 437
// code where code page 437 has that letter, and the stand-in of the byte rule
// (bulletin/neutral_text.h) where it has not. Control bytes stay as they are:
// the line builder makes them harmless as it does for every field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/cp437.h"
#include "bulletin/neutral_text.h"

namespace quelt::bulletin {

// The code page 437 code of a Unicode character, or kStandIn.
char Cp437Of(char32_t code_point);

// Writes at most `room` characters of the text in code page 437 to `out` and
// returns how many it wrote: one for each character of the text (a UTF-8
// sequence is one character) until the room is full.
std::size_t ToCp437(std::string_view text, char* out, std::size_t room);

}  // namespace quelt::bulletin
