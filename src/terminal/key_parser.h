#pragma once
// Turns the bytes that a terminal sends into key presses and into the answers
// to the terminal's queries (cursor position, mode reports, device attributes,
// palette colours). Each call consumes one whole key or answer, escape sequence
// and all, so that a key without a character never leaves bytes behind that
// read as further keys.

#include <cstdint>
#include <optional>

#include "terminal/colour_levels.h"

namespace quelt::terminal {

// Where the parser takes its bytes from: a terminal, or a string in the tests.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The next byte; no byte when none is there, for a terminal when none comes
    // within the short time that the bytes of one sequence arrive apart.
    virtual std::optional<std::uint8_t> Get() = 0;
    // Puts back the byte that Get returned last, to be read again.
    virtual void Unget(std::uint8_t byte) = 0;
};

enum class InputKind {
    kNothing,              // the source had no byte
    kKey,                  // a key press; `character` is its code page 437 character, 0 for none
    kBreak,                // Ctrl-C or Ctrl-Break
    kCursorReport,         // `first` row, `second` column (also what a modified F3 key sends)
    kModeReport,           // `first` private mode number, `second` its state
    kDeviceAttributes,     // the answer to the primary device attributes query
    kTerminalIdentity,     // the answer to the secondary device attributes query: `first` the
                           // terminal's type number, `second` its version
    kColourReport,         // `first` palette entry, `colour` its value
    kDefaultColourReport,  // `first` 10 (default foreground) or 11 (background), `colour`
    kOther,                // any other sequence: consumed and of no meaning here
};

struct Input {
    InputKind kind = InputKind::kNothing;
    std::uint8_t character = 0;
    int first = 0;
    int second = 0;
    Rgb colour{};
};

Input ReadInput(ByteSource& source);

}  // namespace quelt::terminal
