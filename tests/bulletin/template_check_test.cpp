// The check of the templates' lines against a caller's 80-column screen: which
// line it names and what it says callers see, for each way a line can reach
// column 80; and in whole runs, that each template is named once on standard
// error, with the template still copied byte for byte and the exit code 0.

#include "bulletin/template_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_bytes.h"
#include "support/records.h"
#include "support/whole_run.h"

namespace quelt::testing {
namespace {

using bulletin::TemplateCheck;
using bulletin::TemplateFit;

struct FitCase {
    const char* name;
    std::string bytes;
    int lines_wrapped;
    int first_line;
    bool first_fills_80;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class TemplateLines : public ::testing::TestWithParam<FitCase> {};

TEST_P(TemplateLines, AreNotedWhereTheyReachColumn80) {
    const FitCase& c = GetParam();
    // Fed in pieces of every size, as the copy hands its blocks over.
    for (std::size_t piece = 1; piece <= c.bytes.size(); piece += piece < 8 ? 1 : 37) {
        TemplateCheck check;
        for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
            check.Feed(std::string_view(c.bytes).substr(at, piece));
        }
        const TemplateFit fit = check.Finish();
        EXPECT_EQ(fit.lines_wrapped, c.lines_wrapped) << "pieces of " << piece;
        EXPECT_EQ(fit.first_line, c.first_line) << "pieces of " << piece;
        EXPECT_EQ(fit.first_fills_80, c.first_fills_80) << "pieces of " << piece;
    }
}

const std::string k79(79, '\xdc');
const std::string k80(80, '\xdc');

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateLines,
    ::testing::Values(
        FitCase{"Of79Columns", "title\r\n" + k79 + "\r\n" + k79 + "\r\n", 0, 0, false},
        // Colour codes take no column.
        FitCase{"Of79ColumnsInColours",
                "\x1b[0;1;33m" + k79.substr(40) + "\x1b[44m" + k79.substr(39) + "\x1b[0m\r\n", 0, 0,
                false},
        FitCase{"Of80Columns", "title\r\n" + k80 + "\r\n", 1, 2, true},
        FitCase{"Of80ColumnsThenAColourCode", k80 + "\x1b[0m\r\n", 1, 1, true},
        // A bare LF keeps the column, as the driver does: the line after "a"
        // begins in column 2 and runs past column 80.
        FitCase{"AfterABareLineFeed", "a\n" + k80 + "\n", 1, 2, false},
        FitCase{"ACursorMoveToColumn80", "\x1b[79Cx\r\n", 1, 1, true},
        FitCase{"Of85Columns", "title\r\n" + k80 + "wider\r\n", 1, 2, false},
        FitCase{"Of160Columns", k80 + k80 + "\r\n", 1, 1, false},
        FitCase{"SeveralLines", k79 + "\r\n" + k80 + "x\r\n" + k80 + "\r\n" + k80 + "\r\n", 3, 2,
                false},
        // A last line of 80 columns without a line end: the next line of the
        // bulletin begins on the row below it, as it would anyway.
        FitCase{"LastLineOf80WithoutLineEnd", "title\r\n" + k80, 0, 0, false},
        FitCase{"LastLineWiderWithoutLineEnd", "title\r\n" + k80 + "x", 1, 2, false},
        // Drawn lower down, with the cursor placed, or over a cleared screen.
        FitCase{"AtTheBottomOfAClearedScreen", "\x1b[2J\x1b[25;1H" + k80 + "\r\n", 1, 1, true},
        FitCase{"BackToTheStartOfItsRow", std::string(60, '-') + "\r" + k79 + "\r\n", 0, 0, false},
        FitCase{"Empty", "", 0, 0, false}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(TemplateWarning, SaysTheLineAndWhatCallersSee) {
    EXPECT_EQ(bulletin::TemplateWarning(TemplateFit{}), "");
    EXPECT_EQ(bulletin::TemplateWarning(TemplateFit{1, 5, true}),
              "line 5 fills all 80 columns: callers' terminals move to the next row as soon as "
              "they write column 80, so they show an empty row after it; keep the template's "
              "lines to 79 columns");
    EXPECT_EQ(bulletin::TemplateWarning(TemplateFit{3, 2, false}),
              "line 2 runs past column 80: callers' terminals wrap it onto the next row (2 more "
              "of its lines wrap too); keep the template's lines to 79 columns");
    EXPECT_NE(
        bulletin::TemplateWarning(TemplateFit{2, 2, false}).find("(1 more of its lines wraps too)"),
        std::string::npos);
}

// The lines on standard error that name a template.
std::vector<std::string> LinesNaming(const std::string& standard_error, const std::string& name) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < standard_error.size()) {
        const std::size_t end = standard_error.find('\n', at);
        const std::string line = standard_error.substr(at, end - at);
        if (line.starts_with("quelt: " + name + ": ")) {
            lines.push_back(line);
        }
        at = end == std::string::npos ? standard_error.size() : end + 1;
    }
    return lines;
}

TEST(TemplateWarnings, NameEachTemplateOnceAndChangeNothingElse) {
    TempBoard board;
    board.WriteAllTemplates();
    const std::string header = "<LASTCALL.ANS>\r\n" + k80 + "\r\n";
    const std::string separator = std::string(81, '=') + "\r\n";
    const std::string plain_header = "<INBOUND.ASC>\r\n" + k79 + "\r\n" + k80 + "\r\n";
    board.WriteTemplate("LASTCALL.ANS", header);
    board.WriteTemplate("ENTER.ANS", separator);
    board.WriteTemplate("INBOUND.ASC", plain_header);
    board.WriteConfig();
    board.WriteCallers({});
    board.WriteSessions("INBOUND.HIS", {SessionOfToday()});
    board.WriteSessions("OUTBOUND.HIS", {SessionOfToday()});

    const BoardRun run = RunOnBoard(board);
    EXPECT_EQ(run.exit_code, 0) << run.standard_output;
    EXPECT_EQ(run.standard_output, "");
    const std::vector<std::string> lastcall = LinesNaming(run.standard_error, "LASTCALL.ANS");
    ASSERT_EQ(lastcall.size(), 1u) << run.standard_error;
    EXPECT_EQ(lastcall[0],
              "quelt: LASTCALL.ANS: line 2 fills all 80 columns: callers' terminals move to the "
              "next row as soon as they write column 80, so they show an empty row after it; "
              "keep the template's lines to 79 columns");
    // The separator is copied four times, and named once.
    const std::vector<std::string> enter = LinesNaming(run.standard_error, "ENTER.ANS");
    ASSERT_EQ(enter.size(), 1u) << run.standard_error;
    EXPECT_NE(enter[0].find("line 1 runs past column 80"), std::string::npos) << enter[0];
    const std::vector<std::string> inbound = LinesNaming(run.standard_error, "INBOUND.ASC");
    ASSERT_EQ(inbound.size(), 1u) << run.standard_error;
    EXPECT_NE(inbound[0].find("line 3 fills all 80 columns"), std::string::npos) << inbound[0];
    // No other template is named, and nothing else is said.
    const std::size_t lines = static_cast<std::size_t>(
        std::count(run.standard_error.begin(), run.standard_error.end(), '\n'));
    EXPECT_EQ(lines, 3u) << run.standard_error;

    // The templates are copied byte for byte all the same.
    ASSERT_TRUE(run.ansi && run.ascii);
    EXPECT_TRUE(run.ansi->starts_with(header)) << Visible(*run.ansi);
    EXPECT_TRUE(run.ansi->ends_with(separator));
    EXPECT_NE(run.ascii->find(plain_header), std::string::npos);
}

}  // namespace
}  // namespace quelt::testing
