// The progress show: the staged messages in the band, their colours, the bar,
// and the pause that each set of templates gives every step.

#include <optional>
#include <string>
#include <vector>

#include "bulletin/state.h"
#include "console/stages.h"
#include "console_fixture.h"
#include "images/images.h"
#include "run/program.h"

namespace quelt::console {
namespace {

using quelt::testing::CellAttribute;
using quelt::testing::RowText;

constexpr char kFullBlock = static_cast<char>(219);

bulletin::TemplateSet Templates(const std::string& ansi, const std::string& plain) {
    // Each flavour as three letters, L, I, O, or '-' where the template is absent.
    bulletin::TemplateSet t;
    t.HasLastcallAns = ansi[0] == 'L';
    t.HasInboundAns = ansi[1] == 'I';
    t.HasOutboundAns = ansi[2] == 'O';
    t.HasLastcallAsc = plain[0] == 'L';
    t.HasInboundAsc = plain[1] == 'I';
    t.HasOutboundAsc = plain[2] == 'O';
    return t;
}

class ProgressTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        StartOn(0x1E, 40, 22);
    }

    // Plays the show as a run does, keeping the screen at each pause of the bar.
    void Play(const bulletin::TemplateSet& templates) {
        shown.clear();
        clock.on_wait = nullptr;
        HideCursor(console);
        CapturePalette(console, palette);
        FadeOut(console, palette);
        clock.waits.clear();
        clock.on_wait = [this](const quelt::testing::VirtualClock::Wait&) {
            shown.push_back(console.vga);
        };
        ShowProgress(console, palette, run::ProgressShowFor(templates));
    }

    // The band as the pause after bar step `step` saw it.
    std::string BandAt(int step) const {
        return RowText(shown.at(static_cast<std::size_t>(45 + step)), 21, 9, 39);
    }

    PaletteState palette;
    std::vector<VgaState> shown;
};

std::string Centred(const std::string& message, int start_column) {
    std::string band(39, ' ');
    band.replace(static_cast<std::size_t>(start_column - 21), message.size(), message);
    return band;
}

TEST_F(ProgressTest, MessagesAppearAtTheirStepsInTheirColours) {
    Play(Templates("LIO", "LIO"));
    ASSERT_EQ(shown.size(), 45u + 1 + 39);

    struct Staged {
        int from_step, to_step;
        std::string message;
        int start_column;
        std::string colours;  // '9' light blue, '1' blue, one per character
    };
    const Staged staged[] = {
        {1, 9, "Initializing", 34, "911111111111"},
        {10, 14, "Reading inbound history", 29, "91111111911111119111111"},
        {15, 19, "Reading outbound history", 28, "911111119111111119111111"},
        {20, 24, "Reading custom files", 30, "91111111911111191111"},
        {25, 33, "Writing QUELT.ANS/ASC", 30, "911111119111119111111"},
        {34, 39, "Exiting QuElT - CyA!", 30, "91111111911111919111"},
    };
    for (const Staged& s : staged) {
        for (int step = s.from_step; step <= s.to_step; ++step) {
            ASSERT_EQ(BandAt(step), Centred(s.message, s.start_column)) << "step " << step;
        }
        const VgaState& vga = shown[static_cast<std::size_t>(45 + s.from_step)];
        for (int column = 21; column <= 59; ++column) {
            const int i = column - s.start_column;
            const bool in_message = i >= 0 && i < static_cast<int>(s.message.size());
            const std::uint8_t expected =
                in_message && s.colours[static_cast<std::size_t>(i)] == '9' ? 0x09 : 0x01;
            if (in_message) {
                EXPECT_EQ(CellAttribute(vga, column, 9), expected)
                    << s.message << " column " << column;
            }
        }
    }
}

TEST_F(ProgressTest, TheBarFillsOneCellPerStep) {
    Play(Templates("LIO", "---"));
    for (int step = 1; step <= 39; ++step) {
        const VgaState& vga = shown[static_cast<std::size_t>(45 + step)];
        for (int column = 21; column <= 59; ++column) {
            const bool filled = column <= step + 20;
            const std::size_t image_offset = 6 + CellOffset(column, 13);
            const char expected =
                filled ? kFullBlock : static_cast<char>(images::ProgressImage[image_offset]);
            ASSERT_EQ(static_cast<char>(vga.cells[CellOffset(column, 13)]), expected)
                << "step " << step << " column " << column;
            if (filled) {
                ASSERT_EQ(CellAttribute(vga, column, 13), 0x09);
            }
        }
    }
    EXPECT_FALSE(console.vga.cursor_visible);
    EXPECT_EQ(CursorColumn(console), 60);
    EXPECT_EQ(CursorRow(console), 13);
    EXPECT_EQ(console.vga.attribute, 0x09);
    EXPECT_EQ(console.vga.colour_table, palette.OriginalPalette);
    EXPECT_TRUE(console.vga.display_on);
}

TEST_F(ProgressTest, ThePictureComesUpBrightAndTheFadeInStartsFromTheFadedTable) {
    Play(Templates("LIO", "---"));
    const VgaState& first_step = shown.front();
    EXPECT_TRUE(first_step.display_on);
    const std::size_t white = 63 * 3;
    EXPECT_EQ(first_step.colour_table[white], 19) << "63 faded to 18, one fade-in step up";
    EXPECT_EQ(std::vector<std::uint8_t>(first_step.cells.begin() + CellOffset(1, 1),
                                        first_step.cells.begin() + CellOffset(1, 9)),
              std::vector<std::uint8_t>(images::ProgressImage.begin() + 6,
                                        images::ProgressImage.begin() + 6 + CellOffset(1, 9)))
        << "rows 1 to 8 are the picture's own";
}

TEST_F(ProgressTest, MissingSectionsKeepThePreviousMessage) {
    struct Case {
        std::string ansi, plain;
        std::vector<std::string> band_at_steps_1_10_15_20;
    };
    const Case cases[] = {
        {"L--", "---", {"Initializing", "Initializing", "Initializing", "Reading custom files"}},
        {"L--",
         "--O",
         {"Initializing", "Initializing", "Reading outbound history", "Reading custom files"}},
        {"-I-",
         "---",
         {"Initializing", "Reading inbound history", "Reading inbound history",
          "Reading custom files"}},
    };
    const int steps[] = {1, 10, 15, 20};
    for (const Case& c : cases) {
        StartOn(0x07);
        console.drawing_begun = false;
        Play(Templates(c.ansi, c.plain));
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string band = BandAt(steps[i]);
            EXPECT_NE(band.find(c.band_at_steps_1_10_15_20[i]), std::string::npos)
                << c.ansi << "/" << c.plain << " step " << steps[i] << ": \"" << band << "\"";
        }
    }
}

struct PauseCase {
    std::string ansi;
    std::string plain;
    std::optional<std::uint16_t> pause_ms;
};

class ProgressPauses : public ProgressTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(ProgressPauses, EachStepPausesAsTheTemplatesSay) {
    const PauseCase& c = GetParam();
    Play(Templates(c.ansi, c.plain));
    std::vector<std::uint16_t> expected(45, 30);
    expected.push_back(100);
    if (c.pause_ms) {
        expected.insert(expected.end(), 39, *c.pause_ms);
    }
    EXPECT_EQ(clock.Pauses_ms(), expected);
    EXPECT_EQ(clock.retraces, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressPauses,
    ::testing::Values(PauseCase{"LIO", "---", 40}, PauseCase{"LI-", "---", 30},
                      PauseCase{"L--", "---", 20}, PauseCase{"-IO", "---", 30},
                      PauseCase{"-I-", "---", 20}, PauseCase{"L-O", "---", std::nullopt},
                      PauseCase{"--O", "---", std::nullopt}, PauseCase{"L-O", "LIO", std::nullopt},
                      PauseCase{"L--", "LIO", 20}, PauseCase{"---", "-IO", 30},
                      PauseCase{"---", "LIO", 40}, PauseCase{"---", "L--", 20},
                      PauseCase{"---", "--O", std::nullopt}, PauseCase{"LIO", "LIO", 40}),
    [](const auto& info) {
        std::string name = "ans" + info.param.ansi + "asc" + info.param.plain;
        for (char& c : name) {
            c = c == '-' ? '_' : c;
        }
        return name;
    });

TEST_F(ProgressTest, MessageStartColumnsByLength) {
    // Length 0 stands for "no start column": the text follows the cleared band
    // from column 60.
    const int start_columns[] = {0,  60, 40, 39, 39, 38, 37, 37, 36, 36, 35, 35, 34, 34,
                                 33, 33, 32, 32, 31, 31, 30, 30, 29, 29, 28, 28, 27, 27,
                                 26, 26, 25, 25, 24, 24, 23, 23, 22, 22, 60, 60, 60};
    for (std::size_t length = 1; length <= 40; ++length) {
        StartOn(0x07);
        const std::string text(length, 'm');
        ShowProgressMessage(console, text);
        const int start = start_columns[length];
        const std::size_t on_row_9 = std::min<std::size_t>(length, 81 - start);
        EXPECT_EQ(RowText(console.vga, start, 9, static_cast<int>(on_row_9)),
                  std::string(on_row_9, 'm'))
            << "length " << length;
        if (start != 60) {
            EXPECT_EQ(RowText(console.vga, 21, 9, start - 21), std::string(start - 21, ' '))
                << "length " << length;
        }
        if (length > on_row_9) {
            EXPECT_EQ(RowText(console.vga, 1, 10, static_cast<int>(length - on_row_9)),
                      std::string(length - on_row_9, 'm'))
                << "length " << length << " goes on at column 1 of row 10";
        }
    }
}

}  // namespace
}  // namespace quelt::console
