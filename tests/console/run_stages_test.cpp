// Whole runs on a temporary board, seen from the console: which stages play in
// which order, what the screen holds between them, and the pauses they take.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt.h"
#include "run/program.h"
#include "support/console_doubles.h"
#include "support/records.h"
#include "support/whole_run.h"

namespace quelt::console {
namespace {

namespace fs = std::filesystem;
using quelt::testing::CellAttribute;
using quelt::testing::RecordingMonitor;
using quelt::testing::RowText;
using quelt::testing::VirtualClock;
using Call = RecordingMonitor::Call;

std::vector<std::uint16_t> Repeat(int count, std::uint16_t delay_ms) {
    return std::vector<std::uint16_t>(static_cast<std::size_t>(count), delay_ms);
}

std::vector<std::uint16_t> Join(const std::vector<std::vector<std::uint16_t>>& parts) {
    std::vector<std::uint16_t> joined;
    for (const auto& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The pauses of the stages, as each one takes them.
const std::vector<std::uint16_t> kFade = Repeat(45, 30);
const std::vector<std::uint16_t> kDissolve = Join({Repeat(25, 50), {500}});
std::vector<std::uint16_t> Show(std::optional<std::uint16_t> step_ms) {
    return Join({kFade, {100}, step_ms ? Repeat(39, *step_ms) : std::vector<std::uint16_t>{}});
}

class RunStagesTest : public quelt::testing::WholeRunTest {
  protected:
    RunStagesTest() {
        board_.WriteConfig();
        quelt::testing::CallerFields caller;
        caller.RealName = "Ann Caller";
        board_.WriteCallers({caller});
        board_.WriteSessions("INBOUND.HIS", {{}});
        board_.WriteSessions("OUTBOUND.HIS", {{}});
        // The user's screen: letters in many colours, the cursor on a cell of
        // yellow on blue at column 12, row 7.
        monitor_.start_screen = RecordingMonitor::BlankScreen(0x1E);
        for (std::size_t offset = 0; offset < kScreenBytes; offset += 2) {
            monitor_.start_screen.cells[offset] = static_cast<std::uint8_t>('a' + offset % 26);
            monitor_.start_screen.cells[offset + 1] = static_cast<std::uint8_t>(offset * 7);
        }
        monitor_.start_screen.cells[CellOffset(12, 7) + 1] = 0x1E;
        monitor_.start_screen.cursor_column = 12;
        monitor_.start_screen.cursor_row = 7;
    }
    bool BulletinsWritten() const {
        return fs::exists(board_.bulletins() / "QUELT.ANS") ||
               fs::exists(board_.bulletins() / "QUELT.ASC");
    }

    // The run gave the user's screen back: cells, cursor place, visible cursor.
    void ExpectUserScreenBack() const {
        ASSERT_TRUE(monitor_.end_frame.has_value());
        EXPECT_EQ(monitor_.end_frame->cells, monitor_.start_screen.cells);
        EXPECT_EQ(monitor_.end_frame->cursor_column, 12);
        EXPECT_EQ(monitor_.end_frame->cursor_row, 7);
        EXPECT_TRUE(monitor_.end_frame->cursor_visible);
        EXPECT_EQ(monitor_.end_frame->attribute, 0x07);
        EXPECT_EQ(monitor_.end_frame->colour_table, StandardColourTable());
        EXPECT_EQ(monitor_.end_how, MonitorEnd::kRestoreUserScreen);
    }
};

TEST_F(RunStagesTest, OrdinaryRunFadesShowsAndDissolvesInSixSecondsOfPauses) {
    board_.WriteAllTemplates();
    std::vector<VgaState> at_pauses;
    clock_.on_wait = [&](const VirtualClock::Wait&) {
        at_pauses.push_back(monitor_.frames.back());
    };

    ASSERT_EQ(Run({}), 0);

    EXPECT_EQ(stdout_.Text(), "");
    EXPECT_EQ(clock_.Pauses_ms(), Join({kFade, Show(40), kDissolve}));
    EXPECT_EQ(clock_.total_ms, 6110u);
    EXPECT_EQ(clock_.retraces, 0u);
    EXPECT_EQ(monitor_.CountOf(Call::kBeginDrawing), 1);
    EXPECT_EQ(monitor_.calls.front(), Call::kReadStartScreen);
    EXPECT_EQ(monitor_.calls.back(), Call::kEndDrawing);
    ASSERT_TRUE(BulletinsWritten()) << "the bulletins come before the show";

    ASSERT_EQ(at_pauses.size(), clock_.Pauses_ms().size());
    const VgaState& faded = at_pauses[44];
    EXPECT_EQ(faded.cells, monitor_.start_screen.cells) << "the fade-out dims the user's screen";
    EXPECT_FALSE(faded.cursor_visible);
    EXPECT_EQ(faded.colour_table[63 * 3], 18);

    const VgaState& full_bar = at_pauses[45 + 45 + 1 + 38];
    EXPECT_EQ(RowText(full_bar, 21, 13, 39), std::string(39, static_cast<char>(219)));
    EXPECT_EQ(RowText(full_bar, 30, 9, 20), "Exiting QuElT - CyA!");
    EXPECT_EQ(full_bar.colour_table, StandardColourTable());

    const VgaState& grey = at_pauses[at_pauses.size() - 1];
    EXPECT_EQ(RowText(grey, 1, 25, 80), RowText(monitor_.start_screen, 1, 25, 80));
    EXPECT_EQ(CellAttribute(grey, 80, 25), 0x08);
    ExpectUserScreenBack();
}

struct TemplateCase {
    std::vector<std::string_view> templates;
    std::optional<std::uint16_t> step_ms;
};

class RunTemplates : public RunStagesTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(RunTemplates, TheBarPausesAsTheTemplatesSay) {
    board_.WriteTemplates(GetParam().templates);
    ASSERT_EQ(Run({}), 0);
    const std::vector<std::uint16_t> expected = Join({kFade, Show(GetParam().step_ms), kDissolve});
    EXPECT_EQ(clock_.Pauses_ms(), expected);
    EXPECT_EQ(clock_.total_ms, std::accumulate(expected.begin(), expected.end(), 0u));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunTemplates,
    ::testing::Values(TemplateCase{{"LASTCALL.ANS", "INBOUND.ANS", "ENTER.ANS"}, 30},
                      TemplateCase{
                          {"LASTCALL.ANS", "OUTBOUND.ANS", "ENTER.ANS", "INBOUND.ASC", "ENTER.ASC"},
                          std::nullopt},
                      TemplateCase{{"LASTCALL.ANS", "ENTER.ANS", "LASTCALL.ASC", "INBOUND.ASC",
                                    "OUTBOUND.ASC", "ENTER.ASC"},
                                   20},
                      TemplateCase{{"INBOUND.ASC", "OUTBOUND.ASC", "ENTER.ASC"}, 30}),
    // The sections' headers of each flavour, as the progress tests name them:
    // ansLI_ascLIO has the callers and inbound headers in ANSI, all three plain.
    [](const ::testing::TestParamInfo<TemplateCase>& info) {
        std::string name;
        for (const std::string_view flavour : {"ANS", "ASC"}) {
            name += flavour == "ANS" ? "ans" : "asc";
            for (const std::string_view section : {"LASTCALL", "INBOUND", "OUTBOUND"}) {
                const std::string header = std::string(section) + "." + std::string(flavour);
                const auto& templates = info.param.templates;
                const bool there =
                    std::find(templates.begin(), templates.end(), header) != templates.end();
                name += there ? section.front() : '_';
            }
        }
        return name;
    });

TEST_F(RunStagesTest, QuietRunTouchesNothingOfTheConsole) {
    board_.WriteAllTemplates();
    for (const auto& arguments :
         {std::vector<std::string>{"/Q"}, std::vector<std::string>{"/Q", "/?"}}) {
        monitor_.calls.clear();
        ASSERT_EQ(Run(arguments), 0) << arguments.size();
        EXPECT_EQ(monitor_.calls, (std::vector<Call>{Call::kReadStartScreen, Call::kEndDrawing}));
        EXPECT_TRUE(clock_.waits.empty());
        EXPECT_EQ(keyboard_.polls, 0);
        EXPECT_EQ(keyboard_.keys_taken, 0) << "a help request after the first parameter is none";
        ASSERT_TRUE(monitor_.end_frame.has_value());
        EXPECT_EQ(monitor_.end_frame->cells, monitor_.start_screen.cells);
        EXPECT_EQ(monitor_.end_frame->cursor_column, 12);
        EXPECT_EQ(monitor_.end_frame->cursor_row, 7);
        EXPECT_TRUE(BulletinsWritten());
    }
}

TEST_F(RunStagesTest, HelpRunShowsTheHelpThenDissolves) {
    // No templates and no host directories: the help needs none of them.
    invocation_.files.environment.clear();
    for (const auto& arguments : {std::vector<std::string>{"/?"}, std::vector<std::string>{"-?"},
                                  std::vector<std::string>{"/?", "/Q"}}) {
        clock_ = {};
        monitor_.calls.clear();
        keyboard_.Add('k', 2 * 5);
        ASSERT_EQ(Run(arguments), 0) << arguments.front();

        std::vector<VirtualClock::WaitKind> kinds;
        for (const VirtualClock::Wait& wait : clock_.waits) {
            kinds.push_back(wait.kind);
        }
        std::vector<VirtualClock::WaitKind> expected;
        for (int step = 0; step < 5; ++step) {
            expected.push_back(VirtualClock::WaitKind::kRetrace);
            expected.push_back(VirtualClock::WaitKind::kPause);
        }
        expected.insert(expected.end(), 26, VirtualClock::WaitKind::kPause);
        EXPECT_EQ(kinds, expected) << arguments.size();
        EXPECT_EQ(clock_.Pauses_ms(), Join({Repeat(5, 10), kDissolve}));
        EXPECT_EQ(keyboard_.keys_taken, 1);
        EXPECT_EQ(stdout_.Text(), "");
        EXPECT_FALSE(BulletinsWritten());
        ExpectUserScreenBack();
        keyboard_.keys_taken = 0;
    }
}

TEST_F(RunStagesTest, ErrorScreensAppearWithQuietToo) {
    ASSERT_EQ(Run({"/Q"}), 1);
    EXPECT_EQ(clock_.Pauses_ms(), (std::vector<std::uint16_t>{500, 2000}));
    EXPECT_EQ(monitor_.announced,
              std::vector<std::string>{"                         No custom ANS/ASC files found"});
    EXPECT_EQ(monitor_.end_how, MonitorEnd::kKeepPicture);
    ASSERT_TRUE(monitor_.end_frame.has_value());
    EXPECT_EQ(monitor_.end_frame->cursor_row, 18);
    EXPECT_TRUE(monitor_.end_frame->cursor_visible);
}

TEST_F(RunStagesTest, ABreakDuringTheShowEndsTheRunThere) {
    board_.WriteAllTemplates();
    clock_.on_wait = [this](const VirtualClock::Wait&) {
        if (clock_.waits.size() == 60) {
            platform::RequestBreak();
        }
    };
    EXPECT_EQ(Run({}), 255);
    EXPECT_EQ(clock_.waits.size(), 60u) << "no stage runs after the break";
    EXPECT_EQ(monitor_.end_how, MonitorEnd::kRestoreUserScreen);
    ASSERT_TRUE(monitor_.end_frame.has_value());
    EXPECT_FALSE(monitor_.end_frame->cursor_visible) << "nothing is restored on the model";
}

}  // namespace
}  // namespace quelt::console
