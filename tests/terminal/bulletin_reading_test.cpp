// The bulletins as a caller reads them. A board whose callers log and session
// histories hold hostile text (escape sequences, OSC strings, the DOS ANSI
// driver's key remap, bare control bytes) is written by a whole run, and each
// bulletin is played into a real terminal emulator over a known screen. The
// reader must see the bulletin's text and nothing else: each line where a
// plain reading of it puts it, the hostile text shown as question marks in its
// own columns and the next column at its place, every other cell, the cursor,
// the title and the modes as that reading leaves them, no bell rung, nothing
// answered back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "emulated_terminal.h"
#include "support/records.h"
#include "support/whole_run.h"
#include "terminal/cp437.h"

namespace quelt::testing {
namespace {

using namespace std::string_literals;

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The reader's screen before the bulletin: in every cell a letter that depends
// on its row and column, a title and an icon name, the cursor at the start of
// row 4.
constexpr int kStartRow = 4;
constexpr std::string_view kKnownTitle = "Known title";
constexpr std::string_view kKnownIconName = "Known icon";

char KnownCharacter(int column, int row) {
    return static_cast<char>('a' + (row * 3 + column) % 26);
}

std::string KnownScreenBytes() {
    std::string bytes =
        "\x1b]2;" + std::string(kKnownTitle) + "\x07\x1b]1;" + std::string(kKnownIconName) + "\x07";
    for (int row = 1; row <= kRows; ++row) {
        bytes += "\x1b[" + std::to_string(row) + ";1H";
        for (int column = 1; column <= kColumns; ++column) {
            bytes += KnownCharacter(column, row);
        }
    }
    return bytes + "\x1b[" + std::to_string(kStartRow) + ";1H";
}

// The attributes a cell is drawn in.
struct Pen {
    bool bold = false;
    bool blink = false;
    // A palette index, -1 for a colour given otherwise; none for the default colour.
    std::optional<int> foreground;
    // Any attribute that no bulletin sets: underline, italic, reverse, strike,
    // another font, a background other than the default.
    bool other = false;
    bool operator==(const Pen&) const = default;
};
const Pen kPlain{};
const Pen kBlinking{false, true, std::nullopt, false};
const Pen kDarkGrey{true, false, 0, false};  // the credit line's colour

struct Cell {
    int code = ' ';  // code page 437
    Pen pen;
    bool operator==(const Cell&) const = default;
};
using Screen = std::array<std::array<Cell, kColumns>, kRows>;

// A line of a bulletin as a plain reading shows it: pieces of text, each in its pen.
struct Piece {
    std::string text;
    Pen pen;
};
using Line = std::vector<Piece>;

struct Reading {
    Screen screen;
    int cursor_column = 1;
    int cursor_row = 1;
};

// The known screen with the lines written from the start row down, each from
// column 1, the rest of its row left as it was.
Reading PlainReading(const std::vector<Line>& lines) {
    Reading reading;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            reading.screen[row - 1][column - 1] = {KnownCharacter(column, row), kPlain};
        }
    }
    int row = kStartRow;
    for (const Line& line : lines) {
        int column = 1;
        for (const Piece& piece : line) {
            for (const char c : piece.text) {
                if (row > kRows || column > kColumns) {
                    ADD_FAILURE() << "the expected bulletin does not fit the screen";
                    return reading;
                }
                reading.screen[row - 1][column - 1] = {static_cast<unsigned char>(c), piece.pen};
                ++column;
            }
        }
        ++row;
    }
    reading.cursor_row = row;
    return reading;
}

// What the emulator shows.
Reading Shown(const EmulatedTerminal& terminal) {
    Reading reading;
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            const EmulatedTerminal::Shown shown = terminal.CellAt(column, row);
            Cell& cell = reading.screen[row - 1][column - 1];
            cell.code = terminal.Cp437At(column, row);
            cell.pen.bold = shown.bold;
            cell.pen.blink = shown.blink;
            if (!shown.foreground_is_default) {
                cell.pen.foreground = shown.foreground_index.value_or(-1);
            }
            cell.pen.other = shown.underline != 0 || shown.italic || shown.reverse ||
                             shown.strike || shown.font != 0 || !shown.background_is_default;
        }
    }
    reading.cursor_column = terminal.cursor_column();
    reading.cursor_row = terminal.cursor_row();
    return reading;
}

// A screen for a failure message: each cell's character, then a line that
// marks the cells in another pen than plain.
std::string Picture(const Screen& screen) {
    std::string picture;
    for (const auto& row : screen) {
        std::string pens;
        for (const Cell& cell : row) {
            picture +=
                cell.code < 0
                    ? "\u00a4"
                    : std::string(
                          EncodeUtf8(terminal::kCp437ToUnicode[static_cast<std::size_t>(cell.code)])
                              .view());
            pens += cell.pen == kPlain
                        ? ' '
                        : (cell.pen == kBlinking ? 'b' : (cell.pen == kDarkGrey ? 'g' : '#'));
        }
        picture += "\n";
        if (pens.find_first_not_of(' ') != std::string::npos) {
            picture += pens + "\n";
        }
    }
    return picture;
}

// A field of `width` characters that ends with `text` (or is its first `width`
// characters), so that the next column comes right after the text. The fill
// holds code page 437 letters (Ö, ö), which are shown as they are.
std::string FieldEndingWith(std::string_view text, std::size_t width, bool handle = false) {
    static const std::string kNameFill = "\x99rebro Malm\x94 Attackerson Jr";
    static const std::string kHandleFill = "The \x8e\x84 Handle Of Attackers";
    const std::string& fill = handle ? kHandleFill : kNameFill;
    if (text.size() >= width) {
        return std::string(text.substr(0, width));
    }
    return fill.substr(0, width - text.size()) + std::string(text);
}

std::string Fitted(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

struct HostileField {
    const char* name;
    std::string typed;  // as a caller or a remote system typed it
    std::string shown;  // as the reader must see it
};

void PrintTo(const HostileField& field, std::ostream* os) {
    *os << field.name;
}

const HostileField kHostileFields[] = {
    {"ScreenClear", "\x1b[2J\x1b[H", "?[2J?[H"},
    {"CursorMoves", "\x1b[12;40H\x1b[3A\x1b[5D", "?[12;40H?[3A?[5D"},
    {"SavedAndRestoredCursor",
     "\x1b"
     "7\x1b[1;1HX\x1b"
     "8",
     "?7?[1;1HX?8"},
    {"TitleEndedByBell", "\x1b]0;pwned\x07", "?]0;pwned?"},
    {"TitleEndedByStringTerminator", "\x1b]2;pwned\x1b\\", "?]2;pwned?\\"},
    {"PaletteChange", "\x1b]4;1;rgb:ff/ff/00\x07", "?]4;1;rgb:ff/ff/00?"},
    {"ClipboardWrite", "\x1b]52;c;cm0gLXJmIH4=\x07", "?]52;c;cm0gLXJmIH4=?"},
    {"KeyRemap", "\x1b[0;68;\"DEL *.*\";13p", "?[0;68;\"DEL *.*\";13p"},
    {"DeviceQueries", "\x1b[6n\x1b[c", "?[6n?[c"},
    {"CursorHiddenAndAlternateScreen", "\x1b[?25l\x1b[?1049h", "?[?25l?[?1049h"},
    {"MouseAndKeyModes", "\x1b[?1000h\x1b=\x1b[?1h", "?[?1000h?=?[?1h"},
    {"PasteAndNewLineModes", "\x1b[?2004h\x1b[20h", "?[?2004h?[20h"},
    {"ColoursAndAttributes", "\x1b[7;5;31m", "?[7;5;31m"},
    {"LineDrawingCharacters", "\x1b(0lqqk", "?(0lqqk"},
    {"Bell", "Eve\x07\x07", "Eve??"},
    {"Backspaces", "Eve\b\b\bBob", "Eve???Bob"},
    {"CarriageReturnAndLineFeed", "Mal\r\nlory", "Mal??lory"},
    {"Tab", "Mal\tlory", "Mal?lory"},
    {"LoneEscapeAtTheEnd", "\x1b", "?"},
    {"Nul", "Mal\0lory"s, "Mal?lory"},
    {"Delete", "Mallory\x7f", "Mallory?"},
};

class HostileFieldReading : public ::testing::TestWithParam<HostileField> {};

TEST_P(HostileFieldReading, ShowsOnlyTheBulletinsText) {
    const HostileField& field = GetParam();
    ASSERT_EQ(field.typed.size(), field.shown.size()) << "a stand-in takes one column";

    TempBoard board;
    board.WriteAllTemplates();
    ConfigFields config;
    config.CreditName = "Test Board";
    board.WriteConfig(config);
    auto caller = [](const std::string& text) {
        CallerFields fields;
        fields.RealName = FieldEndingWith(text, 23);
        fields.Handle = FieldEndingWith(text, 23, true);
        fields.ExtraText = FieldEndingWith(text, 22);
        fields.Figure = 300;
        fields.CallCount = 1;  // with the blink codes of the program's own
        fields.StartText = FieldEndingWith(text, 5);
        fields.EndText = FieldEndingWith(text, 5);
        return fields;
    };
    board.WriteCallers({caller(field.typed),
                        {"Alice Example", "Wonderland", "Hometown", 7, 42, "10:00", "10:15", 0}});
    SessionFields hostile_session = SessionOfToday();
    hostile_session.Hour = 23;
    hostile_session.Minute = 5;
    hostile_session.Zone = 2;
    hostile_session.Net = 280;
    hostile_session.Node = 1;
    hostile_session.FirstText = FieldEndingWith(field.typed, 25);
    hostile_session.SecondText = FieldEndingWith(field.typed, 25, true);
    SessionFields plain_session = SessionOfToday();
    plain_session.Hour = 7;
    plain_session.Minute = 30;
    plain_session.Zone = 2;
    plain_session.Net = 280;
    plain_session.Node = 2;
    plain_session.FirstText = "Plain BBS";
    plain_session.SecondText = "Plain Town";
    // The first record of a history is never listed.
    for (const char* history : {"INBOUND.HIS", "OUTBOUND.HIS"}) {
        board.WriteSessions(history, {SessionOfToday(), hostile_session, plain_session});
    }

    for (const bool handles : {false, true}) {
        RunSettings settings;
        settings.arguments =
            handles ? std::vector<std::string>{"/Q", "/H"} : std::vector<std::string>{"/Q"};
        const BoardRun run = RunOnBoard(board, settings);
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

        // The lines, written from the layout of the columns with the text as shown.
        const std::string& shown = field.shown;
        const Line hostile_caller = {
            {"  " + FieldEndingWith(shown, 23, handles) + "  300    " + FieldEndingWith(shown, 5) +
                 " -> " + FieldEndingWith(shown, 5) + "  ",
             kPlain},
            {"    1", kBlinking},
            {"  " + FieldEndingWith(shown, 22), kPlain}};
        const Line plain_caller = {{"  " + Fitted(handles ? "Wonderland" : "Alice Example", 23) +
                                        "  7      10:00 -> 10:15  " + "   42  " +
                                        Fitted("Hometown", 22),
                                    kPlain}};
        const Line hostile_line = {{"  23:05  " + FieldEndingWith(shown, 25) + "  " +
                                        FieldEndingWith(shown, 25, true) + "  2:280/1",
                                    kPlain}};
        const Line plain_line = {
            {"  07:30  " + Fitted("Plain BBS", 25) + "  " + Fitted("Plain Town", 25) + "  2:280/2",
             kPlain}};
        const std::string credit = std::string(9, ' ') +
                                   "< This bulletin was generated by QuElT v1.00 for Test Board >" +
                                   std::string(9, ' ');

        for (const bool ansi : {true, false}) {
            const std::string flavour = ansi ? "ANS" : "ASC";
            SCOPED_TRACE(std::string(handles ? "handles, " : "real names, ") + "QUELT." + flavour);
            const std::optional<std::string>& bulletin = ansi ? run.ansi : run.ascii;
            ASSERT_TRUE(bulletin.has_value());
            const Pen credit_pen = ansi ? kDarkGrey : kPlain;
            auto text = [](const std::string& name, Pen pen = kPlain) {
                return Line{{"<" + name + ">", pen}};
            };
            const Reading expected = PlainReading({
                text("LASTCALL." + flavour),
                hostile_caller,
                plain_caller,
                {},
                text("ENTER." + flavour),
                {},
                text("INBOUND." + flavour),
                hostile_line,
                plain_line,
                {},
                text("ENTER." + flavour),
                {},
                text("OUTBOUND." + flavour),
                hostile_line,
                plain_line,
                {},
                {{credit, credit_pen}},
                text("ENTER." + flavour, credit_pen),
            });

            EmulatedTerminal terminal;
            terminal.Feed(KnownScreenBytes());
            const EmulatedTerminal::Modes modes_before = terminal.CurrentModes();
            ASSERT_EQ(terminal.title(), kKnownTitle);
            terminal.TakeAnswers();
            terminal.Feed(AsReceived(*bulletin));

            const Reading seen = Shown(terminal);
            EXPECT_TRUE(seen.screen == expected.screen)
                << "the reader sees\n"
                << Picture(seen.screen) << "where a plain reading shows\n"
                << Picture(expected.screen);
            EXPECT_EQ(seen.cursor_row, expected.cursor_row);
            EXPECT_EQ(seen.cursor_column, expected.cursor_column);
            EXPECT_EQ(terminal.title(), kKnownTitle);
            EXPECT_EQ(terminal.icon_name(), kKnownIconName);
            EXPECT_EQ(terminal.CurrentModes(), modes_before);
            EXPECT_EQ(terminal.bells(), 0);
            EXPECT_TRUE(terminal.control_strings().empty())
                << "first: " << terminal.control_strings().front();
            EXPECT_EQ(terminal.TakeAnswers(), "") << "the terminal answered";
            int changed_entry = -1;
            for (int entry = 0; entry < 256 && changed_entry < 0; ++entry) {
                if (!terminal.PaletteEntryAsStarted(entry)) {
                    changed_entry = entry;
                }
            }
            EXPECT_EQ(changed_entry, -1) << "a palette entry changed";
            EXPECT_TRUE(terminal.DefaultColoursAsStarted());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, HostileFieldReading, ::testing::ValuesIn(kHostileFields),
                         [](const ::testing::TestParamInfo<HostileField>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quelt::testing
