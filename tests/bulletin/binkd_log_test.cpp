// The mail sections from binkd's log (QUELT_BINKD_LOG), read back from both
// bulletins of whole quiet runs, and the code page 437 form of the names that
// remote systems send.
//
// The fixture tests/bulletin/binkd_log/ is a log rotated in the middle of a
// session: binkd.1 holds last year's same day (a listed-looking session, one
// left open, then the next day), the day before, midnight with a late line of
// the day before, and the start of today; binkd holds the rest of today with
// every kind of session end.

#include "bulletin/binkd_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/code_page.h"
#include "expected_bytes.h"
#include "terminal/cp437.h"

namespace quelt::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = QUELT_BINKD_LOG_FIXTURE_DIR;

// Where a board keeps binkd's log in these tests.
fs::path LogOf(const TempBoard& board) {
    return board.root() / "log" / "binkd";
}

// The fixture's two files, written into the board's log folder as given.
void WriteLog(const TempBoard& board, const std::string& older, const std::string& newer) {
    fs::create_directories(LogOf(board).parent_path());
    WriteBytes(fs::path(LogOf(board)) += ".1", older);
    WriteBytes(LogOf(board), newer);
}

std::string Fixture(const char* name) {
    return ReadBytes(kFixture / name).value_or("");
}

RunSettings LogSettings(const TempBoard& board, std::vector<std::string> arguments = {"/Q"}) {
    RunSettings settings;
    settings.arguments = std::move(arguments);
    settings.environment = board.Environment();
    settings.environment->push_back("QUELT_BINKD_LOG=" + LogOf(board).string());
    return settings;
}

TempBoard& FreshBoard(TempBoard& board) {
    board.WriteAllTemplates();
    board.WriteConfig();
    return board;
}

// Both sections in both flavours: the inbound one up to its separator, the
// outbound one up to the line end before the credit line.
void ExpectSessions(const BoardRun& run, const std::string& inbound, const std::string& outbound) {
    ExpectSectionInBothFlavours(run, "INBOUND", inbound);
    ASSERT_TRUE(run.ansi && run.ascii);
    ExpectSameLines(LastSectionLines(*run.ansi, "OUTBOUND.ANS"), outbound, "ANSI outbound");
    ExpectSameLines(LastSectionLines(*run.ascii, "OUTBOUND.ASC"), outbound, "plain outbound");
    EXPECT_EQ(run.standard_error, "");
}

struct LogCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* inbound_file;
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class BinkdLogLines : public ::testing::TestWithParam<LogCase> {};

// Listed: the sessions that began in today's last stretch of lines and got an
// address, however they ended (OK, failed, no end line, a process id used
// again), in the order of their starts. Left out: last year's same day, the
// session that began yesterday, calls that got no address and sessions
// refused for a wrong password, either way round.
TEST_P(BinkdLogLines, MatchTheExpectedFiles) {
    TempBoard board;
    FreshBoard(board);
    WriteLog(board, Fixture("binkd.1"), Fixture("binkd"));
    const BoardRun run = RunOnBoard(board, LogSettings(board, GetParam().arguments));
    ExpectSessions(run, Expected(GetParam().inbound_file), Expected("binkd_outbound.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BinkdLogLines,
    ::testing::Values(
        LogCase{"Today", {"/Q"}, "binkd_inbound.txt"},
        LogCase{"PointExcluded", {"/Q", "/X:2:280/1.5"}, "binkd_inbound_point_excluded.txt"},
        // /X: is compared with a session's first address alone.
        LogCase{"SecondAddressExcludesNothing", {"/Q", "/X:2:280/100"}, "binkd_inbound.txt"}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// With QUELT_BINKD_LOG set, FD is not looked at: it need not be set.
TEST(BinkdLog, NeedsNoFd) {
    TempBoard board;
    FreshBoard(board);
    WriteLog(board, Fixture("binkd.1"), Fixture("binkd"));
    RunSettings settings = LogSettings(board);
    settings.environment = {"RA=" + board.ra().string(),
                            "QUELT_BINKD_LOG=" + LogOf(board).string()};
    ExpectSessions(RunOnBoard(board, settings), Expected("binkd_inbound.txt"),
                   Expected("binkd_outbound.txt"));
}

// The log's name is a path text as RA's is: a drive letter through its
// QUELT_DRIVE_ variable, either separator, any case; its rotated part is found
// the same way.
#ifndef _WIN32
TEST(BinkdLog, IsNamedAsEveryPathIs) {
    TempBoard board;
    FreshBoard(board);
    WriteLog(board, Fixture("binkd.1"), Fixture("binkd"));
    RunSettings settings = LogSettings(board);
    settings.environment = board.Environment();
    settings.environment->push_back("QUELT_DRIVE_L=" + board.root().string());
    settings.environment->push_back("QUELT_BINKD_LOG=l:\\LOG/BINKD");
    ExpectSessions(RunOnBoard(board, settings), Expected("binkd_inbound.txt"),
                   Expected("binkd_outbound.txt"));
}
#endif

// Other days' lines by the megabyte before the fixture, lines longer than
// the reader keeps and lines that cross every boundary of the reads: the same
// sessions. And the whole log in one file, or only its rotated part there.
TEST(BinkdLog, ListsTheSameSessionsHoweverTheLogIsCutOrPadded) {
    std::string padding;
    for (int day = 1; padding.size() < 3u * 1024 * 1024; day = day % 28 + 1) {
        const std::string date =
            std::string(day < 10 ? "0" : "") + std::to_string(day) + (day % 2 ? " Apr" : " Jun");
        padding += "+ " + date + " 10:00:00 [77] call to 2:280/5@fidonet\n";
        padding += "- " + date + " 10:00:01 [77] SYS " + std::string(700, 'x') + "\n";
        padding += "+ " + date + " 10:00:01 [77] addr: 2:280/5@fidonet\n";
        padding += "  " + date + " 10:00:02 [77] " + std::string(day * 37, '.') + "\n";
    }
    const std::string older = Fixture("binkd.1");
    const std::string newer = Fixture("binkd");
    const std::string inbound = Expected("binkd_inbound.txt");
    const std::string outbound = Expected("binkd_outbound.txt");

    struct Cut {
        const char* name;
        std::string older;
        std::string newer;
    };
    for (const Cut& cut :
         {Cut{"padded", padding + older, newer}, Cut{"one file", "", padding + older + newer},
          Cut{"no line end at the end of the rotated part",
              padding + older.substr(0, older.size() - 1), newer}}) {
        SCOPED_TRACE(cut.name);
        TempBoard board;
        FreshBoard(board);
        WriteLog(board, cut.older, cut.newer);
        ExpectSessions(RunOnBoard(board, LogSettings(board)), inbound, outbound);
    }

    // Just rotated, before binkd writes again: the rotated part alone. Its
    // outbound session has its end line only in the file that is not there.
    TempBoard board;
    FreshBoard(board);
    WriteLog(board, older, "");
    fs::remove(LogOf(board));
    ExpectSessions(RunOnBoard(board, LogSettings(board)), "",
                   outbound.substr(0, outbound.find('\n') + 1));
}

// A remote's name is shown, never obeyed: its control bytes come out as the
// stand-in, as every field's do, and a letter that code page 437 lacks too.
TEST(BinkdLog, NamesAreShownNeverObeyed) {
    TempBoard board;
    FreshBoard(board);
    WriteLog(board, "",
             "+ 07 May 10:00:00 [5] incoming session with 192.0.2.1\n"
             "- 07 May 10:00:00 [5] SYS \x1b[2J\x1b]0;owned\x07 Evil\x7f \xE2\x82\xAC\n"
             "- 07 May 10:00:00 [5] LOC \tTab\x1b[31mRed\n"
             "+ 07 May 10:00:01 [5] addr: 2:280/66@fidonet\n");
    ExpectSessions(RunOnBoard(board, LogSettings(board)),
                   "  10:00  ?[2J?]0;owned? Evil? ?     ?Tab?[31mRed               2:280/66\r\n",
                   "");
}

// A day of calls that nobody answers and of refused callers, by the
// thousand, while one session is open across them: only the sessions that
// are listed are kept, and the open one still gets its own lines.
TEST(BinkdLog, ThousandsOfUnlistedSessionsLeaveTheOthersAsTheyAre) {
    std::string log =
        "+ 07 May 00:59:00 [9] call to 2:280/9@fidonet\n"
        "  07 May 00:59:00 [4999] rc(9)=0\n"
        "+ 07 May 01:00:00 [10] call to 2:280/1@fidonet\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string pid = std::to_string(5000 + i);
        log += "+ 07 May 02:00:00 [" + pid + "] call to 2:280/9@fidonet\n";
        log += "? 07 May 02:00:00 [" + pid + "] connection to 2:280/9@fidonet failed\n";
        log += "  07 May 02:00:00 [4999] rc(" + pid + ")=0\n";
        if (i % 2 == 0) {
            const std::string caller = std::to_string(9000 + i);
            log += "+ 07 May 02:00:01 [" + caller + "] incoming session with 192.0.2.1\n";
            log += "+ 07 May 02:00:01 [" + caller + "] addr: 2:280/2@fidonet\n";
            log += "? 07 May 02:00:01 [" + caller + "] `CRAM-MD5-0': incorrect password\n";
            log += "+ 07 May 02:00:01 [" + caller + "] done (from 2:280/2@fidonet, failed)\n";
        }
    }
    log +=
        "- 07 May 01:00:05 [10] SYS Open Across Them\n"
        "+ 07 May 01:00:05 [10] addr: 2:280/1@fidonet\n"
        "+ 07 May 03:00:00 [20] incoming session with 192.0.2.3\n"
        "- 07 May 03:00:00 [20] LOC Harbour Town\n"
        "+ 07 May 03:00:00 [20] addr: 2:280/3@fidonet\n"
        "+ 07 May 03:00:09 [10] done (to 2:280/1@fidonet, OK)\n"
        "+ 07 May 03:00:09 [20] done (from 2:280/3@fidonet, OK)\n";
    TempBoard board;
    FreshBoard(board);
    WriteLog(board, "", log);
    ExpectSessions(RunOnBoard(board, LogSettings(board)),
                   "  03:00                             Harbour Town               2:280/3\r\n",
                   "  01:00  Open Across Them                                      2:280/1\r\n");
}

// What a log of millions of sessions leaves in memory is bounded: past the
// limit of open sessions the oldest is taken as ended, past the limit of
// listed ones the rest of the day is left out; the sessions kept are the
// first of the day, each with its own lines.
std::string SessionStart(std::uint32_t pid, bool addressed) {
    char line[160];
    const int length =
        std::snprintf(line, sizeof line,
                      addressed ? "+ 07 May 10:%02u:00 [%u] incoming session with 192.0.2.1\n"
                                  "+ 07 May 10:%02u:00 [%u] addr: 2:%u/1@fidonet\n"
                                : "+ 07 May 10:%02u:00 [%u] call to 2:%u/1@fidonet\n",
                      pid % 60, pid, pid % 60, pid, pid % 65536);
    return std::string(line, static_cast<std::size_t>(length));
}

TEST(BinkdLogReader, MillionsOfSessionsKeepTheFirstOfTheDayWithinTheLimits) {
    constexpr std::uint32_t kMillions = 2'000'000;
    constexpr std::size_t kListed = bulletin::BinkdLogReader::kMaxListedSessions;
    struct Flood {
        const char* name;
        bool addressed;  // every session got its address
        bool ended;      // and its end line
        std::size_t listed;
        bool open_limit;
        bool listed_limit;
    };
    for (const Flood& flood : {
             // Open and never ended: the oldest are taken as ended, one by one.
             Flood{"unended, listed", true, false, kListed, true, true},
             // Ended, as a day of a hub busier than any.
             Flood{"ended, listed", true, true, kListed, false, true},
             // Calls that nobody answered and that never ended: none listed,
             // and the one listed session after them is still there.
             Flood{"unended, unanswered", false, false, 1, true, false},
         }) {
        SCOPED_TRACE(flood.name);
        bulletin::BinkdLogReader reader(kTestToday, BoardCodePage::k437);
        bulletin::LogLines split(reader);
        std::string lines;
        for (std::uint32_t pid = 1; pid <= kMillions + 1; ++pid) {
            const bool last = pid == kMillions + 1;
            lines += SessionStart(pid, flood.addressed || last);
            if (flood.ended && !last) {
                lines += "+ 07 May 11:00:00 [" + std::to_string(pid) + "] done (OK)\n";
            }
            if (lines.size() > 1'000'000 || last) {
                split.Add(lines.data(), lines.size());
                lines.clear();
            }
        }
        split.EndOfFile();
        const std::vector<bulletin::LoggedSession> sessions = reader.Finish();
        ASSERT_EQ(sessions.size(), flood.listed);
        EXPECT_EQ(reader.OpenLimitReached(), flood.open_limit);
        EXPECT_EQ(reader.ListedLimitReached(), flood.listed_limit);
        const std::uint32_t first = flood.addressed ? 1 : kMillions + 1;
        EXPECT_EQ(sessions.front().Node(), "2:" + std::to_string(first % 65536) + "/1");
        EXPECT_EQ(sessions.front().minute, first % 60);
        const std::uint32_t last = first + static_cast<std::uint32_t>(sessions.size()) - 1;
        EXPECT_EQ(sessions.back().Node(), "2:" + std::to_string(last % 65536) + "/1");
    }
}

// A whole run past each limit: the bulletin lists what the limits keep, and
// the job's log is told which limit was reached, with the exit code 0.
TEST(BinkdLog, ARunPastALimitSaysSo) {
    const std::size_t open = bulletin::BinkdLogReader::kMaxOpenSessions;
    const std::size_t listed = bulletin::BinkdLogReader::kMaxListedSessions;
    struct Past {
        const char* name;
        std::size_t sessions;
        bool ended;
        std::size_t lines;
        std::string said;
    };
    for (const Past& past : {
             Past{"open", open + 1, false, open + 1,
                  "more than " + std::to_string(open) +
                      " of today's sessions in it are open at once: the oldest were taken as "
                      "ended, and their later lines are not read"},
             Past{"listed", listed + 1, true, listed,
                  "today's sessions in it reach the limit of " + std::to_string(listed) +
                      ": the first " + std::to_string(listed) +
                      " are listed, and those after them are left out"},
         }) {
        SCOPED_TRACE(past.name);
        std::string log;
        for (std::uint32_t pid = 1; pid <= past.sessions; ++pid) {
            log += SessionStart(pid, true);
            if (past.ended) {
                log += "+ 07 May 11:00:00 [" + std::to_string(pid) + "] done (OK)\n";
            }
        }
        TempBoard board;
        FreshBoard(board);
        WriteLog(board, "", log);
        const BoardRun run = RunOnBoard(board, LogSettings(board));
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.standard_error, "quelt: " + LogOf(board).string() + ": " + past.said + "\n");
        ASSERT_TRUE(run.ascii);
        const std::string lines = SectionLines(*run.ascii, "INBOUND.ASC", "ENTER.ASC");
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')),
                  past.lines);
    }
}

// The names of five systems, in UTF-8, CP866, CP1251, KOI8-R and Latin-1, on
// a board of code page 866 and one of 1125: each in the board's letters, the
// stand-in for those that its code page lacks.
TEST(BinkdLogNames, AreWrittenInTheBoardsCodePage) {
    const std::string log =
        "+ 07 May 10:00:00 [100] incoming session with 192.0.2.1\n"
        "- 07 May 10:00:01 [100] SYS \xD0\xA1\xD1\x82\xD0\xB0\xD0\xBD\xD1\x86\xD0\xB8\xD1\x8F "
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\n"
        "- 07 May 10:00:01 [100] LOC \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0, "
        "\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F\n"
        "+ 07 May 10:00:01 [100] addr: 2:5020/1@fidonet\n"
        "+ 07 May 10:00:09 [100] done (from 2:5020/1@fidonet, OK, S/R: 0/0 (0/0 bytes))\n"
        "+ 07 May 10:01:00 [101] incoming session with 192.0.2.2\n"
        "- 07 May 10:01:01 [101] SYS \x91\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xA2\xA5\xE2\xA5\xE0\n"
        "- 07 May 10:01:01 [101] LOC \x91\xA0\xAD\xAA\xE2-\x8F\xA5\xE2\xA5\xE0\xA1\xE3\xE0\xA3\n"
        "+ 07 May 10:01:01 [101] addr: 2:5020/2@fidonet\n"
        "+ 07 May 10:01:09 [101] done (from 2:5020/2@fidonet, OK, S/R: 0/0 (0/0 bytes))\n"
        "+ 07 May 10:02:00 [102] incoming session with 192.0.2.3\n"
        "- 07 May 10:02:01 [102] SYS \xCA\xE8\xBF\xE2 \xCF\xEE\xF8\xF2\xE0\n"
        "- 07 May 10:02:01 [102] LOC \xCA\xE8\xBF\xE2, \xD3\xEA\xF0\xE0\xBF\xED\xE0\n"
        "+ 07 May 10:02:01 [102] addr: 2:5020/3@fidonet\n"
        "+ 07 May 10:02:09 [102] done (from 2:5020/3@fidonet, OK, S/R: 0/0 (0/0 bytes))\n"
        "+ 07 May 10:03:00 [103] incoming session with 192.0.2.4\n"
        "- 07 May 10:03:01 [103] SYS \xF4\xA3\xCD\xCE\xC1\xD1 \xD3\xD4\xCF\xD2\xCF\xCE\xC1\n"
        "- 07 May 10:03:01 [103] LOC \xEE\xCF\xD7\xCF\xD3\xC9\xC2\xC9\xD2\xD3\xCB\n"
        "+ 07 May 10:03:01 [103] addr: 2:5020/4@fidonet\n"
        "+ 07 May 10:03:09 [103] done (from 2:5020/4@fidonet, OK, S/R: 0/0 (0/0 bytes))\n"
        "+ 07 May 10:04:00 [104] incoming session with 192.0.2.5\n"
        "- 07 May 10:04:01 [104] SYS K\xF6nigsberg Mail\n"
        "- 07 May 10:04:01 [104] LOC D\xFCsseldorf\n"
        "+ 07 May 10:04:01 [104] addr: 2:5020/5@fidonet\n"
        "+ 07 May 10:04:09 [104] done (from 2:5020/5@fidonet, OK, S/R: 0/0 (0/0 bytes))\n";
    // Станция Москва, Москва, Россия; Северный ветер, Санкт-Петербург; Київ
    // Пошта, Київ, Україна; Тёмная сторона, Новосибирск; Königsberg Mail,
    // Düsseldorf.
    const struct {
        const char* value;
        std::string inbound;
    } boards[] = {
        {"866",
         "  10:00  \x91\xE2\xA0\xAD\xE6\xA8\xEF \x8C\xAE\xE1\xAA\xA2\xA0             "
         "\x8C\xAE\xE1\xAA\xA2\xA0, \x90\xAE\xE1\xE1\xA8\xEF             2:5020/1\r\n"
         "  10:01  \x91\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xA2\xA5\xE2\xA5\xE0             "
         "\x91\xA0\xAD\xAA\xE2-\x8F\xA5\xE2\xA5\xE0\xA1\xE3\xE0\xA3            2:5020/2\r\n"
         "  10:02  \x8A\xA8\xF5\xA2 \x8F\xAE\xE8\xE2\xA0                 "
         "\x8A\xA8\xF5\xA2, \x93\xAA\xE0\xA0\xF5\xAD\xA0              2:5020/3\r\n"
         "  10:03  \x92\xF1\xAC\xAD\xA0\xEF \xE1\xE2\xAE\xE0\xAE\xAD\xA0             "
         "\x8D\xAE\xA2\xAE\xE1\xA8\xA1\xA8\xE0\xE1\xAA                2:5020/4\r\n"
         "  10:04  K?nigsberg Mail            D?sseldorf                 2:5020/5\r\n"},
        {"1125",
         "  10:00  \x91\xE2\xA0\xAD\xE6\xA8\xEF \x8C\xAE\xE1\xAA\xA2\xA0             "
         "\x8C\xAE\xE1\xAA\xA2\xA0, \x90\xAE\xE1\xE1\xA8\xEF             2:5020/1\r\n"
         "  10:01  \x91\xA5\xA2\xA5\xE0\xAD\xEB\xA9 \xA2\xA5\xE2\xA5\xE0             "
         "\x91\xA0\xAD\xAA\xE2-\x8F\xA5\xE2\xA5\xE0\xA1\xE3\xE0\xA3            2:5020/2\r\n"
         "  10:02  \x8A\xA8\xF9\xA2 \x8F\xAE\xE8\xE2\xA0                 "
         "\x8A\xA8\xF9\xA2, \x93\xAA\xE0\xA0\xF9\xAD\xA0              2:5020/3\r\n"
         "  10:03  \x92\xF1\xAC\xAD\xA0\xEF \xE1\xE2\xAE\xE0\xAE\xAD\xA0             "
         "\x8D\xAE\xA2\xAE\xE1\xA8\xA1\xA8\xE0\xE1\xAA                2:5020/4\r\n"
         "  10:04  K?nigsberg Mail            D?sseldorf                 2:5020/5\r\n"},
    };
    for (const auto& board_case : boards) {
        TempBoard board;
        FreshBoard(board);
        WriteLog(board, "", log);
        RunSettings settings = LogSettings(board);
        settings.environment->push_back(std::string("QUELT_CODEPAGE=") + board_case.value);
        ExpectSessions(RunOnBoard(board, settings), board_case.inbound, "");
    }
}

struct LetterCase {
    const char* name;
    std::string_view text;
    std::string_view cp437;
};

void PrintTo(const LetterCase& c, std::ostream* os) {
    *os << c.name;
}

class RemoteText : public ::testing::TestWithParam<LetterCase> {};

TEST_P(RemoteText, BecomesCodePage437) {
    char out[64] = {};
    const std::size_t length =
        bulletin::ToBoardCodePage(GetParam().text, BoardCodePage::k437, out, 25);
    EXPECT_EQ(Visible({out, length}), Visible(GetParam().cp437));
}

INSTANTIATE_TEST_SUITE_P(
    Letters, RemoteText,
    ::testing::Values(LetterCase{"Utf8Letters",
                                 "\xC3\x96 \xC3\xA9 \xC3\x9F \xC3\xB1 \xC3\x85 \xC2\xA3",
                                 "\x99 \x82 \xE1 \xA4 \x8F \x9C"},
                      LetterCase{"Utf8GreekAndBoxes", "\xCE\xB1\xCF\x80\xE2\x95\x94\xE2\x96\x91",
                                 "\xE0\xE3\xC9\xB0"},
                      LetterCase{"Utf8WithoutALetter",
                                 "\xE2\x98\x85 \xE2\x82\xAC \xC5\x81\xC3\xB3"
                                 "d\xC5\xBA",
                                 "? ? ?\xA2"
                                 "d?"},
                      LetterCase{"FourByteUtf8", "a\xF0\x9F\x98\x80z", "a?z"},
                      LetterCase{"Latin1Letters", "M\xFCnchen \xD6 \xE9 \xDF \xF1",
                                 "M\x81nchen \x99 \x82 \xE1 \xA4"},
                      // Latin-1 has control codes at 0x80 to 0x9F, and letters that code
                      // page 437 lacks.
                      LetterCase{"Latin1WithoutALetter", "\x80\x9F \xC0\xDE", "?? ??"},
                      // One byte that is no UTF-8 makes the whole text Latin-1.
                      LetterCase{"MixedIsLatin1", "\xC3\xB6 \xFC", "?? \x81"},
                      LetterCase{"OverlongIsLatin1", "\xC0\xAF", "??"},
                      LetterCase{"SurrogateIsLatin1", "\xED\xA0\x80", "\xA1\xFF?"},
                      LetterCase{"CutSequenceIsLatin1", "ab\xC3", "ab?"},
                      // ASCII as it is, but for its control bytes, which no conversion
                      // gives: they become the stand-in, as the line builder makes them.
                      LetterCase{"AsciiButItsControlBytes",
                                 std::string_view("Bob's BBS \x1B[2J\x7F\x00", 16),
                                 "Bob's BBS ?[2J??"},
                      LetterCase{"CutTo25Characters",
                                 "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                                 "abcdefghijklmnopqrstuvwxyz",
                                 "\x84\x84\x84\x84\x84"
                                 "abcdefghijklmnopqrst"}),
    [](const ::testing::TestParamInfo<LetterCase>& info) { return std::string(info.param.name); });

// The table of the upper half is the one the console draws code page 437 with.
TEST(RemoteText, TableAgreesWithTheConsolesCodePage) {
    for (std::size_t code = 0x80; code < 0xFF; ++code) {
        EXPECT_EQ(bulletin::CodeOf(terminal::kCp437ToUnicode[code], BoardCodePage::k437),
                  static_cast<char>(code))
            << std::hex << code;
    }
}

}  // namespace
}  // namespace quelt::testing
