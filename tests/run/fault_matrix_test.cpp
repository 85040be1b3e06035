// Every file system call of a whole two-flavour run made to fail in turn, with
// each class of error that the host reports. Whatever fails, the run must end
// with a code that says so (or finish as if the failed answer were true), and
// leave either both previous bulletins byte for byte or both new ones (and
// the web page with them, where one is made), with no stray file beside them
// and the terminal given back.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/host_calls.h"
#include "gtest/gtest.h"
#include "platform/interrupt.h"
#include "run/program.h"
#include "support/file_faults.h"
#include "support/host_errors.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::BoardRun;
using quelt::testing::DirectoryListing;
using quelt::testing::FileFaults;
using quelt::testing::ReadBytes;
using quelt::testing::RecordingMonitor;
using quelt::testing::WriteBytes;

const std::string kPreviousAnsi = "previous ANSI bulletin\r\n";
const std::string kPreviousAscii = "previous plain bulletin\r\n";
const std::string kPreviousPage = "<!DOCTYPE html><title>previous page</title>\n";
const std::vector<std::string> kPair = {"QUELT.ANS", "QUELT.ASC"};

class FaultMatrix : public quelt::testing::WholeRunTest {
  protected:
    FaultMatrix() {
        board_.WriteAllTemplates();
        board_.WriteConfig();
        quelt::testing::CallerFields caller;
        caller.RealName = "Ann Caller";
        caller.Handle = "Ann";
        board_.WriteCallers({caller, caller});
        const quelt::testing::SessionFields today = quelt::testing::SessionOfToday();
        board_.WriteSessions("INBOUND.HIS", {{}, today, today});
        board_.WriteSessions("OUTBOUND.HIS", {{}, today});
    }

    void PutPreviousBulletins() {
        for (const std::string& name : DirectoryListing(board_.bulletins())) {
            fs::remove(board_.bulletins() / name);
        }
        WriteBytes(board_.bulletins() / "QUELT.ANS", kPreviousAnsi);
        WriteBytes(board_.bulletins() / "QUELT.ASC", kPreviousAscii);
        if (page_) {
            for (const std::string& name : DirectoryListing(page_->parent_path())) {
                fs::remove(page_->parent_path() / name);
            }
            WriteBytes(*page_, kPreviousPage);
        }
    }

    // The run makes a web page, in a directory of its own.
    void MakeAPage() {
        page_ = board_.root() / "www" / "index.html";
        fs::create_directory(page_->parent_path());
        invocation_.files.environment.push_back("QUELT_HTML=" + page_->string());
    }

    std::string Page() const { return page_ ? ReadBytes(*page_).value_or("(none)") : ""; }
    std::vector<std::string> PageListing() const {
        return page_ ? DirectoryListing(page_->parent_path()) : std::vector<std::string>{};
    }

    std::optional<fs::path> page_;

    BoardRun RunWith(const FileFaults* faults, bool quiet) {
        Invocation invocation = invocation_;
        invocation.arguments = quiet ? std::vector<std::string>{"/Q"} : std::vector<std::string>{};
        invocation.files.calls = faults == nullptr ? nullptr : faults->calls();
        return quelt::testing::RunOnBoard(board_, invocation);
    }

    // Fails every file call of a complete run in turn, with each class of error.
    void FailEveryCallInTurn() {
        PutPreviousBulletins();
        FileFaults counting;
        const BoardRun clean = RunWith(&counting, true);
        ASSERT_EQ(clean.exit_code, 0);
        const std::string new_ansi = ReadBytes(board_.bulletins() / "QUELT.ANS").value_or("(none)");
        const std::string new_ascii =
            ReadBytes(board_.bulletins() / "QUELT.ASC").value_or("(none)");
        ASSERT_NE(new_ansi, kPreviousAnsi);
        ASSERT_NE(new_ascii, kPreviousAscii);
        const std::string new_page = Page();
        const std::vector<std::string> page_listing = PageListing();
        if (page_) {
            ASSERT_NE(new_page, kPreviousPage);
        }
        const std::uint64_t calls = counting.count();
        ASSERT_GT(calls, 20u);

        for (const quelt::testing::HostErrorClass& error : quelt::testing::FileErrorClasses()) {
            // One class (the input/output error) plays the whole show, so that the
            // terminal is drawn on.
            const bool quiet = error.code != 162;
            for (std::uint64_t call = 1; call <= calls; ++call) {
                SCOPED_TRACE("host error " + std::to_string(error.error_number) + ", call " +
                             std::to_string(call));
                PutPreviousBulletins();
                FileFaults faults;
                faults.FailCall(call, error.error_number);
                const BoardRun run = RunWith(&faults, quiet);
                const std::string ansi =
                    ReadBytes(board_.bulletins() / "QUELT.ANS").value_or("(none)");
                const std::string ascii =
                    ReadBytes(board_.bulletins() / "QUELT.ASC").value_or("(none)");
                // An error that means "not there" may change what the run finds.
                const bool absent = error.absence;

                if (run.exit_code == 0) {
                    EXPECT_EQ(run.standard_output, "");
                    EXPECT_EQ(run.standard_error, "");
                    if (absent) {
                        EXPECT_NE(ansi, kPreviousAnsi);
                        EXPECT_NE(ascii, kPreviousAscii);
                        if (page_) {
                            EXPECT_NE(Page(), kPreviousPage);
                        }
                    } else {
                        EXPECT_EQ(ansi, new_ansi);
                        EXPECT_EQ(ascii, new_ascii);
                        EXPECT_EQ(Page(), new_page);
                    }
                    if (DirectoryListing(board_.bulletins()) != kPair ||
                        PageListing() != page_listing) {
                        // Only an old bulletin that could not be removed from
                        // under a new file's name may stay; the next run removes it.
                        ASSERT_EQ(RunWith(nullptr, true).exit_code, 0);
                        EXPECT_EQ(DirectoryListing(board_.bulletins()), kPair);
                        EXPECT_EQ(PageListing(), page_listing);
                    }
                } else {
                    EXPECT_EQ(ansi, kPreviousAnsi);
                    EXPECT_EQ(ascii, kPreviousAscii);
                    EXPECT_EQ(DirectoryListing(board_.bulletins()), kPair) << "no stray file";
                    if (page_) {
                        EXPECT_EQ(Page(), kPreviousPage);
                        EXPECT_EQ(PageListing(), page_listing) << "no stray file beside the page";
                    }
                    if (run.exit_code == 1) {
                        // An error screen: a template that counts as absent.
                        EXPECT_TRUE(absent);
                        EXPECT_EQ(run.standard_output, "");
                        EXPECT_EQ(run.standard_error, "");
                        EXPECT_EQ(run.monitor.announced.size(), 1u);
                    } else {
                        EXPECT_TRUE(
                            run.exit_code == error.code || (absent && run.exit_code == 3) ||
                            run.exit_code == 5 ||
                            (error.found_after_all != 0 && run.exit_code == error.found_after_all))
                            << "exit " << run.exit_code;
                        char expected[32];
                        std::snprintf(expected, sizeof expected, "Runtime error %03d",
                                      run.exit_code);
                        EXPECT_EQ(run.standard_output.rfind(expected, 0), 0u)
                            << run.standard_output;
                        EXPECT_EQ(run.standard_output.size(), 33u) << run.standard_output;
                        // The job's log gets one line naming the file and, when the
                        // failed call's error stopped the run, that error in words
                        // (before the run's own words about the file, if any). An
                        // error taken for "not there" may instead stop it as a
                        // directory that is not there does, in the run's words.
                        const std::string& errors = run.standard_error;
                        EXPECT_TRUE(errors.starts_with("quelt: ")) << errors;
                        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
                        const bool told_as_absent = absent && run.exit_code == 3 &&
                                                    errors.ends_with(": No such directory\n");
                        if (run.exit_code == error.code && !told_as_absent) {
                            const std::string words = files::HostErrorWords(error.error_number);
                            EXPECT_TRUE(errors.ends_with(": " + words + "\n") ||
                                        errors.find(": " + words + " (") != std::string::npos)
                                << errors;
                        }
                    }
                }
                EXPECT_EQ(run.monitor.CountOf(RecordingMonitor::Call::kEndDrawing), 1)
                    << "the terminal is given back";
                if (HasFailure()) {
                    return;  // one case in full is enough to see what is wrong
                }
            }
        }
    }
};

TEST_F(FaultMatrix, EveryFailedFileCallEndsTheRunCleanly) {
    FailEveryCallInTurn();
}

// The same with the bulletin's web page made too, in a directory of its own:
// its new file, its writes, its sync, and its directory's walk, exchange and
// sync are among the calls, and the page is the previous one or the new one
// as the pair is.
TEST_F(FaultMatrix, EveryFailedFileCallWithTheWebPageEndsTheRunCleanly) {
    MakeAPage();
    FailEveryCallInTurn();
}

// The same with the mail sessions from binkd's log and its rotated part, each
// holding sessions of today.
TEST_F(FaultMatrix, EveryFailedFileCallWithBinkdsLogEndsTheRunCleanly) {
    const fs::path log = board_.root() / "binkd.log";
    WriteBytes(fs::path(log) += ".1",
               "+ 07 May 00:10:00 [11] incoming session with 192.0.2.1\n"
               "- 07 May 00:10:01 [11] SYS First Hub\n"
               "+ 07 May 00:10:01 [11] addr: 2:280/1@fidonet\n");
    WriteBytes(log,
               "+ 07 May 00:10:05 [11] done (from 2:280/1@fidonet, OK, S/R: 0/0)\n"
               "+ 07 May 01:00:00 [12] call to 2:280/2@fidonet\n"
               "+ 07 May 01:00:01 [12] addr: 2:280/2@fidonet\n");
    invocation_.files.environment.push_back("QUELT_BINKD_LOG=" + log.string());
    const BoardRun clean = RunWith(nullptr, true);
    ASSERT_EQ(clean.exit_code, 0);
    ASSERT_TRUE(clean.ascii);
    EXPECT_NE(clean.ascii->find("First Hub"), std::string::npos) << "the rotated part is read";
    EXPECT_NE(clean.ascii->find("2:280/2\r\n"), std::string::npos) << "and the log";
    FailEveryCallInTurn();
}

// The same with the bulletin folder reached through a link of the run's own
// user, which the run checks and follows: every call of the walk through it
// fails in turn too.
TEST_F(FaultMatrix, EveryFailedFileCallThroughALinkedFolderEndsTheRunCleanly) {
#ifdef _WIN32
    GTEST_SKIP() << "a symbolic link needs a privilege of its own on Windows";
#else
    const fs::path real = board_.root() / "real-bulletins";
    fs::rename(board_.bulletins(), real);
    fs::create_symlink(real, board_.bulletins());
    FileFaults counting;
    PutPreviousBulletins();
    ASSERT_EQ(RunWith(&counting, true).exit_code, 0);
    ASSERT_GE(counting.CountOf("read_link"), 1u) << "the link is followed";
    ASSERT_GE(counting.CountOf("trust_link"), 1u) << "after its owner was looked at";
    FailEveryCallInTurn();
#endif
}

// A sync that fails, by name: of a new bulletin (the first sync of a run) or
// of the bulletins' directory after the swap (the last sync of a run, on a
// host whose names need one). Either way the run ends with the input/output
// error's code, its failure line and the line for the job's log, and the disk
// keeps the previous pair byte for byte.
struct FailingSync {
    const char* name;
    bool of_the_directory;
    const char* failure_line;
    const char* failed_file;  // under the board's folder
};

class FailingSyncs : public FaultMatrix, public ::testing::WithParamInterface<FailingSync> {};

TEST_P(FailingSyncs, EndTheRunWithItsCodeAndLeaveThePreviousPair) {
    const FailingSync& c = GetParam();
    if (c.of_the_directory && !files::HostCalls().open_directory) {
        GTEST_SKIP() << "this host's directories keep their names without a sync";
    }
    const std::vector<quelt::testing::HostErrorClass> classes = quelt::testing::FileErrorClasses();
    const auto input_output = std::find_if(classes.begin(), classes.end(),
                                           [](const auto& error) { return error.code == 162; });
    ASSERT_NE(input_output, classes.end());
    PutPreviousBulletins();
    FileFaults counting;
    ASSERT_EQ(RunWith(&counting, true).exit_code, 0);
    const std::uint64_t syncs = counting.CountOf("sync");
    ASSERT_GE(syncs, c.of_the_directory ? 3u : 2u) << "each new bulletin, and their directory";

    PutPreviousBulletins();
    FileFaults faults;
    faults.FailNamed("sync", input_output->error_number, c.of_the_directory ? syncs : 1);
    const BoardRun run = RunWith(&faults, true);

    EXPECT_EQ(run.exit_code, 162);
    EXPECT_EQ(run.standard_output, c.failure_line);
    const fs::path file = (board_.root() / fs::path(c.failed_file)).make_preferred();
    EXPECT_EQ(run.standard_error, "quelt: " + file.string() + ": " +
                                      files::HostErrorWords(input_output->error_number) + "\n");
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ASC"), kPreviousAscii);
    EXPECT_EQ(DirectoryListing(board_.bulletins()), kPair) << "no stray file";
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, FailingSyncs,
    ::testing::Values(FailingSync{"NewBulletin", false, "Runtime error 162 at 2000:0050.\r\n",
                                  "bulletins/QUELT.ANS"},
                      FailingSync{"Directory", true, "Runtime error 162 at 2000:0052.\r\n",
                                  "bulletins"}),
    [](const ::testing::TestParamInfo<FailingSync>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelt::run
