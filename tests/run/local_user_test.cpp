// Whole runs against a local user with a shell on the BBS machine: what such a
// user can put in the board's folders, and what a run of the sysop's does
// about it. Each case ends the run at once, says why on standard error and
// leaves the previous bulletins byte for byte, or is no hindrance at all.
// Where the tests run as root, the other user is an ordinary user of its own
// (4242) in a child process; what only root can arrange is skipped elsewhere,
// with the reason.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run/program.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::BoardRun;
using quelt::testing::DirectoryListing;
using quelt::testing::ReadBytes;
using quelt::testing::RunSettings;
using quelt::testing::TempBoard;
using quelt::testing::WriteBytes;

const std::string kPreviousAnsi = "previous ANSI bulletin\r\n";
const std::string kPreviousAscii = "previous plain bulletin\r\n";

// A board with every template and data file, today's sessions in both
// histories, and the previous pair of bulletins.
void ArrangeBoard(const TempBoard& board) {
    board.WriteAllTemplates();
    board.WriteConfig();
    quelt::testing::CallerFields caller;
    caller.RealName = "Ann Caller";
    board.WriteCallers({caller});
    const quelt::testing::SessionFields today = quelt::testing::SessionOfToday();
    board.WriteSessions("INBOUND.HIS", {{}, today});
    board.WriteSessions("OUTBOUND.HIS", {{}, today});
    WriteBytes(board.bulletins() / "QUELT.ANS", kPreviousAnsi);
    WriteBytes(board.bulletins() / "QUELT.ASC", kPreviousAscii);
}

void ExpectPreviousPair(const TempBoard& board) {
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ANS"), kPreviousAnsi);
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ASC"), kPreviousAscii);
    EXPECT_EQ(DirectoryListing(board.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}))
        << "no stray file beside the bulletins";
}

// ---------------------------------------------------------------------------
// A FIFO, a socket or a device in place of a data file or a template

enum class NotAFile { kFifo, kSocket, kDevice };

struct NotAFileCase {
    const char* name;
    // The file, under the board's folder; binkd's log is read in place of the
    // histories.
    const char* file;
    NotAFile what;
    const char* words;
};

void PrintTo(const NotAFileCase& c, std::ostream* os) {
    *os << c.name;
}

void MakeInPlace(const fs::path& path, NotAFile what) {
    fs::remove(path);
    switch (what) {
        case NotAFile::kFifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
            break;
        case NotAFile::kSocket: {
            const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(listening, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0)
                << path;
            close(listening);
            break;
        }
        case NotAFile::kDevice:
            fs::create_symlink("/dev/zero", path);
            break;
    }
}

class DataFilesThatAreNoFiles : public ::testing::TestWithParam<NotAFileCase> {};

// Refused at once with code 5, whichever file it is and whenever the run
// comes to it, with a line that says what it is; a FIFO is never read as a
// missing file, nor waited on.
TEST_P(DataFilesThatAreNoFiles, EndTheRunAtOnceSayingWhatTheyAre) {
    const NotAFileCase& c = GetParam();
    TempBoard board;
    ArrangeBoard(board);
    RunSettings settings;
    settings.environment = board.Environment();
    const fs::path log = board.root() / "log" / "binkd";
    if (std::string(c.file).starts_with("log/")) {
        fs::create_directories(log.parent_path());
        WriteBytes(log, "+ 07 May 10:00:00 [5] call to 2:280/1@fidonet\n");
        settings.environment->push_back("QUELT_BINKD_LOG=" + log.string());
    }
    const fs::path file = board.root() / c.file;
    MakeInPlace(file, c.what);

    const BoardRun run = quelt::testing::RunOnBoard(board, settings);

    EXPECT_EQ(run.exit_code, 5);
    EXPECT_TRUE(run.standard_output.starts_with("Runtime error 005 at ")) << run.standard_output;
    // Templates are named as the run opens them, in the current directory.
    const std::string shown =
        std::string(c.file).starts_with("board/") ? file.filename().string() : file.string();
    // binkd's log and its rotated part are named for which log they are.
    std::string words = c.words;
    if (std::string(c.file) == "log/binkd") {
        words += " (the log that QUELT_BINKD_LOG names)";
    } else if (std::string(c.file) == "log/binkd.1") {
        words += " (binkd's rotated log, read before " + log.string() +
                 ", the log that QUELT_BINKD_LOG names)";
    }
    EXPECT_EQ(run.standard_error, "quelt: " + shown + ": " + words + "\n");
    ExpectPreviousPair(board);
}

constexpr const char* kFifoWords = "A named pipe (FIFO), not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Files, DataFilesThatAreNoFiles,
    ::testing::Values(
        NotAFileCase{"ConfigRa", "ra/CONFIG.RA", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"Callers", "ra/LASTCALL.BBS", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"InboundHistory", "fd/INBOUND.HIS", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"OutboundHistory", "fd/OUTBOUND.HIS", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"BinkdLog", "log/binkd", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"BinkdLogsRotatedPart", "log/binkd.1", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"HeaderTemplate", "board/LASTCALL.ANS", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"SeparatorTemplate", "board/ENTER.ASC", NotAFile::kFifo, kFifoWords},
        NotAFileCase{"SocketAsCallers", "ra/LASTCALL.BBS", NotAFile::kSocket,
                     "A socket, not a regular file"},
        NotAFileCase{"DeviceAsHistory", "fd/INBOUND.HIS", NotAFile::kDevice,
                     "A character device, not a regular file"},
        NotAFileCase{"DeviceAsConfigRa", "ra/CONFIG.RA", NotAFile::kDevice,
                     "A character device, not a regular file"}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace quelt::run
