// The byte parser of the screen model.

#include "screen/parser.h"

#include <cstring>

namespace quelt::screen {

namespace {

constexpr std::uint8_t kEscape = 0x1B;

// Where the run of characters that goes on at `at` ends: at the first byte
// below 32, or at the end. Eight bytes are looked at in one step, as a
// bulletin's lines are long runs.
std::size_t EndOfCharacters(std::string_view bytes, std::size_t at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (bytes.size() - at >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        // Nonzero when a byte of the word is below 32 (a byte of 128 or more
        // never counts: its high bit is masked by ~word).
        if (((word - kOnes * 0x20) & ~word & kHighBits) != 0) {
            break;
        }
        at += sizeof word;
    }
    while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) >= 0x20) {
        ++at;
    }
    return at;
}

}  // namespace

void Parser::NextParameter() {
    // Parameters beyond the last that is kept all go to the last one, as the
    // driver's buffer does when it is full.
    if (sequence_.count < Sequence::kMaxParameters) {
        ++sequence_.count;
    }
    sequence_.parameters[sequence_.count - 1] = 0;
}

bool Parser::SequenceByte(std::uint8_t byte, ParserHandler& handler) {
    switch (state_) {
        case State::kEscape:
            if (byte != '[') {
                state_ = State::kGround;
                return false;
            }
            sequence_ = Sequence{};
            state_ = State::kParameters;
            return true;
        case State::kQuoted:
            if (byte == quote_) {
                // The parameter begun after the string's last byte is dropped
                // (an empty string leaves the one it began in).
                if (sequence_.count > 1) {
                    --sequence_.count;
                }
                state_ = State::kParameters;
            } else {
                sequence_.parameters[sequence_.count - 1] = byte;
                NextParameter();
            }
            return true;
        case State::kParameters:
            if (byte >= '0' && byte <= '9') {
                std::uint8_t& value = sequence_.parameters[sequence_.count - 1];
                value = static_cast<std::uint8_t>(value * 10 + (byte - '0'));
            } else if (byte == ';') {
                NextParameter();
            } else if (byte == '"' || byte == '\'') {
                quote_ = byte;
                state_ = State::kQuoted;
            } else if (byte != '=' && byte != '?') {
                sequence_.command = byte;
                state_ = State::kGround;
                handler.Escape(sequence_);
            }
            return true;
        case State::kGround:
            break;
    }
    return false;
}

void Parser::Feed(std::string_view bytes, ParserHandler& handler) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<std::uint8_t>(bytes[at]);
        if (state_ != State::kGround && SequenceByte(byte, handler)) {
            ++at;
            continue;
        }
        if (byte == kEscape) {
            state_ = State::kEscape;
            ++at;
        } else if (byte < 0x20) {
            handler.Control(byte);
            ++at;
        } else {
            const std::size_t start = at;
            at = EndOfCharacters(bytes, at + 1);
            handler.Characters(bytes.substr(start, at - start));
        }
    }
}

}  // namespace quelt::screen
