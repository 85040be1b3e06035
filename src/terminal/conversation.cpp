#include "terminal/conversation.h"

#include <algorithm>
#include <string_view>

#include "console/vga.h"

namespace quelt::terminal {

namespace {

// xterm's type in its secondary device attributes.
constexpr int kXtermType = 41;
// GNU screen's type in its secondary device attributes ('S').
constexpr int kScreenType = 83;
// The private mode of synchronized updates.
constexpr int kSynchronizedUpdateMode = 2026;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsSt(const TerminalFacts& facts) {
    return StartsWith(facts.term, "st-") || facts.term == "st";
}

// The terminal is a GNU screen window.
bool InScreen(const TerminalFacts& facts, const TerminalAnswers& answers) {
    // The innermost multiplexer answers the secondary device attributes; STY
    // alone may be left from a GNU screen that a tmux runs in.
    if (answers.terminal_type) {
        return *answers.terminal_type == kScreenType;
    }
    return facts.in_screen && !facts.in_tmux;
}

template <std::size_t kCount>
bool AllKnown(const std::array<std::optional<Rgb>, kCount>& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const std::optional<Rgb>& entry) { return entry.has_value(); });
}

ColourMethod ChooseColourMethod(const TerminalFacts& facts, const TerminalAnswers& answers) {
    const std::string_view forced = facts.forced_colours;
    const std::string_view colour_term = facts.colour_term;
    if (forced == "palette") {
        return IsLinuxConsole(facts) ? ColourMethod::kLinuxPalette : ColourMethod::kPalette;
    }
    if (forced == "truecolor" || forced == "truecolour" || forced == "24bit") {
        return ColourMethod::kTrueColour;
    }
    if (forced == "256") {
        return ColourMethod::kIndexed256;
    }
    if (forced == "16") {
        return ColourMethod::kBasic16;
    }
    if (IsLinuxConsole(facts)) {
        return ColourMethod::kLinuxPalette;
    }
    if (AllKnown(answers.redefined_entries)) {
        // Only a terminal that reported every entry the method redefines can
        // have each of them put back.
        return ColourMethod::kPalette;
    }
    if (InScreen(facts, answers)) {
        // GNU screen 4 has no 24-bit colour (whatever COLORTERM, which names
        // the terminal outside it, says) and no palette passed on; it takes
        // 256 colours whatever its TERM and turns them into the nearest colours
        // of the terminal outside.
        return ColourMethod::kIndexed256;
    }
    if (colour_term == "truecolor" || colour_term == "24bit" || facts.in_tmux ||
        StartsWith(facts.term, "tmux")) {
        // tmux passes 24-bit colour on where the terminal outside has it, and
        // turns it into that terminal's nearest colours where it does not.
        return ColourMethod::kTrueColour;
    }
    if (facts.term.find("256") != std::string::npos) {
        return ColourMethod::kIndexed256;
    }
    return ColourMethod::kBasic16;
}

}  // namespace

bool IsLinuxConsole(const TerminalFacts& facts) {
    return facts.virtual_console || StartsWith(facts.term, "linux");
}

std::string TerminalQueries(const TerminalFacts& facts) {
    const bool linux_console = IsLinuxConsole(facts);
    const std::string_view forced = facts.forced_colours;
    // The Linux console prints what it does not understand: it is asked only
    // for the cursor and its attributes, which it answers.
    std::string queries = "\x1b[6n";
    if (!linux_console) {
        // st does not know the mode query nor the secondary device attributes,
        // and reports them as errors.
        if (!IsSt(facts)) {
            queries += "\x1b[?2026$p";
        }
        if (forced.empty() || forced == "palette") {
            // Each entry asked in a sequence of its own: some terminals answer
            // only the first entry of a query that names several.
            for (int entry = 0; entry < kFirstRedefinedEntry + 16; ++entry) {
                queries += "\x1b]4;";
                queries += std::to_string(entry);
                queries += ";?\x1b\\";
            }
            // The user's default colours, for the user's screen to be dimmed.
            queries += "\x1b]10;?\x1b\\\x1b]11;?\x1b\\";
        }
    }
    // Which terminal it is: some show palette changes only in cells written anew.
    if (!linux_console && !IsSt(facts)) {
        queries += "\x1b[>c";
    }
    queries += "\x1b[c";
    return queries;
}

std::optional<std::uint8_t> KeyOf(const Input& input, bool answering) {
    switch (input.kind) {
        case InputKind::kKey:
            return input.character;
        case InputKind::kBreak:
            return std::uint8_t{0x03};
        case InputKind::kCursorReport:
            if (!answering && input.first == 1) {
                return std::uint8_t{0};  // F3 with a modifier looks the same
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

TerminalAnswers TakeAnswer(TerminalAnswers answers, const Input& input) {
    switch (input.kind) {
        case InputKind::kCursorReport:
            if (!answers.cursor) {
                answers.cursor = console::CursorPosition{
                    static_cast<std::uint8_t>(std::clamp(input.second, 1, 255)),
                    static_cast<std::uint8_t>(std::clamp(input.first, 1, 255))};
            }
            break;
        case InputKind::kModeReport:
            if (input.first == kSynchronizedUpdateMode) {
                answers.synchronized_update = input.second == 1 || input.second == 2;
            }
            break;
        case InputKind::kDeviceAttributes:
            answers.over = true;
            break;
        case InputKind::kTerminalIdentity:
            answers.terminal_type = input.first;
            break;
        case InputKind::kDefaultColourReport:
            (input.first == 10 ? answers.foreground : answers.background) = input.colour;
            break;
        case InputKind::kColourReport:
            if (input.first >= 0 && input.first < 16) {
                answers.user_entries[static_cast<std::size_t>(input.first)] = input.colour;
            }
            if (input.first >= kFirstRedefinedEntry && input.first < kFirstRedefinedEntry + 16) {
                answers.redefined_entries[static_cast<std::size_t>(
                    input.first - kFirstRedefinedEntry)] = input.colour;
            }
            break;
        case InputKind::kNothing:
        case InputKind::kKey:
        case InputKind::kBreak:
        case InputKind::kOther:
            break;
    }
    return answers;
}

TerminalChoice ChooseTerminalUse(const TerminalFacts& facts, const TerminalAnswers& answers) {
    TerminalChoice choice;
    choice.linux_console = IsLinuxConsole(facts);
    choice.method = ChooseColourMethod(facts, answers);
    switch (choice.method) {
        case ColourMethod::kPalette:
            choice.kept_picture_method =
                facts.colour_term == "truecolor" || facts.colour_term == "24bit"
                    ? ColourMethod::kTrueColour
                    : ColourMethod::kIndexed256;
            break;
        case ColourMethod::kLinuxPalette:
            choice.kept_picture_method = ColourMethod::kBasic16;
            break;
        default:
            choice.kept_picture_method = choice.method;
            break;
    }
    choice.synchronized_update = answers.synchronized_update;
    // xterm shows a palette change only where it writes anew: the cells that
    // show a changed entry are sent again, which costs fewer bytes than the
    // 24-bit method's repainting.
    choice.repaint_palette_changes = answers.terminal_type == kXtermType;
    if (choice.method == ColourMethod::kPalette && answers.foreground && answers.background &&
        AllKnown(answers.user_entries)) {
        UserColours own;
        for (std::size_t entry = 0; entry < own.entries.size(); ++entry) {
            own.entries[entry] = *answers.user_entries[entry];
        }
        own.foreground = *answers.foreground;
        own.background = *answers.background;
        choice.user_colours = own;
    }
    // The Linux console is not asked for its palette: the colours that the
    // kernel says it shows are put back.
    choice.saved_palette = choice.linux_console ? facts.console_colours : answers.redefined_entries;
    if (answers.cursor) {
        choice.cursor = console::CursorPosition{
            std::min<std::uint8_t>(answers.cursor->column, console::kColumns),
            std::min<std::uint8_t>(answers.cursor->row, console::kRows)};
    }
    return choice;
}

std::string GiveBackSequence(const TerminalChoice& choice, bool alternate_screen) {
    const std::string own_colours =
        choice.user_colours ? UserColoursSequence(*choice.user_colours) : "";
    return own_colours + LeaveSequence(choice.method, choice.saved_palette, alternate_screen);
}

}  // namespace quelt::terminal
