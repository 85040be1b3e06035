// Whole runs in-process on a temporary board: every way a run ends, with its
// exit code, its standard output, how the terminal is given back, and the
// bulletins of the previous run left byte for byte unless the run completed.

#include "run/program.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "files/files.h"
#include "gtest/gtest.h"
#include "platform/interrupt.h"
#include "support/file_faults.h"
#include "support/host_errors.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::ConfigFields;
using quelt::testing::DirectoryListing;
using quelt::testing::ReadBytes;
using quelt::testing::RecordingMonitor;
using quelt::testing::TempBoard;
using quelt::testing::WriteBytes;

const std::string kPreviousAnsi = "previous ANSI bulletin\r\n\x1b[0m";
const std::string kPreviousAscii = "previous plain bulletin\r\n";

// Removes one entry of the environment by name.
void Unset(Invocation& invocation, const std::string& name) {
    auto& environment = invocation.files.environment;
    environment.erase(
        std::remove_if(environment.begin(), environment.end(),
                       [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; }),
        environment.end());
}

struct EndCase {
    const char* name;
    std::vector<std::string> arguments;
    // Changes the complete board (all templates, CONFIG.RA, data files).
    std::function<void(const TempBoard&, Invocation&)> arrange;
    int exit_code;
    std::string stdout_text;
    console::MonitorEnd how;
    // The line for the job's log names the file (under the board's folder, in
    // the generic form) and what went wrong: the host's words for the error
    // that stopped the run, or the run's own words where no host error stands
    // behind the failure ("{file}" in them stands for the file as the line
    // names it). No line when the file is empty.
    std::string log_file{};
    std::string log_words{};
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

// A complete board with the bulletins of a previous run.
class BoardWithBulletins : public quelt::testing::WholeRunTest {
  protected:
    BoardWithBulletins() {
        board_.WriteAllTemplates();
        board_.WriteConfig();
        quelt::testing::CallerFields caller;
        caller.RealName = "Ann Caller";
        caller.Handle = "Ann";
        caller.CallCount = 3;
        board_.WriteCallers({caller});
        const quelt::testing::SessionFields today = quelt::testing::SessionOfToday();
        board_.WriteSessions("INBOUND.HIS", {{}, today});
        board_.WriteSessions("OUTBOUND.HIS", {{}, today});
        WriteBytes(board_.bulletins() / "QUELT.ANS", kPreviousAnsi);
        WriteBytes(board_.bulletins() / "QUELT.ASC", kPreviousAscii);
    }
};

class RunEnds : public BoardWithBulletins, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEnds, WithItsCodeAndOutputLeavingThePreviousBulletins) {
    const EndCase& c = GetParam();
    invocation_.arguments = c.arguments;
    c.arrange(board_, invocation_);

    const int exit_code = Run();

    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(stdout_.Text(), c.stdout_text);
    const std::string errors = stderr_.Text();
    if (c.log_file.empty()) {
        EXPECT_EQ(errors, "");
    } else {
        // The file as the host names it: the host's separators.
        const fs::path file = (board_.root() / fs::path(c.log_file)).make_preferred();
        std::string words = c.log_words;
        if (const std::size_t at = words.find("{file}"); at != std::string::npos) {
            words.replace(at, 6, file.string());
        }
        EXPECT_EQ(errors, "quelt: " + file.string() + ": " + words + "\n");
    }
    EXPECT_EQ(monitor_.CountOf(RecordingMonitor::Call::kEndDrawing), 1);
    EXPECT_EQ(monitor_.end_how, c.how);
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ASC"), kPreviousAscii);
    EXPECT_EQ(DirectoryListing(board_.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}))
        << "no stray file in the bulletin folder";
}

const auto kKeep = console::MonitorEnd::kKeepPicture;
const auto kRestore = console::MonitorEnd::kRestoreUserScreen;

INSTANTIATE_TEST_SUITE_P(
    Paths, RunEnds,
    ::testing::Values(
        EndCase{"NoTemplate",
                {"/Q"},
                [](const TempBoard& board, Invocation&) {
                    for (const std::string_view name : quelt::testing::kHeaderTemplates) {
                        fs::remove(board.board() / name);
                    }
                },
                1,
                "",
                kKeep},
        EndCase{
            "MissingSeparator",
            {"/Q"},
            [](const TempBoard& board, Invocation&) { fs::remove(board.board() / "ENTER.ASC"); },
            1,
            "",
            kKeep},
        EndCase{"RaUnset",
                {"/Q"},
                [](const TempBoard&, Invocation& run) { Unset(run, "RA"); },
                100,
                "",
                kKeep},
        EndCase{"FdUnsetAfterTheCallersBlock",
                {"/Q"},
                [](const TempBoard&, Invocation& run) { Unset(run, "FD"); },
                100,
                "",
                kKeep},
        EndCase{"ConfigMissing",
                {"/Q"},
                [](const TempBoard& board, Invocation&) { fs::remove(board.ra() / "CONFIG.RA"); },
                2,
                "Runtime error 002 at 1000:0130.\r\n",
                kRestore,
                "ra/CONFIG.RA",
                files::HostErrorWords(quelt::testing::FileNotFoundError())},
        EndCase{"BulletinFolderMissing",
                {"/Q"},
                [](const TempBoard& board, Invocation&) {
                    ConfigFields fields;
                    fields.BulletinPath = (board.root() / "gone").string();
                    board.WriteConfig(fields);
                },
                3,
                "Runtime error 003 at 2000:0010.\r\n",
                kRestore,
                "gone",
                "No such directory"},
        EndCase{"ReadOnlyPlainBulletinAfterTheAnsiOne",
                {"/Q"},
                [](const TempBoard& board, Invocation&) {
                    fs::permissions(board.bulletins() / "QUELT.ASC", fs::perms::owner_read);
                },
                5,
                "Runtime error 005 at 2000:0011.\r\n",
                kRestore,
                "bulletins/QUELT.ASC",
                quelt::testing::ReadOnlyBulletinWords("{file}")},
        EndCase{"DiskFull",
                {},
                [](const TempBoard&, Invocation& run) {
                    // Lives through the run that the case arranges.
                    static quelt::testing::FileFaults faults;
                    faults.Reset();
                    faults.FailWritesAfter(100, quelt::testing::DiskFullError());
                    run.files.calls = faults.calls();
                },
                101,
                "Runtime error 101 at 2000:0050.\r\n",
                kRestore,
                "bulletins/QUELT.ANS",
                files::HostErrorWords(quelt::testing::DiskFullError())},
        EndCase{"BreakPending",
                {"/Q"},
                [](const TempBoard&, Invocation&) { platform::RequestBreak(); },
                255,
                "",
                kRestore}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(RunEnds, CompletedRunReplacesTheActiveBulletinsOnly) {
    fs::remove(board_.board() / "LASTCALL.ASC");
    fs::remove(board_.board() / "INBOUND.ASC");
    fs::remove(board_.board() / "OUTBOUND.ASC");
    fs::remove(board_.board() / "ENTER.ASC");
    fs::permissions(board_.bulletins() / "QUELT.ANS", static_cast<fs::perms>(0640));
    // As the host keeps them: 0640 on a POSIX host; on Windows the permissions
    // are the read-only attribute alone, clear here.
    const fs::perms ansi_permissions = fs::status(board_.bulletins() / "QUELT.ANS").permissions();
    // The plain flavour is inactive: its bulletin may even be read-only.
    fs::permissions(board_.bulletins() / "QUELT.ASC", fs::perms::owner_read);
    invocation_.arguments = {"/Q"};

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(stdout_.Text(), "");
    EXPECT_EQ(monitor_.CountOf(RecordingMonitor::Call::kBeginDrawing), 0) << "quiet draws nothing";
    EXPECT_EQ(monitor_.end_how, kRestore);
    const auto ansi = ReadBytes(board_.bulletins() / "QUELT.ANS");
    ASSERT_TRUE(ansi.has_value());
    EXPECT_NE(*ansi, kPreviousAnsi);
    EXPECT_NE(ansi->find("Ann Caller"), std::string::npos);
    EXPECT_EQ(fs::status(board_.bulletins() / "QUELT.ANS").permissions(), ansi_permissions)
        << "permissions kept";
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ASC"), kPreviousAscii);
    EXPECT_EQ(DirectoryListing(board_.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

// A QUELT_CODEPAGE that names no code page that the program knows ends every
// run at once with its own code: before the screen is read or anything is
// drawn, read or written, whatever the options (the help screen too).
struct CodePageCase {
    const char* name;
    std::string value;
    std::vector<std::string> arguments;
};

void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownCodePage : public BoardWithBulletins,
                        public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(UnknownCodePage, EndsTheRunBeforeAnythingElse) {
    const CodePageCase& c = GetParam();
    invocation_.files.environment.push_back("QUELT_CODEPAGE=" + c.value);
    fs::remove(board_.ra() / "CONFIG.RA");  // never looked for
    invocation_.arguments = c.arguments;

    EXPECT_EQ(Run(), kExitUnknownCodePage);

    EXPECT_EQ(stdout_.Text(), "Runtime error 106 at 1000:0010.\r\n");
    EXPECT_EQ(stderr_.Text(), "quelt: QUELT_CODEPAGE=" + c.value +
                                  " names no code page that quelt knows; set it to the number "
                                  "of the board's code page, one of 437, 737, 775, 850, 852, "
                                  "858, 860, 861, 863, 865, 866, 1125, or leave it unset for "
                                  "437\n");
    EXPECT_EQ(monitor_.CountOf(RecordingMonitor::Call::kReadStartScreen), 0);
    EXPECT_EQ(monitor_.CountOf(RecordingMonitor::Call::kBeginDrawing), 0);
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ASC"), kPreviousAscii);
    EXPECT_EQ(DirectoryListing(board_.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

INSTANTIATE_TEST_SUITE_P(Values, UnknownCodePage,
                         ::testing::Values(CodePageCase{"Windows", "1252", {"/Q"}},
                                           CodePageCase{"WithItsLetters", "cp866", {"/Q"}},
                                           CodePageCase{"LeadingZero", "0866", {}},
                                           CodePageCase{"Blank", " 866", {"/Q"}},
                                           CodePageCase{"LeftOut", "862", {"/Q"}},
                                           CodePageCase{"HelpScreen", "65001", {"/?"}}),
                         [](const ::testing::TestParamInfo<CodePageCase>& info) {
                             return std::string(info.param.name);
                         });

// An empty QUELT_CODEPAGE counts as unset, as every variable of the program.
TEST_F(BoardWithBulletins, EmptyCodePageIsCodePage437) {
    invocation_.files.environment.push_back("QUELT_CODEPAGE=");
    EXPECT_EQ(Run({"/Q"}), 0);
    EXPECT_EQ(stdout_.Text(), "");
    EXPECT_EQ(stderr_.Text(), "");
    EXPECT_NE(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
}

}  // namespace
}  // namespace quelt::run
