// Whole runs that make the bulletin's web page (QUELT_HTML): the page is the
// one that the screen model's rows of the bulletin make, from the ANSI
// flavour or else the plain one, in its place with the pair after a run that
// completes, and the previous page with the previous pair after any run that
// does not, with no stray file beside either.

#include "bulletin/web_page.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "screen/screen.h"
#include "support/file_faults.h"
#include "support/host_errors.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::DirectoryListing;
using quelt::testing::ReadBytes;
using quelt::testing::TempBoard;
using quelt::testing::WriteBytes;

const std::string kPreviousAnsi = "previous ANSI bulletin\r\n";
const std::string kPreviousAscii = "previous plain bulletin\r\n";
const std::string kPreviousPage = "<!DOCTYPE html><title>previous page</title>\n";
const std::string kBoardName = "Harbour Light BBS";

// The page that the screen model's rows of `bulletin` make.
std::string PageOf(const std::string& bulletin) {
    std::string markup;
    bulletin::PageWriter writer(screen::kCodePage437,
                                bulletin::PageHeading{kBoardName, quelt::testing::kTestToday},
                                [&markup](std::string_view piece) { markup += piece; });
    screen::Screen screen(writer);
    screen.Feed(bulletin);
    for (int row = screen.page().ScreenTop(); row < screen.RowsUsed(); ++row) {
        writer.TakeRow(screen.Row(row));
    }
    writer.Finish();
    return markup;
}

// Names the page's file in the run's environment (QUELT_HTML), in place of
// any named before.
void SetPage(Invocation& invocation, const std::string& path_text) {
    auto& environment = invocation.files.environment;
    std::erase_if(environment,
                  [](const std::string& entry) { return entry.starts_with("QUELT_HTML="); });
    environment.push_back("QUELT_HTML=" + path_text);
}

class PageRuns : public quelt::testing::WholeRunTest {
  protected:
    PageRuns() {
        board_.WriteAllTemplates();
        quelt::testing::ConfigFields config;
        config.CreditName = kBoardName;
        board_.WriteConfig(config);
        quelt::testing::CallerFields caller;
        caller.RealName = "</pre><script>alert(1)</script>";
        caller.Handle = "&amp;";
        board_.WriteCallers({caller});
        const quelt::testing::SessionFields today = quelt::testing::SessionOfToday();
        board_.WriteSessions("INBOUND.HIS", {{}, today});
        board_.WriteSessions("OUTBOUND.HIS", {{}, today});
        WriteBytes(board_.bulletins() / "QUELT.ANS", kPreviousAnsi);
        WriteBytes(board_.bulletins() / "QUELT.ASC", kPreviousAscii);
        fs::create_directory(www());
        WriteBytes(www() / "index.html", kPreviousPage);
        invocation_.arguments = {"/Q"};
        SetPage((www() / "index.html").string());
    }
    fs::path www() const { return board_.root() / "www"; }
    void SetPage(const std::string& path_text) { run::SetPage(invocation_, path_text); }
    void ExpectPreviousFiles() {
        EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
        EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ASC"), kPreviousAscii);
        EXPECT_EQ(DirectoryListing(board_.bulletins()),
                  (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
        EXPECT_EQ(ReadBytes(www() / "index.html"), kPreviousPage);
        EXPECT_EQ(DirectoryListing(www()), std::vector<std::string>{"index.html"});
    }
};

TEST_F(PageRuns, ACompletedRunPutsTheAnsiBulletinsPageInPlaceWithThePair) {
    ASSERT_EQ(Run(), 0) << stdout_.Text();
    EXPECT_EQ(stderr_.Text(), "");
    const auto ansi = ReadBytes(board_.bulletins() / "QUELT.ANS");
    ASSERT_TRUE(ansi.has_value());
    EXPECT_NE(*ansi, kPreviousAnsi);
    EXPECT_EQ(ReadBytes(www() / "index.html"), PageOf(*ansi));
    EXPECT_EQ(DirectoryListing(www()), std::vector<std::string>{"index.html"});
    const std::string page = ReadBytes(www() / "index.html").value_or("");
    EXPECT_NE(page.find("&lt;/pre>&lt;script>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(PageRuns, WithoutAnAnsiFlavourThePageShowsThePlainBulletin) {
    for (const char* name : {"LASTCALL.ANS", "INBOUND.ANS", "OUTBOUND.ANS"}) {
        fs::remove(board_.board() / name);
    }
    fs::remove(www() / "index.html");
    ASSERT_EQ(Run(), 0) << stdout_.Text();
    EXPECT_EQ(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
    const auto ascii = ReadBytes(board_.bulletins() / "QUELT.ASC");
    ASSERT_TRUE(ascii.has_value());
    EXPECT_EQ(ReadBytes(www() / "index.html"), PageOf(*ascii));
}

// The board's code page gives the page's letters: a caller's name of CP866
// bytes shows in Cyrillic on a board of 866, and the same bytes as code page
// 437's letters on a board of 437.
TEST_F(PageRuns, ShowsTheLettersOfTheBoardsCodePage) {
    quelt::testing::CallerFields caller;
    caller.RealName = "\x8f\xe0\xa8\xa2\xa5\xe2";  // "Привет" in CP866
    board_.WriteCallers({caller});
    invocation_.files.environment.push_back("QUELT_CODEPAGE=866");
    ASSERT_EQ(Run(), 0) << stdout_.Text() << stderr_.Text();
    const std::string page = ReadBytes(www() / "index.html").value_or("");
    EXPECT_NE(page.find("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), std::string::npos)
        << "Привет in UTF-8";
    EXPECT_EQ(page.find("\xc3\x85\xce\xb1"), std::string::npos) << "not code page 437's Åα";
}

// The page's path text is a path text as every other: a drive letter, either
// separator, and an existing page of another case replaced under its name.
TEST_F(PageRuns, ThePagesPathFollowsTheUsualRules) {
#ifdef _WIN32
    SetPage(www().string() + "\\INDEX.HTML");
#else
    invocation_.files.environment.push_back("QUELT_DRIVE_W=" + www().string());
    SetPage("w:/Index.Html");
#endif
    ASSERT_EQ(Run(), 0) << stdout_.Text();
    EXPECT_EQ(DirectoryListing(www()), std::vector<std::string>{"index.html"});
    EXPECT_NE(ReadBytes(www() / "index.html"), kPreviousPage);
}

TEST_F(PageRuns, AnUnsetOrEmptySettingMakesNoPage) {
    SetPage("");
    ASSERT_EQ(Run(), 0) << stdout_.Text();
    EXPECT_EQ(ReadBytes(www() / "index.html"), kPreviousPage);
    EXPECT_NE(ReadBytes(board_.bulletins() / "QUELT.ANS"), kPreviousAnsi);
}

struct FailedRun {
    const char* name;
    std::function<void(const TempBoard&, Invocation&)> arrange;
    int exit_code;
    std::string failure_line;
    std::string log_file;   // under the board's folder
    std::string log_words;  // "{file}": the file as the line names it
};

void PrintTo(const FailedRun& c, std::ostream* os) {
    *os << c.name;
}

class FailedPageRuns : public PageRuns, public ::testing::WithParamInterface<FailedRun> {};

TEST_P(FailedPageRuns, KeepThePreviousPageWithThePreviousPair) {
    const FailedRun& c = GetParam();
    c.arrange(board_, invocation_);
    EXPECT_EQ(Run(), c.exit_code);
    EXPECT_EQ(stdout_.Text(), c.failure_line);
    const fs::path file = (board_.root() / fs::path(c.log_file)).make_preferred();
    std::string words = c.log_words;
    if (const std::size_t at = words.find("{file}"); at != std::string::npos) {
        words.replace(at, 6, file.string());
    }
    EXPECT_EQ(stderr_.Text(), "quelt: " + file.string() + ": " + words + "\n");
    ExpectPreviousFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedPageRuns,
    ::testing::Values(
        FailedRun{"PageDirectoryMissing",
                  [](const TempBoard& board, Invocation& run) {
                      SetPage(run, (board.root() / "gone" / "index.html").string());
                  },
                  3, "Runtime error 003 at 2000:0012.\r\n", "gone", "No such directory"},
        FailedRun{"PageNamesABulletin",
                  [](const TempBoard& board, Invocation& run) {
                      SetPage(run, (board.bulletins() / "QUELT.ANS").string());
                  },
                  5, "Runtime error 005 at 2000:0012.\r\n", "bulletins/QUELT.ANS",
                  "QUELT_HTML names a bulletin: the web page needs a file of its own"},
        FailedRun{"PageNamesADirectory",
                  [](const TempBoard& board, Invocation& run) {
                      SetPage(run, (board.root() / "www").string());
                  },
                  5, "Runtime error 005 at 2000:0012.\r\n", "www",
                  "A directory, not a regular file"},
        FailedRun{"ReadOnlyPage",
                  [](const TempBoard& board, Invocation&) {
                      fs::permissions(board.root() / "www" / "index.html", fs::perms::owner_read);
                  },
                  5, "Runtime error 005 at 2000:0012.\r\n", "www/index.html",
                  quelt::testing::ReadOnlyBulletinWords("{file}")},
        FailedRun{"ReadOnlyBulletinAfterThePageWasMade",
                  [](const TempBoard& board, Invocation&) {
                      fs::permissions(board.bulletins() / "QUELT.ASC", fs::perms::owner_read);
                  },
                  5, "Runtime error 005 at 2000:0011.\r\n", "bulletins/QUELT.ASC",
                  quelt::testing::ReadOnlyBulletinWords("{file}")},
        FailedRun{"DiskFullForEveryFile",
                  [](const TempBoard&, Invocation& run) {
                      // Lives through the run that the case arranges.
                      static quelt::testing::FileFaults faults;
                      faults.Reset();
                      faults.FailWritesAfter(100, quelt::testing::DiskFullError());
                      run.files.calls = faults.calls();
                  },
                  101, "Runtime error 101 at 2000:0050.\r\n", "bulletins/QUELT.ANS",
                  files::HostErrorWords(quelt::testing::DiskFullError())},
        // Only the page is too large for the room left: the bulletins are
        // finished, and the page fails as it is finished, where the little
        // markup of a small board is written.
        FailedRun{"DiskFullForThePageAlone",
                  [](const TempBoard&, Invocation& run) {
                      static quelt::testing::FileFaults faults;
                      faults.Reset();
                      faults.FailWritesAfter(1200, quelt::testing::DiskFullError());
                      run.files.calls = faults.calls();
                  },
                  101, "Runtime error 101 at 2000:0054.\r\n", "www/index.html",
                  files::HostErrorWords(quelt::testing::DiskFullError())}),
    [](const ::testing::TestParamInfo<FailedRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelt::run
