#pragma once
// Bytes from a string, as the key parser reads a terminal's input, for the
// tests that hand it answers and keys.

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "terminal/key_parser.h"

namespace quelt::terminal {

class StringSource : public ByteSource {
  public:
    explicit StringSource(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
    std::optional<std::uint8_t> Get() override {
        if (bytes_.empty()) {
            return std::nullopt;
        }
        const auto byte = static_cast<std::uint8_t>(bytes_.front());
        bytes_.pop_front();
        return byte;
    }
    void Unget(std::uint8_t byte) override { bytes_.push_front(static_cast<char>(byte)); }
    bool empty() const { return bytes_.empty(); }

  private:
    std::deque<char> bytes_;
};

}  // namespace quelt::terminal
