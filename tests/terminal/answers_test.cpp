// The conversation with a terminal, fed the answers that real terminals gave
// to the program's queries (answers/, recorded from each terminal; its README
// tells how to record them again), and what it then chose for each: the
// colour method, the kept picture's method and what is put back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "string_source.h"
#include "terminal/conversation.h"
#include "terminal/key_parser.h"

namespace quelt::terminal {

// The methods by name in a failure's message (found by the type's namespace).
void PrintTo(ColourMethod method, std::ostream* out) {
    switch (method) {
        case ColourMethod::kPalette:
            *out << "palette";
            break;
        case ColourMethod::kLinuxPalette:
            *out << "Linux console's palette";
            break;
        case ColourMethod::kTrueColour:
            *out << "24-bit";
            break;
        case ColourMethod::kIndexed256:
            *out << "256 colours";
            break;
        case ColourMethod::kBasic16:
            *out << "16 colours";
            break;
    }
}

namespace {

namespace fs = std::filesystem;

const fs::path kAnswers = QUELT_ANSWERS_DIR;

// One recording: what was known of the terminal, what was asked and every
// byte that it answered, in order.
struct Recording {
    TerminalFacts facts;
    std::string asked;
    std::string answered;
};

// The bytes of a fixture's line: \e is the escape character, \\ a
// backslash, \xHH any other byte.
std::string Unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes += text[at];
        } else if (text[at + 1] == 'e') {
            bytes += '\x1b';
            ++at;
        } else if (text[at + 1] == 'x' && at + 3 < text.size()) {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(at + 2, 2)), nullptr, 16));
            at += 3;
        } else {
            bytes += text[at + 1];
            ++at;
        }
    }
    return bytes;
}

std::optional<Recording> ReadRecording(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Recording recording;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        const std::string name = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (name == "TERM") {
            recording.facts.term = value;
        } else if (name == "COLORTERM") {
            recording.facts.colour_term = value;
        } else if (name == "QUELT_COLOURS") {
            recording.facts.forced_colours = value;
        } else if (name == "TMUX") {
            recording.facts.in_tmux = value == "set";
        } else if (name == "STY") {
            recording.facts.in_screen = value == "set";
        } else if (name == "virtual-console") {
            recording.facts.virtual_console = value == "yes";
        } else if (name == "ask") {
            recording.asked += Unescaped(value);
        } else if (name == "got") {
            recording.answered += Unescaped(value);
        }
    }
    return recording;
}

// What the conversation made of the answers.
struct Outcome {
    TerminalAnswers answers;
    std::string keys;  // what the answers would have typed, during the wait or after it
};

// Feeds the answers as the host does when they come one after another: each
// input is an answer until the device attributes have come, which ends the
// wait; whatever came later is read as the show reads keys.
Outcome Converse(const std::string& answered) {
    Outcome outcome;
    StringSource source(answered);
    while (!source.empty()) {
        const Input input = ReadInput(source);
        const bool answering = !outcome.answers.over;
        if (const std::optional<std::uint8_t> key = KeyOf(input, answering)) {
            outcome.keys += static_cast<char>(*key);
        } else if (answering) {
            outcome.answers = TakeAnswer(std::move(outcome.answers), input);
        }
    }
    return outcome;
}

// The colours that the kernel tells for the Linux console in these tests
// (the fixtures hold the console's answers only).
SavedPalette ConsoleColours() {
    SavedPalette colours;
    for (std::size_t slot = 0; slot < colours.size(); ++slot) {
        const auto level = static_cast<std::uint8_t>(slot * 16 + 3);
        colours[slot] = Rgb{level, 0x20, static_cast<std::uint8_t>(255 - level)};
    }
    return colours;
}

// Entries 16 to 31 of the usual 256-colour palette, which every terminal
// recorded here holds: the first 16 of the 6 x 6 x 6 colour cube.
SavedPalette CubeEntries() {
    SavedPalette entries;
    auto level = [](int step) { return static_cast<std::uint8_t>(step == 0 ? 0 : 55 + 40 * step); };
    for (int index = 0; index < 16; ++index) {
        entries[static_cast<std::size_t>(index)] =
            Rgb{level(index / 36), level(index / 6 % 6), level(index % 6)};
    }
    return entries;
}

// What is put back of the palette entries that the method redefines.
enum class Saved {
    kNothing,          // nothing known: each entry goes back to the terminal's default
    kReportedEntries,  // entries 16 to 31 as the terminal reported them
    kConsoleColours,   // the Linux console's 16 colours as the kernel told them
};

struct Expected {
    const char* name;  // the fixture, answers/NAME.txt
    ColourMethod method;
    ColourMethod kept_picture;
    bool synchronized_update;
    bool repaint_palette_changes;
    console::CursorPosition cursor;
    Saved saved;
    // The user's colours, put back after the user's screen stood for the
    // captured one: entry 1, the default foreground and background.
    std::optional<std::array<Rgb, 3>> user;
};

void PrintTo(const Expected& expected, std::ostream* out) {
    *out << expected.name;
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{0xff, 0xff, 0xff};
constexpr Rgb kXtermRed{0xcd, 0, 0};

const std::vector<Expected>& Table() {
    using enum ColourMethod;
    static const std::vector<Expected> table = {
        // xterm shows a palette change only in the cells it writes anew.
        {"xterm",
         kPalette,
         kIndexed256,
         false,
         true,
         {1, 6},
         Saved::kReportedEntries,
         std::array{kXtermRed, kBlack, kWhite}},
        // rxvt-unicode ends its answers with a lone ESC and reports no default
        // colours: the palette method, without the user's screen.
        {"urxvt",
         kPalette,
         kIndexed256,
         false,
         false,
         {1, 6},
         Saved::kReportedEntries,
         std::nullopt},
        // st is asked neither the mode nor the secondary attributes; it ends
        // its answers with BEL.
        {"stterm",
         kPalette,
         kIndexed256,
         false,
         false,
         {1, 6},
         Saved::kReportedEntries,
         std::array{kXtermRed, Rgb{0xe5, 0xe5, 0xe5}, kBlack}},
        {"mlterm",
         kPalette,
         kIndexed256,
         false,
         false,
         {1, 6},
         Saved::kReportedEntries,
         std::array{kXtermRed, kBlack, kWhite}},
        // COLORTERM=truecolor: the picture that stays is drawn in 24 bits.
        {"kitty",
         kPalette,
         kTrueColour,
         true,
         false,
         {1, 6},
         Saved::kReportedEntries,
         std::array{Rgb{0xcc, 0x04, 0x03}, Rgb{0xdd, 0xdd, 0xdd}, kBlack}},
        // alacritty does not answer the mode query.
        {"alacritty",
         kPalette,
         kTrueColour,
         false,
         false,
         {1, 6},
         Saved::kReportedEntries,
         std::array{Rgb{0xcc, 0x66, 0x66}, Rgb{0xc5, 0xc8, 0xc6}, Rgb{0x1d, 0x1f, 0x21}}},
        // tmux answers no palette query and passes 24-bit colour on.
        {"tmux", kTrueColour, kTrueColour, false, false, {1, 6}, Saved::kNothing, std::nullopt},
        // GNU screen tells itself apart in its answer; its one colour answer
        // (the background, from the xterm outside) comes after the wait.
        {"screen", kIndexed256, kIndexed256, false, false, {1, 6}, Saved::kNothing, std::nullopt},
        {"screen_altscreen",
         kIndexed256,
         kIndexed256,
         false,
         false,
         {1, 6},
         Saved::kNothing,
         std::nullopt},
        // The Linux console is asked only for the cursor and its attributes;
        // its own colours go back.
        {"linux_text",
         kLinuxPalette,
         kBasic16,
         false,
         false,
         {34, 12},
         Saved::kConsoleColours,
         std::nullopt},
        {"linux_framebuffer",
         kLinuxPalette,
         kBasic16,
         false,
         false,
         {34, 12},
         Saved::kConsoleColours,
         std::nullopt},
    };
    return table;
}

class RecordedAnswers : public ::testing::TestWithParam<Expected> {};

TEST_P(RecordedAnswers, ChooseTheMethodAndWhatIsPutBack) {
    const Expected& expected = GetParam();
    std::optional<Recording> recording =
        ReadRecording(kAnswers / (std::string(expected.name) + ".txt"));
    ASSERT_TRUE(recording.has_value()) << expected.name << ": no recording";
    if (recording->facts.virtual_console) {
        recording->facts.console_colours = ConsoleColours();
    }
    const TerminalFacts& facts = recording->facts;
    ASSERT_EQ(TerminalQueries(facts), recording->asked)
        << expected.name
        << ": the program asks otherwise now; record the answers again (answers/README.md)";

    const Outcome outcome = Converse(recording->answered);
    EXPECT_TRUE(outcome.answers.over) << "the device attributes were answered";
    EXPECT_EQ(outcome.keys, "") << "no answer reads as a key";

    const TerminalChoice choice = ChooseTerminalUse(facts, outcome.answers);
    EXPECT_EQ(choice.method, expected.method);
    EXPECT_EQ(choice.kept_picture_method, expected.kept_picture);
    EXPECT_EQ(choice.linux_console, expected.method == ColourMethod::kLinuxPalette);
    EXPECT_EQ(choice.synchronized_update, expected.synchronized_update);
    EXPECT_EQ(choice.repaint_palette_changes, expected.repaint_palette_changes);
    ASSERT_TRUE(choice.cursor.has_value()) << "the cursor was reported";
    EXPECT_EQ(choice.cursor->column, expected.cursor.column);
    EXPECT_EQ(choice.cursor->row, expected.cursor.row);

    switch (expected.saved) {
        case Saved::kNothing:
            EXPECT_EQ(choice.saved_palette, SavedPalette{});
            break;
        case Saved::kReportedEntries:
            EXPECT_EQ(choice.saved_palette, CubeEntries());
            break;
        case Saved::kConsoleColours:
            EXPECT_EQ(choice.saved_palette, ConsoleColours());
            break;
    }
    ASSERT_EQ(choice.user_colours.has_value(), expected.user.has_value()) << "the user's colours";
    if (expected.user) {
        EXPECT_EQ(choice.user_colours->entries[1], (*expected.user)[0]) << "entry 1";
        EXPECT_EQ(choice.user_colours->foreground, (*expected.user)[1]) << "foreground";
        EXPECT_EQ(choice.user_colours->background, (*expected.user)[2]) << "background";
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RecordedAnswers, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                             return std::string(info.param.name);
                         });

// A terminal recorded anew is judged too: every recording has its row.
TEST(RecordedAnswersTable, HoldsEveryRecording) {
    std::set<std::string> recorded;
    for (const fs::directory_entry& entry : fs::directory_iterator(kAnswers)) {
        if (entry.path().extension() == ".txt") {
            recorded.insert(entry.path().stem().string());
        }
    }
    std::set<std::string> judged;
    for (const Expected& expected : Table()) {
        judged.insert(expected.name);
    }
    EXPECT_EQ(recorded, judged);
}

}  // namespace
}  // namespace quelt::terminal
