// What the DOS ANSI driver does with characters, control bytes and sequences.

#include "screen/state.h"

#include <algorithm>
#include <array>

namespace quelt::screen {

namespace {

constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;

constexpr int kTabColumns = 8;
constexpr int kLastRow = kRows - 1;
constexpr int kLastColumn = kColumns - 1;

// The attribute rules of SGR, as the driver keeps them: each parameter that it
// knows ANDs the attribute byte with a mask and ORs in a value.
struct AttributeRule {
    std::uint8_t parameter;
    std::uint8_t keep;
    std::uint8_t set;
};

// SGR's colours 0-7 (black, red, green, yellow, blue, magenta, cyan, white)
// in the VGA's order.
constexpr std::uint8_t kVgaColour[8] = {kBlack, kRed,     kGreen, kBrown,
                                        kBlue,  kMagenta, kCyan,  kGrey};

constexpr std::array<AttributeRule, 22> kAttributeRules = [] {
    std::array<AttributeRule, 22> rules{{
        {0, 0x00, 0x07},  // grey on black
        {1, 0xFF, 0x08},  // bright
        {4, 0xF8, 0x01},  // underline: blue on a colour screen
        {5, 0xFF, 0x80},  // blink
        {7, 0xF8, 0x70},  // black on grey
        {8, 0x88, 0x00},  // hidden: black on black
    }};
    for (std::uint8_t colour = 0; colour < 8; ++colour) {
        rules[6 + colour] = {static_cast<std::uint8_t>(30 + colour), 0xF8, kVgaColour[colour]};
        rules[14 + colour] = {static_cast<std::uint8_t>(40 + colour), 0x8F,
                              static_cast<std::uint8_t>(kVgaColour[colour] << 4)};
    }
    return rules;
}();

// The count of a cursor move: 1 for 0.
int CountOf(const Sequence& sequence) {
    return std::max<int>(1, sequence.Parameter(0));
}

}  // namespace

void State::Characters(std::string_view run) {
    const Attribute pen = attribute();
    while (!run.empty()) {
        // Every character before column 80 only moves the cursor right: they
        // are drawn together, and the one in column 80 alone.
        const auto before_last = static_cast<std::size_t>(kLastColumn - column_);
        if (before_last == 0) {
            Draw(static_cast<std::uint8_t>(run.front()));
            run.remove_prefix(1);
            continue;
        }
        const std::size_t count = std::min(run.size(), before_last);
        just_wrapped_ = false;
        page_.PutRun(row_, column_, run.substr(0, count), pen);
        column_ += static_cast<int>(count);
        run.remove_prefix(count);
    }
}

void State::Control(std::uint8_t byte) {
    Write(byte);
}

void State::Escape(const Sequence& sequence) {
    switch (sequence.command) {
        case 'H':
        case 'f': {
            const int row = std::max<int>(1, sequence.Parameter(0));
            if (row > kRows) {
                return;
            }
            const int column = std::max<int>(1, sequence.Parameter(1));
            MoveTo(row - 1, std::min(column, kColumns) - 1);
            return;
        }
        case 'A':
            MoveTo(std::max(0, row_ - CountOf(sequence)), column_);
            return;
        case 'B':
            MoveTo(std::min(kLastRow, row_ + CountOf(sequence)), column_);
            return;
        case 'C':
            MoveTo(row_, std::min(kLastColumn, column_ + CountOf(sequence)));
            return;
        case 'D':
            MoveTo(row_, std::max(0, column_ - CountOf(sequence)));
            return;
        case 's':
            saved_row_ = row_;
            saved_column_ = column_;
            return;
        case 'u':
            MoveTo(saved_row_, saved_column_);
            return;
        case 'J':
            ClearScreen(attribute());
            return;
        case 'K':
            page_.Erase(row_, column_, kLastColumn, attribute());
            return;
        case 'm':
            SelectAttributes(sequence);
            return;
        case 'h':
            SetMode(sequence, true);
            return;
        case 'l':
            SetMode(sequence, false);
            return;
        case 'n':
        case 'p':
        case 'q':
        case 'R':
            return;
        default:
            Write(sequence.command);
            return;
    }
}

void State::Write(std::uint8_t byte) {
    switch (byte) {
        case kCarriageReturn:
            MoveTo(row_, 0);
            return;
        case kLineFeed:
            just_wrapped_ = false;
            LineFeed();
            return;
        case kBell:
            return;
        case kBackspace:
            MoveTo(row_, std::max(0, column_ - 1));
            return;
        case kTab:
            // As many as the console counts to the next column of 8; with
            // the wrap off, column 80 takes them all.
            for (int blanks = kTabColumns - column_ % kTabColumns; blanks > 0; --blanks) {
                Draw(' ');
            }
            return;
        default:
            Draw(byte);
            return;
    }
}

void State::Draw(std::uint8_t code) {
    just_wrapped_ = false;
    page_.Put(row_, column_, Cell{code, attribute()});
    if (column_ < kLastColumn) {
        ++column_;
    } else if (wrap_) {
        column_ = 0;
        LineFeed();
        ++wraps_;
        just_wrapped_ = true;
    }
}

void State::LineFeed() {
    if (row_ < kLastRow) {
        ++row_;
    } else {
        page_.ScrollUp(attribute());
    }
}

void State::MoveTo(int row, int column) {
    just_wrapped_ = false;
    row_ = row;
    column_ = column;
}

void State::ClearScreen(Attribute attribute) {
    page_.Clear(attribute);
    MoveTo(0, 0);
}

void State::SelectAttributes(const Sequence& sequence) {
    for (std::size_t i = 0; i < sequence.count; ++i) {
        const std::uint8_t parameter = sequence.parameters[i];
        for (const AttributeRule& rule : kAttributeRules) {
            if (rule.parameter == parameter) {
                attribute_ = static_cast<std::uint8_t>((attribute_ & rule.keep) | rule.set);
                break;
            }
        }
    }
}

void State::SetMode(const Sequence& sequence, bool on) {
    const std::uint8_t mode = sequence.Parameter(0);
    if (mode < 7 || (mode >= 13 && mode <= 19)) {
        // Setting a video mode clears the screen in the BIOS's grey on black.
        ClearScreen(kDefaultAttribute);
    } else if (mode == 7) {
        wrap_ = on;
    }
}

}  // namespace quelt::screen
