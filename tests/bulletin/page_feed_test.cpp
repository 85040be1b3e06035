// The page made from a bulletin while it is written: by the writing thread
// for a small bulletin, by a helper for a large one, and either way the page
// that the screen model's rows of all the bytes make; a failed write of the
// page is told at the end; a feed that is given up leaves no new file.

#include "bulletin/page_feed.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_faults.h"
#include "support/host_errors.h"
#include "support/records.h"

namespace quelt::bulletin {
namespace {

namespace fs = std::filesystem;
using quelt::testing::DirectoryListing;
using quelt::testing::ReadBytes;

const PageHeading kHeading{"Harbour Light BBS", Date{1996, 5, 7}};

std::string PageOf(std::string_view bulletin) {
    std::string markup;
    PageWriter writer(screen::kCodePage437, kHeading,
                      [&markup](std::string_view piece) { markup += piece; });
    screen::Screen screen(writer);
    screen.Feed(bulletin);
    for (int row = screen.page().ScreenTop(); row < screen.RowsUsed(); ++row) {
        writer.TakeRow(screen.Row(row));
    }
    writer.Finish();
    return markup;
}

// A bulletin of `lines` lines in a few colours, with a cursor move now and
// then, as a board's templates and sections make one.
std::string Bulletin(int lines) {
    std::string bytes = "\x1b[0;1;33m  Name                     Baud\x1b[0m\r\n";
    for (int i = 0; i < lines; ++i) {
        bytes += "  Caller " + std::to_string(i) + " <&>      28800  00:00 -> 00:05\r\n";
        if (i % 1000 == 0) {
            bytes += "\x1b[44m\xdb\x1b[10C\xdb\x1b[0m\r\n\x1b[A\x1b[5Cover\r\n";
        }
    }
    return bytes + "\x1b[0;1;30m  < credit >\r\n";
}

class Feeds : public ::testing::Test {
  protected:
    Feeds() {
        files_.environment = {"PATH=/bin"};
        fs::create_directory(www());
    }
    fs::path www() const { return board_.root() / "www"; }
    std::string PagePath() const { return (www() / "index.html").string(); }

    quelt::testing::TempBoard board_;
    files::HostFileSystem files_;
};

TEST_F(Feeds, GiveThePageOfEveryByteAloneOrWithAHelper) {
    for (const int lines : {50, 200000}) {
        SCOPED_TRACE(lines);
        const std::string bulletin = Bulletin(lines);
        files::BulletinFile page;
        ASSERT_EQ(page.Create(files_, PagePath()), 0);
        {
            PageFeed feed(screen::kCodePage437, kHeading, page);
            // In pieces of every size, as the bulletin's writes come.
            std::size_t at = 0;
            for (std::size_t piece = 1; at < bulletin.size(); piece = piece * 3 % 300007 + 1) {
                feed.Feed(std::string_view(bulletin).substr(at, piece));
                at += std::min(piece, bulletin.size() - at);
            }
            feed.End();
            const PageOutcome made = feed.Wait();
            EXPECT_EQ(made.code, 0);
            EXPECT_EQ(feed.Helped(), bulletin.size() > 1024u * 1024) << bulletin.size();
        }
        files::BulletinFile* placed[] = {&page};
        ASSERT_EQ(files::ReplaceBulletins(placed), 0);
        EXPECT_TRUE(ReadBytes(www() / "index.html") == PageOf(bulletin));
    }
}

// The disk fills while the page is written, by the run's thread or by the
// helper: the feed goes on taking the bulletin's bytes, tells the failure at
// the end, and the page's new file goes with it.
TEST_F(Feeds, TellAFailedWriteOfThePageAtTheEnd) {
    for (const int lines : {50, 200000}) {
        SCOPED_TRACE(lines);
        quelt::testing::FileFaults faults;
        faults.FailWritesAfter(lines == 50 ? 1000 : 4u * 1024 * 1024,
                               quelt::testing::DiskFullError());
        files_.calls = faults.calls();
        {
            files::BulletinFile page;
            ASSERT_EQ(page.Create(files_, PagePath()), 0);
            PageFeed feed(screen::kCodePage437, kHeading, page);
            feed.Feed(Bulletin(lines));
            const PageOutcome made = feed.Wait();
            EXPECT_EQ(made.code, 101);
            EXPECT_EQ(made.host_error, quelt::testing::DiskFullError());
            EXPECT_EQ(made.while_finishing, lines == 50) << "a small page is written as it ends";
        }
        EXPECT_TRUE(DirectoryListing(www()).empty());
        files_.calls = nullptr;
    }
}

// A run that ends while the helper makes the page: the feed stops it and
// the page's new file goes, however far it got.
TEST_F(Feeds, GivenUpLeaveNoNewFile) {
    const std::string bulletin = Bulletin(200000);
    for (const std::size_t fed : {bulletin.size() - 100000, bulletin.size()}) {
        {
            files::BulletinFile page;
            ASSERT_EQ(page.Create(files_, PagePath()), 0);
            PageFeed feed(screen::kCodePage437, kHeading, page);
            feed.Feed(std::string_view(bulletin).substr(0, fed));
            if (fed == bulletin.size()) {
                feed.End();
            }
            EXPECT_TRUE(feed.Helped());
        }
        EXPECT_TRUE(DirectoryListing(www()).empty()) << fed;
    }
}

}  // namespace
}  // namespace quelt::bulletin
