// Whole bulletins of quiet runs for each block rule, the credit line, the
// template checks at start-up and the runs that end on the way.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "expected_bytes.h"
#include "files/files.h"
#include "support/host_files.h"

namespace quelt::testing {
namespace {

void WriteData(const TempBoard& board, bool callers, bool histories) {
    if (callers) {
        board.WriteCallers(
            {{"Alice Example", "Wonderland", "Hometown", 300, 42, "10:00", "10:15", 0}});
    }
    if (histories) {
        SessionFields first;
        first.Year = 1996;
        first.Month = 5;
        first.Day = 7;
        first.Zone = 1;
        first.Net = 1;
        first.Node = 1;
        first.FirstText = "First";
        first.SecondText = "Skipped";
        SessionFields inbound{1996, 5, 7, 9, 30, 2, 280, 1, 0, "Inbound BBS", "Inbound system"};
        SessionFields outbound{1996, 5, 7, 10, 45, 2, 280, 7, 0, "Outbound BBS", "Outbound system"};
        board.WriteSessions("INBOUND.HIS", {first, inbound});
        board.WriteSessions("OUTBOUND.HIS", {first, outbound});
    }
}

const std::vector<std::string_view> kAnsiTemplates = {"LASTCALL.ANS", "INBOUND.ANS", "OUTBOUND.ANS",
                                                      "ENTER.ANS"};
const std::vector<std::string_view> kAsciiTemplates = {"LASTCALL.ASC", "INBOUND.ASC",
                                                       "OUTBOUND.ASC", "ENTER.ASC"};

constexpr char kOldBulletin[] = "the bulletin of an earlier run\r\n";

struct BlockCase {
    const char* name;
    std::vector<std::string_view> templates;
    // Templates with content of their own, written after the others.
    std::vector<std::pair<std::string_view, std::string>> special_templates;
    bool callers_log;
    bool histories;
    const char* expected_ansi;   // nullptr: QUELT.ANS keeps its earlier content
    const char* expected_ascii;  // nullptr: QUELT.ASC keeps its earlier content
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockRules : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockRules, GiveTheExpectedBulletins) {
    const BlockCase& c = GetParam();
    TempBoard board;
    board.WriteTemplates(c.templates);
    for (const auto& [name, bytes] : c.special_templates) {
        board.WriteTemplate(name, bytes);
    }
    ConfigFields config;
    config.CreditName = "Test Board";
    board.WriteConfig(config);
    WriteData(board, c.callers_log, c.histories);
    WriteBytes(board.bulletins() / "QUELT.ANS", kOldBulletin);
    WriteBytes(board.bulletins() / "QUELT.ASC", kOldBulletin);

    const BoardRun run = RunOnBoard(board);
    ASSERT_EQ(run.exit_code, 0) << run.standard_output;
    ASSERT_TRUE(run.ansi && run.ascii);
    EXPECT_EQ(Visible(*run.ansi),
              Visible(c.expected_ansi != nullptr ? Expected(c.expected_ansi) : kOldBulletin));
    EXPECT_EQ(Visible(*run.ascii),
              Visible(c.expected_ascii != nullptr ? Expected(c.expected_ascii) : kOldBulletin));
}

std::vector<std::string_view> AllTemplates() {
    std::vector<std::string_view> all = kAnsiTemplates;
    all.insert(all.end(), kAsciiTemplates.begin(), kAsciiTemplates.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Bulletins, BlockRules,
    ::testing::Values(
        BlockCase{"Full", AllTemplates(), {}, true, true, "full.ans", "full.asc"},
        BlockCase{"CallersLogAbsent",
                  AllTemplates(),
                  {},
                  false,
                  true,
                  "log_absent.ans",
                  "log_absent.asc"},
        BlockCase{"CallersLogAbsentWithoutItsHeader",
                  {"INBOUND.ANS", "ENTER.ANS"},
                  {},
                  false,
                  true,
                  "log_absent_no_header.ans",
                  nullptr},
        BlockCase{"CallersHeaderAbsent",
                  {"INBOUND.ANS", "OUTBOUND.ANS", "ENTER.ANS"},
                  {},
                  true,
                  true,
                  "header_absent.ans",
                  nullptr},
        BlockCase{"HistoriesAbsent",
                  AllTemplates(),
                  {},
                  true,
                  false,
                  "histories_absent.ans",
                  "histories_absent.asc"},
        // ENTER.ANS may be missing when no ANSI header template exists.
        BlockCase{"OnlyPlainTemplates", kAsciiTemplates, {}, true, true, nullptr, "full.asc"},
        BlockCase{"OnlyOutboundHeader",
                  {"OUTBOUND.ANS", "ENTER.ANS"},
                  {},
                  true,
                  true,
                  "only_outbound.ans",
                  nullptr},
        // Escape sequences and bytes above 127 pass; nothing from byte 26 on.
        BlockCase{"TemplatesCutAtByte26",
                  {"INBOUND.ANS", "OUTBOUND.ANS"},
                  {{"LASTCALL.ANS", "\x1b[1;33m\xb0\xdb\xfe<LASTCALL.ANS>\r\n\x1a<after>\r\n"},
                   {"ENTER.ANS", "<ENTER\x1a.ANS>\r\n"}},
                  true,
                  true,
                  "ctrl_z.ans",
                  nullptr},
        // The first caller line continues the header's last line; an empty
        // header contributes nothing.
        BlockCase{"TemplateWithoutFinalLineEnd",
                  {"OUTBOUND.ANS", "ENTER.ANS"},
                  {{"LASTCALL.ANS", "<LASTCALL.ANS>"}, {"INBOUND.ANS", ""}},
                  true,
                  true,
                  "no_final_crlf.ans",
                  nullptr}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(BlockRules, LongTemplateIsCopiedWhole) {
    // Larger than any one read, and with every byte value but 26.
    std::string header;
    for (int i = 0; i < 70000; ++i) {
        const char c = static_cast<char>(i % 256);
        header += c == 26 ? '\0' : c;
    }
    TempBoard board;
    board.WriteTemplates({"ENTER.ASC"});
    board.WriteTemplate("OUTBOUND.ASC", header);
    board.WriteConfig();
    WriteData(board, false, false);
    const BoardRun run = RunOnBoard(board);
    ASSERT_EQ(run.exit_code, 0) << run.standard_output;
    ASSERT_TRUE(run.ascii);
    // The callers log is absent, so the bulletin opens with a separator block
    // and the outbound block is left out: the header must not appear at all.
    EXPECT_EQ(run.ascii->find(header.substr(0, 300)), std::string::npos);
    WriteData(board, false, true);
    const BoardRun with_history = RunOnBoard(board);
    ASSERT_TRUE(with_history.ascii);
    EXPECT_NE(with_history.ascii->find(header), std::string::npos);
}

// The credit line ends by column 79, as every line that the program builds:
// the text keeps the columns that centring on 80 columns gives it, a name too
// long for the first form gets the short one, and one too long for that is cut.
struct CreditCase {
    const char* name;
    std::string credit_name;
    std::string text;
    std::size_t blanks_before;
    std::size_t blanks_after;
};

void PrintTo(const CreditCase& c, std::ostream* os) {
    *os << c.name;
}

class CreditLine : public ::testing::TestWithParam<CreditCase> {};

TEST_P(CreditLine, EndsByColumn79InBothFlavours) {
    const CreditCase& c = GetParam();
    TempBoard board;
    board.WriteAllTemplates();
    ConfigFields config;
    config.CreditName = c.credit_name;
    board.WriteConfig(config);
    const BoardRun run = RunOnBoard(board);
    ASSERT_EQ(run.exit_code, 0) << run.standard_output;
    ASSERT_TRUE(run.ansi && run.ascii);

    const std::string line =
        std::string(c.blanks_before, ' ') + c.text + std::string(c.blanks_after, ' ') + "\r\n";
    EXPECT_LE(line.size(), 79u + 2u);
    EXPECT_TRUE(run.ascii->ends_with("\r\n" + line + TemplateBytes("ENTER.ASC")))
        << Visible(*run.ascii);
    EXPECT_TRUE(run.ansi->ends_with("\r\n\x1b[0;1;30m" + line + TemplateBytes("ENTER.ANS")))
        << Visible(*run.ansi);
}

const std::string kFull = "< This bulletin was generated by QuElT v1.00 for ";
const std::string kShort = "< Generated by QuElT v1.00 for ";

INSTANTIATE_TEST_SUITE_P(
    CreditNames, CreditLine,
    ::testing::Values(
        // Lines that fit as centring on 80 columns gives them stay as they were.
        CreditCase{"TenCharacters", "Test Board", kFull + "Test Board >", 9, 9},
        CreditCase{"Empty", "", kFull + " >", 14, 14},
        CreditCase{"TwentyEightCharacters", std::string(28, 'N'),
                   kFull + std::string(28, 'N') + " >", 0, 0},
        // A text of even length: one blank fewer after it.
        CreditCase{"SeventeenCharacters", "Harbour Light BBS", kFull + "Harbour Light BBS >", 6, 5},
        // Blanks of the name at the ends of the text are not trimmed away: the
        // text is framed by "<" and ">".
        CreditCase{"BlanksInsideTheFrame", "  Two  ", kFull + "  Two   >", 11, 10},
        // The short form holds a name of up to 46 characters whole.
        CreditCase{"TwentyNineCharacters", std::string(29, 'N'),
                   kShort + std::string(29, 'N') + " >", 9, 8},
        CreditCase{"FortySixCharacters", std::string(46, 'N'), kShort + std::string(46, 'N') + " >",
                   0, 0},
        // A longer one keeps its first 43 characters, without blanks at their end.
        CreditCase{"FortySevenCharacters", std::string(47, 'N'),
                   kShort + std::string(43, 'N') + "... >", 0, 0},
        CreditCase{"CutAfterABlank", std::string(40, 'N') + "   " + std::string(10, 'M'),
                   kShort + std::string(40, 'N') + "... >", 2, 1},
        // The whole count byte's worth: the name runs on over the fields after it.
        CreditCase{"TwoHundredFiftyFive", std::string(255, 'N'),
                   kShort + std::string(43, 'N') + "... >", 0, 0}),
    [](const ::testing::TestParamInfo<CreditCase>& info) { return std::string(info.param.name); });

struct StartUpCase {
    const char* name;
    std::vector<std::string_view> templates;
    const char* message;  // row 14 from column 1, without the trailing blanks
};

void PrintTo(const StartUpCase& c, std::ostream* os) {
    *os << c.name;
}

class TemplateChecks : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(TemplateChecks, EndTheRunWithTheirMessage) {
    const StartUpCase& c = GetParam();
    TempBoard board;
    board.WriteTemplates(c.templates);
    std::filesystem::create_directory(board.board() / "LASTCALL.ANS");  // a folder is no template
    board.WriteConfig();
    WriteData(board, true, true);
    WriteBytes(board.bulletins() / "QUELT.ASC", kOldBulletin);

    RunSettings settings;
    settings.environment = std::vector<std::string>{};  // nothing after the checks is reached
    const BoardRun run = RunOnBoard(board, settings);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_TRUE(run.monitor.end_frame);
    std::string row = RowText(*run.monitor.end_frame, 1, 14, 80);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.message);
    EXPECT_FALSE(run.ansi);
    EXPECT_EQ(run.ascii, kOldBulletin);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, TemplateChecks,
    ::testing::Values(StartUpCase{"NoHeaderTemplate",
                                  {"ENTER.ANS", "ENTER.ASC"},
                                  "                         No custom ANS/ASC files found"},
                      StartUpCase{"AnsiSeparatorMissing",
                                  {"OUTBOUND.ANS", "ENTER.ASC"},
                                  "                         File not found - ENTER.ANS"},
                      StartUpCase{"PlainSeparatorMissing",
                                  {"INBOUND.ASC", "OUTBOUND.ANS", "ENTER.ANS"},
                                  "                         File not found - ENTER.ASC"},
                      StartUpCase{"BothSeparatorsMissingReportsAnsiFirst",
                                  {"LASTCALL.ASC", "INBOUND.ANS"},
                                  "                         File not found - ENTER.ANS"}),
    [](const ::testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

// True when reading a file with an old access time records the read.
bool ReadsAreRecorded(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "access-probe";
    WriteBytes(probe, "probe");
    AgeAccessTime(probe);
    const std::int64_t before = AccessTime(probe);
    static_cast<void>(ReadBytes(probe));
    const bool recorded = AccessTime(probe) != before;
    std::filesystem::remove(probe);
    return recorded;
}

// True when finding whether a file exists records an access to it, as wine's
// file type query does: an access time then cannot tell an open from a look.
bool LookingIsRecorded(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "look-probe";
    WriteBytes(probe, "probe");
    AgeAccessTime(probe);
    const std::int64_t before = AccessTime(probe);
    bool exists = false;
    EXPECT_EQ(files::FileExists(files::HostFileSystem{}, probe.string(), exists), 0);
    EXPECT_TRUE(exists);
    const bool recorded = AccessTime(probe) != before;
    std::filesystem::remove(probe);
    return recorded;
}

struct UnlistedCase {
    const char* name;
    std::vector<std::string_view> templates;  // none of them the section's header
    std::string_view data_file;               // in ra/ or fd/
};

void PrintTo(const UnlistedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnlistedSections : public ::testing::TestWithParam<UnlistedCase> {};

// A data file whose section no bulletin lists is never opened: the run does not
// depend on being able to read it.
TEST_P(UnlistedSections, LeaveTheirDataFileUnopened) {
    const UnlistedCase& c = GetParam();
    TempBoard board;
    board.WriteTemplates(c.templates);
    board.WriteConfig();
    WriteData(board, true, true);
    const std::filesystem::path data =
        (c.data_file == "LASTCALL.BBS" ? board.ra() : board.fd()) / c.data_file;
    const bool reads_recorded = ReadsAreRecorded(data.parent_path());
    if (!NoPermissionsKeepReadersOut() && !reads_recorded) {
        GTEST_SKIP() << "permissions keep no reader out here (root, or Windows) on a file "
                        "system that records no access times: a read of the data file cannot "
                        "be seen";
    }
    if (reads_recorded && LookingIsRecorded(data.parent_path())) {
        GTEST_SKIP() << "looking whether a file exists records an access to it here (wine): "
                        "an open of the data file cannot be told from the look";
    }
    std::filesystem::permissions(data, std::filesystem::perms::none);
    AgeAccessTime(data);
    const std::int64_t accessed = AccessTime(data);

    const BoardRun run = RunOnBoard(board);
    EXPECT_EQ(run.exit_code, 0) << run.standard_output;
    EXPECT_EQ(run.standard_output, "");
    if (reads_recorded) {
        EXPECT_EQ(AccessTime(data), accessed) << c.data_file << " was read";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DataFiles, UnlistedSections,
    ::testing::Values(UnlistedCase{"CallersLog",
                                   {"INBOUND.ANS", "OUTBOUND.ASC", "ENTER.ANS", "ENTER.ASC"},
                                   "LASTCALL.BBS"},
                      UnlistedCase{"InboundHistory",
                                   {"LASTCALL.ANS", "OUTBOUND.ASC", "ENTER.ANS", "ENTER.ASC"},
                                   "INBOUND.HIS"},
                      UnlistedCase{"OutboundHistory",
                                   {"LASTCALL.ASC", "INBOUND.ANS", "ENTER.ANS", "ENTER.ASC"},
                                   "OUTBOUND.HIS"}),
    [](const ::testing::TestParamInfo<UnlistedCase>& info) {
        return std::string(info.param.name);
    });

TEST(EndedRuns, UnreadableCallersLogFailsAtItsOpen) {
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    WriteData(board, true, true);
    OpenToEveryone(board.root());
    std::filesystem::permissions(board.ra() / "LASTCALL.BBS", std::filesystem::perms::none);
    const std::optional<std::string> outcome = AsOrdinaryUser([&board] {
        const BoardRun run = RunOnBoard(board);
        return std::to_string(run.exit_code) + " " + run.standard_output;
    });
    if (!outcome) {
        GTEST_SKIP() << "a file without read permission can still be read here (Windows, where "
                        "it is only read-only)";
    }
    EXPECT_EQ(*outcome, "5 Runtime error 005 at 2300:0010.\r\n");
}

}  // namespace
}  // namespace quelt::testing
