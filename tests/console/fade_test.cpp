// The palette fade: the values each step reaches, and that every step writes
// the whole colour table.

#include <vector>

#include "console/stages.h"
#include "console_fixture.h"

namespace quelt::console {
namespace {

class FadeTest : public ConsoleTest {
  protected:
    // Entry 1 holds red 0, green 30, blue 45; entry 2 holds 63 in all three.
    void SetUp() override {
        ConsoleTest::SetUp();
        StartOn(0x07);
        WriteColourEntry(console, 1, 0, 30, 45);
        WriteColourEntry(console, 2, 63, 63, 63);
        CapturePalette(console, palette);
        clock.on_wait = [this](const quelt::testing::VirtualClock::Wait&) {
            tables.push_back(console.vga.colour_table);
        };
    }

    PaletteState palette;
    std::vector<ColourTable> tables;  // the colour table at each pause
};

TEST_F(FadeTest, StepsReachTheValuesOfTheirTable) {
    FadeOut(console, palette);
    FadeIn(console, palette);
    ASSERT_EQ(tables.size(), 90u);
    EXPECT_EQ(clock.Pauses_ms(), std::vector<std::uint16_t>(90, 30));

    struct Case {
        const char* fade;
        int step;          // 1 to 45
        std::size_t byte;  // in the colour table
        std::uint8_t captured;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"out", 1, 3, 0, 0},    {"out", 45, 3, 0, 0},
        {"in", 45, 3, 0, 0},    {"out", 29, 4, 30, 1},
        {"out", 30, 4, 30, 0},  {"out", 45, 4, 30, 0},
        {"in", 29, 4, 30, 29},  {"in", 30, 4, 30, 30},
        {"in", 45, 4, 30, 30},  {"out", 44, 5, 45, 1},
        {"out", 45, 5, 45, 0},  {"in", 44, 5, 45, 44},
        {"in", 45, 5, 45, 45},  {"out", 1, 6, 63, 62},
        {"out", 2, 6, 63, 61},  {"out", 45, 6, 63, 18},
        {"in", 1, 6, 63, 19},   {"in", 2, 6, 63, 20},
        {"in", 44, 6, 63, 62},  {"in", 45, 6, 63, 63},
        {"out", 45, 21, 42, 0}, {"out", 45, 24 * 3 + 1, 21, 0},
    };
    for (const Case& c : cases) {
        const int index = (c.fade[0] == 'o' ? 0 : 45) + c.step - 1;
        EXPECT_EQ(palette.OriginalPalette[c.byte], c.captured) << "byte " << c.byte;
        EXPECT_EQ(tables[static_cast<std::size_t>(index)][c.byte], c.value)
            << "fade " << c.fade << " step " << c.step << " captured " << int(c.captured);
    }
    EXPECT_EQ(console.vga.colour_table, palette.OriginalPalette);
    EXPECT_EQ(palette.WorkingPalette, palette.OriginalPalette);
}

TEST_F(FadeTest, EveryStepWritesAllEntries) {
    static constexpr std::uint8_t kScribble = 0x2A;
    // Between steps something else paints the table; each step must paint all of it again.
    clock.on_wait = [this](const quelt::testing::VirtualClock::Wait&) {
        tables.push_back(console.vga.colour_table);
        console.vga.colour_table.fill(kScribble);
    };
    FadeIn(console, palette);  // nothing to raise: the working copy equals the captured one
    ASSERT_EQ(tables.size(), 45u);
    for (std::size_t step = 0; step < tables.size(); ++step) {
        EXPECT_EQ(tables[step], palette.OriginalPalette) << "step " << step + 1;
    }

    tables.clear();
    FadeOut(console, palette);
    ASSERT_EQ(tables.size(), 45u);
    EXPECT_EQ(tables.back(), palette.WorkingPalette);
}

TEST_F(FadeTest, RestorePaletteWritesTheCapturedTable) {
    FadeOut(console, palette);
    RestorePalette(console, palette);
    EXPECT_EQ(console.vga.colour_table, palette.OriginalPalette);
    EXPECT_NE(palette.WorkingPalette, palette.OriginalPalette) << "the working copy stays faded";
}

}  // namespace
}  // namespace quelt::console
