// Fuzz target: the terminal's bytes read as keys and query answers until none
// are left. Every input consumes at least one byte, a byte is only put back
// right after it was taken, and what an answer reports stays in its range.

#include "terminal/key_parser.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "harness.h"

namespace {

// The fuzz input as the terminal's bytes, with the checks of the put-back rule.
class InputSource final : public quelt::terminal::ByteSource {
  public:
    InputSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<std::uint8_t> Get() override {
        may_unget_ = false;
        if (next_ == size_) {
            return std::nullopt;
        }
        may_unget_ = true;
        return data_[next_++];
    }

    void Unget(std::uint8_t byte) override {
        quelt::fuzz::Expect(may_unget_, "a byte is put back that was not just taken");
        quelt::fuzz::Expect(may_unget_ && data_[next_ - 1] == byte,
                            "the byte put back is not the one taken");
        if (may_unget_) {
            --next_;
        }
        may_unget_ = false;
    }

    std::size_t next() const { return next_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    bool may_unget_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    using quelt::terminal::InputKind;
    InputSource source(data, size);
    for (;;) {
        const std::size_t before = source.next();
        const quelt::terminal::Input input = quelt::terminal::ReadInput(source);
        if (input.kind == InputKind::kNothing) {
            Expect(source.next() == size, "no input reported while bytes are left");
            break;
        }
        Expect(source.next() > before, "an input consumed no byte");
        if (source.next() <= before) {
            break;
        }
        if (input.kind == InputKind::kColourReport) {
            Expect(input.first >= 0 && input.first <= 255, "a palette entry beyond 255");
        }
        if (input.kind == InputKind::kCursorReport || input.kind == InputKind::kModeReport) {
            Expect(input.first >= 0 && input.second >= 0, "a negative number in an answer");
        }
    }
    return 0;
}
