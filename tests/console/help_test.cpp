// The help screen and its marquee: what the window shows at each step, how a
// key ends it, and that the key is consumed.

#include <string>
#include <vector>

#include "console/stages.h"
#include "console_fixture.h"
#include "images/images.h"

namespace quelt::console {
namespace {

using quelt::testing::CellAttribute;
using quelt::testing::RowText;
using quelt::testing::VirtualClock;

class HelpTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // A step normally waits for the retrace and then pauses. Copying the screen at pauses only
        // makes steps[n - 1] the picture of step n, even when a step skips its retrace wait.
        clock.on_wait = [this](const VirtualClock::Wait& wait) {
            if (wait.kind == VirtualClock::WaitKind::kPause) {
                steps.push_back(console.vga);
            }
        };
    }

    // The window as each marquee step left it.
    std::string WindowAt(int step) const {
        // The window is 37 columns wide, 23 to 59, on row 21. at() throws if the marquee ended
        // before the requested step.
        return RowText(steps.at(static_cast<std::size_t>(step - 1)), 23, 21, 37);
    }

    HelpState help;
    std::vector<VgaState> steps;
};

TEST_F(HelpTest, ThePromptScrollsOneColumnPerStep) {
    StartOn(0x1E, 9, 9);
    // Each marquee step polls twice; the key is waiting at the first poll of step 71.
    keyboard.Add('q', 2 * 70);
    ShowHelp(console, help);

    ASSERT_EQ(steps.size(), 70u);
    struct Case {
        int step;
        std::string window;
    };
    // The 30-character prompt runs in a ring of 69 columns. Step s starts at offset s - 1, so step
    // 30 leaves only the final S, the P enters at the right edge at step 34, and step 70 looks
    // like step 1 again.
    const Case cases[] = {
        {1, "Press any key to return to DOS       "},
        {2, "ress any key to return to DOS        "},
        {30, "S                                    "},
        {31, "                                     "},
        {34, "                                    P"},
        {35, "                                   Pr"},
        {69, " Press any key to return to DOS      "},
        {70, "Press any key to return to DOS       "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowAt(c.step), c.window) << "step " << c.step;
    }
    for (int column = 23; column <= 59; ++column) {
        EXPECT_EQ(CellAttribute(steps[0], column, 21), 0x17)
            << "light grey on the background found at start, column " << column;
    }

    std::vector<VirtualClock::Wait> expected;
    for (int step = 0; step < 70; ++step) {
        expected.push_back({VirtualClock::WaitKind::kRetrace, 0});
        expected.push_back({VirtualClock::WaitKind::kPause, 10});
    }
    ASSERT_EQ(clock.waits.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(clock.waits[i].kind, expected[i].kind) << "wait " << i;
        EXPECT_EQ(clock.waits[i].delay_ms, expected[i].delay_ms) << "wait " << i;
    }
    EXPECT_TRUE(help.HelpShown);
    EXPECT_EQ(keyboard.keys_taken, 1);
    EXPECT_TRUE(keyboard.keys.empty());
    EXPECT_FALSE(console.vga.cursor_visible);
    // Writing the window leaves the cursor just past its last cell: 23 + 37 = 60.
    EXPECT_EQ(CursorColumn(console), 60);
    EXPECT_EQ(CursorRow(console), 21);
}

// The first poll already finds the key, so no marquee step is drawn and no wait happens. The key's
// value is 0, which still has to count as a key and be taken.
TEST_F(HelpTest, AKeyWaitingBeforeTheHelpIsTakenAtOnce) {
    StartOn(0x07);
    keyboard.Add(0);
    ShowHelp(console, help);

    EXPECT_TRUE(clock.waits.empty());
    std::string picture_window;
    for (int column = 23; column <= 59; ++column) {
        // The picture's cells begin after a 6-byte header and use the screen's layout, so
        // CellOffset finds the character byte in both.
        picture_window += static_cast<char>(images::HelpImage[6 + CellOffset(column, 21)]);
    }
    EXPECT_EQ(RowText(console.vga, 23, 21, 37), picture_window)
        << "the window is the picture's own";
    EXPECT_TRUE(help.HelpShown);
    EXPECT_EQ(keyboard.keys_taken, 1);
    EXPECT_FALSE(console.vga.cursor_visible);
}

// The second poll of a step decides only about the retrace wait; the step's text and its 10 ms
// pause happen either way, which gives 3 retraces but 4 pauses.
TEST_F(HelpTest, AKeyArrivingWithinAStepSkipsItsRetraceWaitOnly) {
    StartOn(0x07);
    // Polls 1 to 6 answer false: three whole steps; poll 7 false, poll 8 true: a
    // fourth step without its retrace wait; poll 9 ends the marquee.
    keyboard.Add('x', 7);
    ShowHelp(console, help);
    EXPECT_EQ(clock.retraces, 3u);
    EXPECT_EQ(clock.Pauses_ms(), std::vector<std::uint16_t>(4, 10));
    EXPECT_EQ(WindowAt(4), "ss any key to return to DOS          ");
    EXPECT_EQ(keyboard.polls, 9);
    EXPECT_EQ(keyboard.keys_taken, 1);
}

// Six false polls give three steps, so the ring has moved by two: abcdef shows as cdef in columns
// 5 to 8. ShowHelp has to take the key itself because the marquee leaves it queued.
TEST_F(HelpTest, MarqueeLeavesTheCallersTextAndWindowBoundsAlone) {
    StartOn(0x07);
    keyboard.Add('x', 2 * 3);
    Marquee(console, 5, 8, 2, "abcdef");
    EXPECT_EQ(RowText(console.vga, 5, 2, 4), "cdef");
    EXPECT_EQ(console.vga.cells[CellOffset(9, 2)], PatternChar(9, 2));
    EXPECT_EQ(console.vga.cells[CellOffset(4, 2)], PatternChar(4, 2));
    EXPECT_EQ(keyboard.keys.size(), 1u) << "the marquee never takes the key";
}

}  // namespace
}  // namespace quelt::console
