// A check (quelt --check) in-process, through the fault seam of the file
// layer: it reaches the host with no call that makes, writes, removes, locks
// or syncs anything, whatever it meets, and every file call of a check made
// to fail in turn ends in a report whose last line says how a run would end,
// with the code that it gives.

#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/host_calls.h"
#include "gtest/gtest.h"
#include "run/program.h"
#include "support/file_faults.h"
#include "support/host_errors.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::DirectoryListing;
using quelt::testing::FileFaults;
using quelt::testing::ReadBytes;
using quelt::testing::StdoutCapture;
using quelt::testing::TempBoard;
using quelt::testing::WriteBytes;

const std::string kPreviousAnsi = "previous ANSI bulletin\r\n";
const std::string kPreviousAscii = "previous plain bulletin\r\n";

// Every call of the host's table that changes anything on the disk, or takes
// the lock. The lock is opened only to be looked at, never made (as the
// calls' own table below tells).
const char* const kWritingCalls[] = {
    "create_new", "write",        "write_two", "keep", "start_write_out", "sync", "open_directory",
    "take_lock",  "give_lock_up", "remove",    "move", "exchange",        "link"};

class CheckOfABoard : public ::testing::Test {
  protected:
    CheckOfABoard() : cwd_(board_.board()) {
        board_.WriteAllTemplates();
        board_.WriteConfig();
        quelt::testing::CallerFields caller;
        caller.RealName = "Ann Caller";
        board_.WriteCallers({caller, caller});
        const quelt::testing::SessionFields today = quelt::testing::SessionOfToday();
        board_.WriteSessions("INBOUND.HIS", {{}, today, today});
        board_.WriteSessions("OUTBOUND.HIS", {{}, today});
        WriteBytes(board_.bulletins() / "QUELT.ANS", kPreviousAnsi);
        WriteBytes(board_.bulletins() / "QUELT.ASC", kPreviousAscii);
    }

    // A check with `faults`' calls; its report. A lock that the check opens
    // is one opened to be looked at, which makes none where there is none.
    int Check(const FileFaults& faults, std::string& report) {
        StdoutCapture output;
        Invocation invocation = quelt::testing::BoardInvocation(board_);
        invocation.arguments = {"--check", "/Q"};
        invocation.files.environment.insert(invocation.files.environment.end(),
                                            extra_environment_.begin(), extra_environment_.end());
        files::FileCalls calls = *faults.calls();
        calls.open_lock = [open = calls.open_lock](files::Handle directory, bool make,
                                                   files::Handle& lock, std::string& refusal) {
            EXPECT_FALSE(make) << "a check made the lock";
            return open(directory, make, lock, refusal);
        };
        invocation.files.calls = &calls;
        invocation.stdout_fd = output.fd();
        StdoutCapture errors;
        invocation.stderr_fd = errors.fd();
        const int code = CheckProgram(invocation);
        report = output.Text();
        EXPECT_EQ(errors.Text(), "") << "a check says everything on standard output";
        return code;
    }

    void ExpectNothingWritten(const FileFaults& faults) {
        for (const char* call : kWritingCalls) {
            EXPECT_EQ(faults.CountOf(call), 0u) << call;
        }
        EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
        EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ASC"), kPreviousAscii);
        EXPECT_EQ(DirectoryListing(board_.bulletins()),
                  (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
    }

    // Besides the board's RA and FD.
    std::vector<std::string> extra_environment_;
    TempBoard board_;
    quelt::testing::ScopedCurrentDirectory cwd_;
};

TEST_F(CheckOfABoard, ReadsWhatARunReadsAndWritesNothing) {
    FileFaults counting;
    std::string report;
    EXPECT_EQ(Check(counting, report), 0) << report;
    ExpectNothingWritten(counting);
    EXPECT_GT(counting.CountOf("read"), 0u) << "the data files and templates are read";
    EXPECT_EQ(counting.CountOf("open_lock"), 1u) << "the lock is looked at";
    EXPECT_TRUE(report.ends_with("result: a run would write the bulletins and end with code 0\n"))
        << report;
}

// Whatever call fails, with whatever error: the check writes nothing, and
// ends with the report's result and the code it names (a run's code, or the
// check's own for a run that would only warn). The same where the run would
// make the web page too, in a directory of its own.
TEST_F(CheckOfABoard, EveryFailedCallWithTheWebPageIsToldAndNothingIsWritten) {
    fs::create_directory(board_.root() / "www");
    WriteBytes(board_.root() / "www" / "index.html", "old page");
    extra_environment_ = {"QUELT_HTML=" + (board_.root() / "www" / "index.html").string()};
    FileFaults counting;
    std::string report;
    ASSERT_EQ(Check(counting, report), 0) << report;
    ASSERT_NE(report.find("\npage: "), std::string::npos) << report;
    const std::uint64_t calls = counting.count();
    for (std::uint64_t call = 1; call <= calls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        FileFaults faults;
        faults.FailCall(call, quelt::testing::FileNotFoundError());
        Check(faults, report);
        ExpectNothingWritten(faults);
        EXPECT_NE(report.rfind("result: "), std::string::npos) << report;
        EXPECT_EQ(ReadBytes(board_.root() / "www" / "index.html"), "old page");
        EXPECT_EQ(DirectoryListing(board_.root() / "www"), std::vector<std::string>{"index.html"});
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(CheckOfABoard, EveryFailedCallIsToldAndNothingIsWritten) {
    FileFaults counting;
    std::string report;
    ASSERT_EQ(Check(counting, report), 0) << report;
    const std::uint64_t calls = counting.count();
    ASSERT_GT(calls, 20u);
    for (const quelt::testing::HostErrorClass& error : quelt::testing::FileErrorClasses()) {
        for (std::uint64_t call = 1; call <= calls; ++call) {
            SCOPED_TRACE("host error " + std::to_string(error.error_number) + ", call " +
                         std::to_string(call));
            FileFaults faults;
            faults.FailCall(call, error.error_number);
            const int code = Check(faults, report);
            ExpectNothingWritten(faults);
            const std::size_t last = report.rfind("result: ");
            ASSERT_NE(last, std::string::npos) << report;
            const std::string result = report.substr(last);
            if (code == 0) {
                EXPECT_EQ(result, "result: a run would write the bulletins and end with code 0\n");
            } else if (code == 110) {
                EXPECT_TRUE(result.find("end with code 0, with") != std::string::npos) << result;
            } else {
                EXPECT_EQ(result,
                          "result: a run would end with code " + std::to_string(code) + "\n");
                EXPECT_TRUE(code == error.code || error.absence || code == 5 ||
                            code == error.found_after_all)
                    << "exit " << code << "\n"
                    << report;
            }
            if (HasFailure()) {
                return;  // one case in full is enough to see what is wrong
            }
        }
    }
}

}  // namespace
}  // namespace quelt::run
