// The callers and mail-session lines of whole quiet runs, read back from both
// bulletins: record readers, filters and fixed-column line forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "expected_bytes.h"

namespace quelt::testing {
namespace {

const std::string kLongName = "Eve With An Exceedingly Long Real Name Xy";

std::vector<CallerFields> Callers() {
    return {
        {"Alice Example", "Wonderland", "Hometown", 300, 42, "10:00", "10:15", 0},
        {"Bob Newcomer", "Bobby", "First call today", 65535, 1, "11:02", "11:09", 0},
        {"Carol Hidden", "Ghost", "Secret", 0, -5, "12:00", "12:30", 0x01},
        {"Dave Flags", "Flagger", "Bits 1-7 only", 7, 123456, "", "", 0xFE},
        {"Sysop Name", "TheBoss", "Excluded", 1, 2, "13:00", "13:05", 0},
        {"sysop name", "LowerCase", "Case differs", 2, 0, "14:00", "14:01", 0},
        // Every text longer than its room: the length bytes exceed the rooms.
        {kLongName, "Handle That Goes On And On Beyond Its Room", "Extra text beyond twenty-five!",
         8, 65537, "09:05:59", "10:05", 0},
    };
}

// The callers log with a last record that the BBS is still writing.
void WriteCallersWithPartialRecord(const TempBoard& board) {
    board.WriteCallers(Callers());
    const std::string partial =
        CallerRecordBytes({"Zed Partial", "Zed", "Half written", 9, 9, "15:00", "15:01", 0})
            .substr(0, 60);
    const std::string log = *ReadBytes(board.ra() / "LASTCALL.BBS") + partial;
    WriteBytes(board.ra() / "LASTCALL.BBS", log);
}

struct CallersCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string excluded_name;
    std::uint8_t exclude_flag;
    const char* expected_file;
};

void PrintTo(const CallersCase& c, std::ostream* os) {
    *os << c.name;
}

class CallerLines : public ::testing::TestWithParam<CallersCase> {};

TEST_P(CallerLines, MatchTheExpectedFile) {
    const CallersCase& c = GetParam();
    TempBoard board;
    board.WriteAllTemplates();
    ConfigFields config;
    config.CreditName = "Test Board";
    config.ExcludedName = c.excluded_name;
    config.ExcludeNameFlag = c.exclude_flag;
    board.WriteConfig(config);
    WriteCallersWithPartialRecord(board);

    RunSettings settings;
    settings.arguments = c.arguments;
    const BoardRun run = RunOnBoard(board, settings);
    ExpectSectionInBothFlavours(run, "LASTCALL", Expected(c.expected_file));
}

INSTANTIATE_TEST_SUITE_P(
    Options, CallerLines,
    ::testing::Values(
        // Hidden callers listed, "Sysop Name" left out but "sysop name" listed,
        // the blink codes around a count of 1, the partial last record dropped.
        CallersCase{"Default", {"/Q"}, "Sysop Name", 1, "callers_default.txt"},
        CallersCase{"NoHidden", {"/Q", "/D"}, "Sysop Name", 1, "callers_no_hidden.txt"},
        CallersCase{
            "HandlesStillExcludeByRealName", {"-q", "/h"}, "Sysop Name", 1, "callers_handles.txt"},
        CallersCase{"ExclusionSwitchedOff", {"/Q"}, "Sysop Name", 0, "callers_no_exclusion.txt"},
        // The stored 35 characters of a longer name equal the excluded name.
        CallersCase{"LongNameTakenAtItsRoom",
                    {"/Q"},
                    kLongName.substr(0, 35),
                    5,
                    "callers_long_name_excluded.txt"},
        // An excluded name of more than 35 characters is compared by its first 35.
        CallersCase{"ExcludedNameCutTo35", {"/Q"}, kLongName, 1, "callers_long_name_excluded.txt"}),
    [](const ::testing::TestParamInfo<CallersCase>& info) { return std::string(info.param.name); });

// A callers log of the test callers repeated `repeats` times.
std::vector<CallerFields> RepeatedCallers(int repeats) {
    const std::vector<CallerFields> pattern = Callers();
    std::vector<CallerFields> callers;
    for (int i = 0; i < repeats; ++i) {
        callers.insert(callers.end(), pattern.begin(), pattern.end());
    }
    return callers;
}

// Lines of the repeated log: more than 10 MiB, many blocks of lines beyond
// the 8 MiB that the section writes before a helper thread takes over.
constexpr int kLongLogRepeats = 24000;

// A log far longer than one block of lines: the section is the lines of a few
// callers repeated, whatever block or write boundary falls inside a line, and
// whichever thread writes a block.
TEST(CallerLines, LongLogRepeatsTheLinesOfItsCallers) {
    TempBoard short_board;
    short_board.WriteAllTemplates();
    short_board.WriteConfig();
    short_board.WriteCallers(Callers());
    TempBoard long_board;
    long_board.WriteAllTemplates();
    long_board.WriteConfig();
    long_board.WriteCallers(RepeatedCallers(kLongLogRepeats));

    const BoardRun short_run = RunOnBoard(short_board);
    ASSERT_EQ(short_run.exit_code, 0) << short_run.standard_output;
    ASSERT_TRUE(short_run.ascii);
    const std::string lines = SectionLines(*short_run.ascii, "LASTCALL.ASC", "ENTER.ASC");
    std::string repeated;
    for (int i = 0; i < kLongLogRepeats; ++i) {
        repeated += lines;
    }
    ASSERT_GT(repeated.size(), 10u * 1024u * 1024u) << "longer than the blocks written alone";
    ExpectSectionInBothFlavours(RunOnBoard(long_board), "LASTCALL", repeated);
}

// The disk fills while the long log's lines are written: in one of the first
// blocks, or in one that a helper thread writes. Either way the run ends at the
// section's line write, naming the bulletin, and the previous bulletins stay.
TEST(CallerLines, FullDiskDuringALongLogKeepsThePreviousBulletins) {
    for (const std::uint64_t room : {std::uint64_t{300} * 1024, std::uint64_t{10} * 1024 * 1024}) {
        SCOPED_TRACE(room);
        TempBoard board;
        board.WriteAllTemplates();
        board.WriteConfig();
        board.WriteCallers(RepeatedCallers(kLongLogRepeats));
        WriteBytes(board.bulletins() / "QUELT.ANS", "previous ANSI bulletin\r\n");
        WriteBytes(board.bulletins() / "QUELT.ASC", "previous plain bulletin\r\n");
        RunSettings settings;
        settings.write_fault_after_bytes = room;

        const BoardRun run = RunOnBoard(board, settings);

        EXPECT_EQ(run.exit_code, 101);
        EXPECT_EQ(run.standard_output, "Runtime error 101 at 2300:0020.\r\n");
        EXPECT_NE(run.standard_error.find("QUELT.ANS: "), std::string::npos) << run.standard_error;
        EXPECT_EQ(run.ansi, "previous ANSI bulletin\r\n");
        EXPECT_EQ(run.ascii, "previous plain bulletin\r\n");
        EXPECT_EQ(DirectoryListing(board.bulletins()),
                  (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
    }
}

TEST(CallerLines, EmptyLogGivesHeaderAlone) {
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    board.WriteCallers({});
    ExpectSectionInBothFlavours(RunOnBoard(board), "LASTCALL", "");
}

TEST(CallerLines, LogShorterThanOneRecordGivesHeaderAlone) {
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    WriteBytes(board.ra() / "LASTCALL.BBS",
               CallerRecordBytes({"Alice", "", "", 1, 1, "", "", 0}).substr(0, 117));
    ExpectSectionInBothFlavours(RunOnBoard(board), "LASTCALL", "");
}

SessionFields Session(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                      std::uint16_t hour, std::uint16_t minute, std::uint16_t node,
                      std::uint16_t point, std::string first, std::string second) {
    SessionFields s;
    s.Year = year;
    s.Month = month;
    s.Day = day;
    s.Hour = hour;
    s.Minute = minute;
    s.Zone = 2;
    s.Net = 280;
    s.Node = node;
    s.Point = point;
    s.FirstText = std::move(first);
    s.SecondText = std::move(second);
    return s;
}

std::vector<SessionFields> Sessions() {
    SessionFields widest =
        Session(1996, 5, 7, 100, 5, 65535, 65535, "A first text of forty characters in all!",
                std::string(255, 'S'));
    widest.Zone = 65535;
    widest.Net = 65535;
    return {
        Session(1996, 5, 7, 8, 0, 1, 0, "First record", "never listed"),
        Session(1996, 5, 7, 7, 5, 1, 0, "Bob's BBS", "Forty characters of second text, exactly"),
        Session(1996, 5, 7, 0, 0, 1, 1, "Point system", "Zero hour"),
        Session(1996, 5, 6, 12, 0, 3, 0, "Yesterday", "not listed"),
        Session(2096, 5, 7, 13, 30, 4, 0, "Year 2096", "listed"),
        Session(96, 5, 7, 14, 45, 5, 0, "Year 96", "listed"),
        Session(1996, 5, 123, 15, 0, 6, 0, "Day 123", "listed on the twelfth"),
        Session(1996, 5, 7, 16, 10, 2, 0, "Excluded node", "left out with /X"),
        Session(1996, 5, 7, 17, 20, 2, 1, "Excluded node's point", "still listed"),
        widest,
    };
}

// Both histories hold the same sessions and a last record still being written.
void WriteHistories(const TempBoard& board) {
    const std::string partial =
        SessionRecordBytes(Session(1996, 5, 7, 18, 0, 9, 0, "Half written", "dropped"))
            .substr(0, 50);
    for (const char* name : {"INBOUND.HIS", "OUTBOUND.HIS"}) {
        board.WriteSessions(name, Sessions());
        WriteBytes(board.fd() / name, *ReadBytes(board.fd() / name) + partial);
    }
}

struct SessionsCase {
    const char* name;
    std::vector<std::string> arguments;
    Date today;
    const char* expected_file;
};

void PrintTo(const SessionsCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionLines : public ::testing::TestWithParam<SessionsCase> {};

TEST_P(SessionLines, MatchTheExpectedFile) {
    const SessionsCase& c = GetParam();
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    WriteHistories(board);

    RunSettings settings;
    settings.arguments = c.arguments;
    settings.today = c.today;
    const BoardRun run = RunOnBoard(board, settings);
    const std::string expected = Expected(c.expected_file);
    ExpectSectionInBothFlavours(run, "INBOUND", expected);
    ASSERT_TRUE(run.ansi && run.ascii);
    // The outbound section is followed by one line end and the credit line.
    for (const auto& [bulletin, header] :
         {std::pair{*run.ansi, "OUTBOUND.ANS"}, std::pair{*run.ascii, "OUTBOUND.ASC"}}) {
        const std::string start = TemplateBytes(header);
        const std::size_t begin = bulletin.find(start);
        ASSERT_NE(begin, std::string::npos) << header;
        EXPECT_EQ(Visible(bulletin.substr(begin + start.size(), expected.size() + 2)),
                  Visible(expected + "\r\n"))
            << header;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, SessionLines,
    ::testing::Values(
        SessionsCase{"Today", {"/Q"}, kTestToday, "sessions_today.txt"},
        SessionsCase{
            "NodeExcluded", {"/Q", "/X:2:280/2"}, kTestToday, "sessions_node_excluded.txt"},
        SessionsCase{
            "PointExcluded", {"/Q", "-x:2:280/1.1"}, kTestToday, "sessions_point_excluded.txt"},
        SessionsCase{
            "PointZeroExcludesNothing", {"/Q", "/X:2:280/2.0"}, kTestToday, "sessions_today.txt"},
        SessionsCase{"DayCutByTheKey", {"/Q"}, {2096, 5, 12}, "sessions_day_123.txt"}),
    [](const ::testing::TestParamInfo<SessionsCase>& info) {
        return std::string(info.param.name);
    });

// However the dates of a history are ordered, and however many there are, the
// sessions listed are today's, in file order: the same as from a history that
// holds only them.
TEST(SessionLines, DoNotDependOnTheOrderOrNumberOfOtherDates) {
    std::vector<SessionFields> today_only = {Session(1996, 5, 7, 8, 0, 1, 0, "First", "record")};
    std::vector<SessionFields> mixed = today_only;
    for (std::uint16_t i = 0; i < 300; ++i) {
        const std::uint16_t minute = static_cast<std::uint16_t>(i % 60);
        // Dates of other days: two and three in turn, runs of one, dates met
        // again after hundreds of others, and raw dates whose key is not today's.
        const std::uint16_t other_day = static_cast<std::uint16_t>(1 + (i * 7) % 200);
        mixed.push_back(Session(1995, 1 + other_day % 12, 1 + other_day % 28, 9, minute, 3, 0,
                                "Other day", "not listed"));
        mixed.push_back(Session(1996, 5, i % 3 == 0 ? 6 : 8, 10, minute, 3, 0, "Near day", ""));
        if (i % 5 == 0) {
            // Today, stored in three ways that give the same key.
            const std::uint16_t year = i % 3 == 0 ? 1996 : (i % 3 == 1 ? 96 : 2096);
            const SessionFields today =
                Session(year, 5, 7, static_cast<std::uint16_t>(i / 60), minute, 4,
                        static_cast<std::uint16_t>(i), "Today", "listed");
            mixed.push_back(today);
            today_only.push_back(today);
        }
        // Years whose last two digits are not those of today's.
        if ((2000 + i) % 100 != 96) {
            mixed.push_back(Session(static_cast<std::uint16_t>(2000 + i), 5, 7, 11, minute, 3, 0,
                                    "Another year", "not listed"));
        }
    }

    TempBoard mixed_board;
    mixed_board.WriteAllTemplates();
    mixed_board.WriteConfig();
    mixed_board.WriteSessions("INBOUND.HIS", mixed);
    TempBoard today_board;
    today_board.WriteAllTemplates();
    today_board.WriteConfig();
    today_board.WriteSessions("INBOUND.HIS", today_only);

    const BoardRun from_mixed = RunOnBoard(mixed_board);
    const BoardRun from_today = RunOnBoard(today_board);
    ASSERT_EQ(from_mixed.exit_code, 0) << from_mixed.standard_output;
    ASSERT_EQ(from_today.exit_code, 0) << from_today.standard_output;
    ASSERT_TRUE(from_mixed.ansi && from_mixed.ascii && from_today.ansi && from_today.ascii);
    const std::string listed = SectionLines(*from_today.ascii, "INBOUND.ASC", "ENTER.ASC");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 60);
    EXPECT_EQ(*from_mixed.ansi, *from_today.ansi);
    EXPECT_EQ(*from_mixed.ascii, *from_today.ascii);
}

// Sessions with many nodes in turn, more than a history usually holds and
// met again after others: each line shows its own node's text, and only the
// excluded node's sessions are left out, as when each session is alone.
TEST(SessionLines, ManyNodesInTurnKeepTheirOwnTexts) {
    std::vector<SessionFields> sessions;
    for (std::uint16_t i = 0; i < 90; ++i) {
        SessionFields session = Session(1996, 5, 7, 12, static_cast<std::uint16_t>(i % 60),
                                        static_cast<std::uint16_t>(1 + (i * 7) % 37),
                                        static_cast<std::uint16_t>(i % 4 == 0 ? i % 3 : 0),
                                        "Node " + std::to_string(i), "");
        session.Zone = static_cast<std::uint16_t>(1 + i % 2);
        sessions.push_back(session);
    }
    sessions.push_back(Session(1996, 5, 7, 13, 0, 8, 1, "Excluded node's point", ""));
    const std::vector<std::string> exclude = {"/Q", "/X:2:280/8"};
    const auto listed = [&](const std::vector<SessionFields>& history) {
        TempBoard board;
        board.WriteAllTemplates();
        board.WriteConfig();
        std::vector<SessionFields> records = {Session(1996, 5, 7, 0, 0, 1, 0, "First", "")};
        records.insert(records.end(), history.begin(), history.end());
        board.WriteSessions("INBOUND.HIS", records);
        RunSettings settings;
        settings.arguments = exclude;
        const BoardRun run = RunOnBoard(board, settings);
        EXPECT_EQ(run.exit_code, 0) << run.standard_output;
        return run.ascii ? SectionLines(*run.ascii, "INBOUND.ASC", "ENTER.ASC") : std::string();
    };

    std::string alone;
    for (const SessionFields& session : sessions) {
        alone += listed({session});
    }
    const std::string together = listed(sessions);
    EXPECT_EQ(Visible(together), Visible(alone));
    EXPECT_EQ(together.find("2:280/8\r"), std::string::npos) << "the excluded node";
    EXPECT_NE(together.find("2:280/8.1"), std::string::npos) << "its point is listed";
    EXPECT_NE(together.find("1:280/8\r"), std::string::npos) << "its number in another zone";
}

struct EmptySectionCase {
    const char* name;
    std::vector<SessionFields> sessions;
};

void PrintTo(const EmptySectionCase& c, std::ostream* os) {
    *os << c.name;
}

class EmptySessionSection : public ::testing::TestWithParam<EmptySectionCase> {};

TEST_P(EmptySessionSection, IsTheHeaderAlone) {
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    board.WriteSessions("INBOUND.HIS", GetParam().sessions);
    ExpectSectionInBothFlavours(RunOnBoard(board), "INBOUND", "");
}

INSTANTIATE_TEST_SUITE_P(
    Histories, EmptySessionSection,
    ::testing::Values(EmptySectionCase{"Empty", {}},
                      EmptySectionCase{"OnlyTodayInFirstRecord",
                                       {Session(1996, 5, 7, 8, 0, 1, 0, "Today", "but first")}},
                      EmptySectionCase{"NoSessionOfToday",
                                       {Session(1996, 5, 7, 8, 0, 1, 0, "Today", "but first"),
                                        Session(1996, 5, 8, 8, 0, 1, 0, "Tomorrow", ""),
                                        Session(1995, 5, 7, 8, 0, 1, 0, "A year ago", "")}}),
    [](const ::testing::TestParamInfo<EmptySectionCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace quelt::testing
