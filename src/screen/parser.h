#pragma once
// The first layer of the screen model: a parser that only splits the bytes
// sent to a caller's terminal into runs of characters, control bytes and the
// DOS ANSI driver's escape sequences (ESC [ parameters command), as the driver
// reads them. What each piece does is the state's business (screen/state.h).
//
// The driver's rules: ESC followed by anything but "[" is dropped and the byte
// after it read as if no ESC had come. Inside a sequence, digits build the
// current parameter (in one byte, as the driver keeps it), ";" begins the
// next, "=" and "?" are passed over, and a quoted string ("..." or '...')
// gives each of its bytes as a parameter (a key's new text). Any other byte
// ends the sequence as its command, whatever it is: a control byte or an
// unknown letter included. An unfinished sequence is kept for the next Feed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelt::screen {

// One escape sequence. There is always at least one parameter: a parameter
// left out is 0, as the driver keeps it.
struct Sequence {
    static constexpr std::size_t kMaxParameters = 64;

    std::array<std::uint8_t, kMaxParameters> parameters{};
    std::size_t count = 1;
    std::uint8_t command = 0;

    // The parameter at `index`, 0 beyond the ones given.
    std::uint8_t Parameter(std::size_t index) const {
        return index < count ? parameters[index] : std::uint8_t{0};
    }
};

// What the parser hands on, in the order of the bytes.
class ParserHandler {
  public:
    // Bytes from 32 up (127 and those above 127 included), none of them a control.
    virtual void Characters(std::string_view run) = 0;
    // A byte below 32 other than ESC, outside a sequence.
    virtual void Control(std::uint8_t byte) = 0;
    virtual void Escape(const Sequence& sequence) = 0;

  protected:
    ~ParserHandler() = default;
};

class Parser {
  public:
    // Splits the bytes, handing each piece on as soon as it is complete.
    void Feed(std::string_view bytes, ParserHandler& handler);

    // True while a sequence is begun and not yet ended.
    bool InSequence() const { return state_ != State::kGround; }

  private:
    enum class State { kGround, kEscape, kParameters, kQuoted };

    // Takes one byte of a sequence; false when the byte is to be read again
    // outside one (after an ESC that no "[" follows).
    bool SequenceByte(std::uint8_t byte, ParserHandler& handler);
    void NextParameter();

    State state_ = State::kGround;
    Sequence sequence_;
    std::uint8_t quote_ = 0;
};

}  // namespace quelt::screen
