// Whole runs where the mail sessions cannot come out right because FD or
// QUELT_BINKD_LOG names the wrong thing: each gives one line on standard error
// that names the file and says what it looks like, the exit code stays 0, and
// the bulletins are written as the rules say. Nothing is said of data that is
// fine, nor of mail sections that no template asks for.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::BoardRun;
using quelt::testing::RunSettings;
using quelt::testing::SessionFields;
using quelt::testing::TempBoard;
using quelt::testing::WriteBytes;

// Replaces the value of one entry of the run's environment, or adds it.
void Set(RunSettings& settings, const std::string& name, const std::string& value) {
    std::vector<std::string>& environment = *settings.environment;
    std::erase_if(environment,
                  [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    environment.push_back(name + "=" + value);
}

// The file as the host names it.
std::string HostName(const fs::path& path) {
    return fs::path(path).make_preferred().string();
}

// binkd's own history records (116 bytes): the node's address, its domain,
// start and end in Unix seconds, system name and location.
std::string BinkdHistory(int records) {
    std::string bytes;
    for (int i = 0; i < records; ++i) {
        std::string record(116, '\0');
        const auto put16 = [&record](std::size_t at, unsigned value) {
            record[at] = static_cast<char>(value & 0xFF);
            record[at + 1] = static_cast<char>(value >> 8);
        };
        const auto put32 = [&record](std::size_t at, unsigned value) {
            for (std::size_t b = 0; b < 4; ++b) {
                record[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
            }
        };
        put16(0, 2);
        put16(2, 280);
        put16(4, static_cast<unsigned>(1 + i));
        record.replace(8, 7, "fidonet");
        put32(24, 1798212000u + static_cast<unsigned>(i) * 600);
        put32(28, 1798212030u + static_cast<unsigned>(i) * 600);
        record.replace(32, 14, "Lighthouse Hub");
        record.replace(64, 20, "Harbour Town, Norway");
        put32(104, 3100);
        bytes += record;
    }
    return bytes;
}

std::string TextOfLength(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "This is the sysop's own note about the board, not a history.\r\n";
    }
    text.resize(size);
    return text;
}

struct WarningCase {
    const char* name;
    // Changes a complete board (all templates, CONFIG.RA, both histories of
    // today) and its run's environment.
    std::function<void(const TempBoard&, RunSettings&)> arrange;
    // The line on standard error, without "quelt: " and the line feed; empty:
    // none.
    std::function<std::string(const TempBoard&)> line;
    bool inbound_block;   // the ANSI bulletin holds the inbound header
    bool outbound_block;  // and the outbound one
};

void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kNoSessions =
    ": no mail sessions are listed; set FD to the mail program's directory, or "
    "QUELT_BINKD_LOG to binkd's log";

class Warnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, SayWhatToFixAndLeaveTheExitCode) {
    const WarningCase& c = GetParam();
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    const SessionFields today = quelt::testing::SessionOfToday();
    board.WriteSessions("INBOUND.HIS", {{}, today});
    board.WriteSessions("OUTBOUND.HIS", {{}, today});
    RunSettings settings;
    settings.environment = board.Environment();
    c.arrange(board, settings);

    const BoardRun run = quelt::testing::RunOnBoard(board, settings);

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.standard_output, "");
    const std::string line = c.line(board);
    EXPECT_EQ(run.standard_error, line.empty() ? "" : "quelt: " + line + "\n");
    ASSERT_TRUE(run.ansi && run.ascii);
    EXPECT_EQ(run.ansi->find("<INBOUND.ANS>") != std::string::npos, c.inbound_block);
    EXPECT_EQ(run.ansi->find("<OUTBOUND.ANS>") != std::string::npos, c.outbound_block);
    EXPECT_NE(run.ascii->find("< This bulletin was generated"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Warnings,
    ::testing::Values(
        WarningCase{"FineHistories", [](const TempBoard&, RunSettings&) {},
                    [](const TempBoard&) { return std::string(); }, true, true},
        WarningCase{"FdMissing",
                    [](const TempBoard& board, RunSettings& settings) {
                        Set(settings, "FD", (board.root() / "nofd").string());
                    },
                    [](const TempBoard& board) {
                        return HostName(board.root() / "nofd") +
                               ": FD names no directory that exists" + kNoSessions;
                    },
                    false, false},
        WarningCase{"FdIsAFile",
                    [](const TempBoard& board, RunSettings& settings) {
                        Set(settings, "FD", (board.fd() / "INBOUND.HIS").string());
                    },
                    [](const TempBoard& board) {
                        return HostName(board.fd() / "INBOUND.HIS") +
                               ": FD names a file, not a directory" + kNoSessions;
                    },
                    false, false},
        // A board without mail templates has no use for FD's directory.
        WarningCase{"FdMissingWithoutMailTemplates",
                    [](const TempBoard& board, RunSettings& settings) {
                        for (const char* name :
                             {"INBOUND.ANS", "INBOUND.ASC", "OUTBOUND.ANS", "OUTBOUND.ASC"}) {
                            fs::remove(board.board() / name);
                        }
                        Set(settings, "FD", (board.root() / "nofd").string());
                    },
                    [](const TempBoard&) { return std::string(); }, false, false},
        // One history is enough for a directory: the other may be missing.
        WarningCase{
            "OneHistoryMissing",
            [](const TempBoard& board, RunSettings&) { fs::remove(board.fd() / "OUTBOUND.HIS"); },
            [](const TempBoard&) { return std::string(); }, true, false},
        WarningCase{"HistoryOfNoWholeRecords",
                    [](const TempBoard& board, RunSettings&) {
                        WriteBytes(board.fd() / "INBOUND.HIS",
                                   quelt::testing::SessionRecordBytes({}) +
                                       quelt::testing::SessionRecordBytes(
                                           quelt::testing::SessionOfToday()) +
                                       std::string(46, 'x'));
                    },
                    [](const TempBoard& board) {
                        return HostName(board.fd() / "INBOUND.HIS") +
                               ": 250 bytes, not a whole number of 102-byte session records: "
                               "not a session history of the mail program, or one cut short; "
                               "its last 46 bytes are left out";
                    },
                    true, true},
        WarningCase{"HistoryOfText",
                    [](const TempBoard& board, RunSettings&) {
                        WriteBytes(board.fd() / "OUTBOUND.HIS", TextOfLength(3 * 102));
                    },
                    [](const TempBoard& board) {
                        return HostName(board.fd() / "OUTBOUND.HIS") +
                               ": none of its 2 session records holds a valid date: not a "
                               "session history of the mail program, and none of it is listed";
                    },
                    true, true},
        WarningCase{"HistoryOfRandomBytes",
                    [](const TempBoard& board, RunSettings&) {
                        std::string bytes;
                        unsigned state = 12345;
                        for (int i = 0; i < 1000; ++i) {
                            state = state * 1103515245u + 12345u;
                            bytes += static_cast<char>(state >> 24);
                        }
                        WriteBytes(board.fd() / "INBOUND.HIS", bytes);
                    },
                    [](const TempBoard& board) {
                        return HostName(board.fd() / "INBOUND.HIS") +
                               ": 1000 bytes, not a whole number of 102-byte session records: "
                               "not a session history of the mail program, or one cut short; "
                               "its last 82 bytes are left out";
                    },
                    true, true},
        WarningCase{"BinkdsOwnHistory",
                    [](const TempBoard& board, RunSettings&) {
                        WriteBytes(board.fd() / "INBOUND.HIS", BinkdHistory(2));
                    },
                    [](const TempBoard& board) {
                        return HostName(board.fd() / "INBOUND.HIS") +
                               ": binkd's own history (116-byte records, as its fdinhist and "
                               "fdouthist write them), which holds no session the way the mail "
                               "program's does; name binkd's log in QUELT_BINKD_LOG instead";
                    },
                    true, true},
        // 51 of binkd's records are 58 of 102 bytes: told by their shape.
        WarningCase{"BinkdsOwnHistoryOfWholeRecords",
                    [](const TempBoard& board, RunSettings&) {
                        WriteBytes(board.fd() / "OUTBOUND.HIS", BinkdHistory(51));
                    },
                    [](const TempBoard& board) {
                        return HostName(board.fd() / "OUTBOUND.HIS") +
                               ": binkd's own history (116-byte records, as its fdinhist and "
                               "fdouthist write them), which holds no session the way the mail "
                               "program's does; name binkd's log in QUELT_BINKD_LOG instead";
                    },
                    true, true},
        WarningCase{"BinkdLogMissing",
                    [](const TempBoard& board, RunSettings& settings) {
                        Set(settings, "QUELT_BINKD_LOG", (board.root() / "binkd.log").string());
                    },
                    [](const TempBoard& board) {
                        return HostName(board.root() / "binkd.log") +
                               ": QUELT_BINKD_LOG names no file (nor one with .1 appended): no "
                               "mail sessions are listed; set it to the log that binkd's "
                               "configuration names";
                    },
                    false, false},
        WarningCase{"BinkdLogWithoutASession",
                    [](const TempBoard& board, RunSettings& settings) {
                        WriteBytes(board.root() / "binkd.log",
                                   "\n  25 Dec 17:09:08 [28698] BEGIN, binkd/1.1a-115/Linux\n"
                                   "  25 Dec 17:09:08 [28698] servmgr started\n");
                        Set(settings, "QUELT_BINKD_LOG", (board.root() / "binkd.log").string());
                    },
                    [](const TempBoard& board) {
                        return HostName(board.root() / "binkd.log") +
                               ": no line of it starts a session of binkd's (\"call to\" or "
                               "\"incoming session\"): not binkd's log, or one of a loglevel "
                               "below 2; no mail sessions are listed";
                    },
                    true, true},
        // A log of sessions, none of them today's: nothing to say.
        WarningCase{"BinkdLogOfOtherDays",
                    [](const TempBoard& board, RunSettings& settings) {
                        WriteBytes(board.root() / "binkd.log.1",
                                   "+ 06 May 10:00:00 [7] call to 2:280/1@fidonet\n");
                        Set(settings, "QUELT_BINKD_LOG", (board.root() / "binkd.log").string());
                    },
                    [](const TempBoard&) { return std::string(); }, true, true}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// On a POSIX host a drive letter needs its QUELT_DRIVE_ entry.
#ifndef _WIN32
TEST(Warnings, FdOnADriveWithoutItsEntry) {
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    RunSettings settings;
    settings.environment = board.Environment();
    Set(settings, "FD", "z:\\FD");

    const BoardRun run = quelt::testing::RunOnBoard(board, settings);

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(
        run.standard_error,
        "quelt: z:\\FD: FD names a drive that has no QUELT_DRIVE_Z entry" + kNoSessions + "\n");
}
#endif

}  // namespace
}  // namespace quelt::run
