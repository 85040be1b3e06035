// Whole runs against a local user with a shell on the BBS machine: what such a
// user can put in the board's folders, and what a run of the sysop's does
// about it. Each case ends the run at once, says why on standard error and
// leaves the previous bulletins byte for byte, or is no hindrance at all.
// Where the tests run as root, the other user is an ordinary user of its own
// (4242) in a child process; what only root can arrange is skipped elsewhere,
// with the reason.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "files/host_calls.h"
#include "gtest/gtest.h"
#include "platform/interrupt.h"
#include "run/program.h"
#include "support/host_files.h"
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

// The other user: the BBS's own, say, who owns the bulletin folder and whose
// links a run as root does not follow.
constexpr uid_t kOtherUser = 4242;

// A folder of root's that only root may write in, holding what root keeps
// there: a file, a setuid program and a link to the file.
struct RootsFolder {
    fs::path folder;
    fs::path secret;
    fs::path program;
    fs::path link;
};

const std::string kSecret = "root's own file\n";
const std::string kProgram =
    "\x7f"
    "ELF root's setuid program";

RootsFolder MakeRootsFolder(const TempBoard& board) {
    RootsFolder roots;
    roots.folder = board.root() / "roots";
    roots.secret = roots.folder / "secret";
    roots.program = roots.folder / "program";
    roots.link = roots.folder / "to-secret";
    fs::create_directory(roots.folder);
    WriteBytes(roots.secret, kSecret);
    chmod(roots.secret.c_str(), 0640);
    WriteBytes(roots.program, kProgram);
    chmod(roots.program.c_str(), 04755);
    fs::create_symlink(roots.secret, roots.link);
    return roots;
}

void ExpectRootsFolderAsItWas(const RootsFolder& roots) {
    EXPECT_EQ(ReadBytes(roots.secret), kSecret);
    EXPECT_EQ(ReadBytes(roots.program), kProgram);
    struct stat info {};
    ASSERT_EQ(stat(roots.program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 04755u);
    EXPECT_EQ(DirectoryListing(roots.folder),
              (std::vector<std::string>{"program", "secret", "to-secret"}));
}

// ---------------------------------------------------------------------------
// Links of another user on the way to the bulletins, for a run as root

struct WayCase {
    const char* name;
    // CONFIG.RA's bulletin folder, in the other user's folder users/ (or
    // through a link of root's to it), runs through the other user's link
    // `link` there, which leads to root's folder or to a folder above it.
    const char* bulletin_path;
    const char* link;
    const char* leads_to;
    bool through_roots_link = false;
};

void PrintTo(const WayCase& c, std::ostream* os) {
    *os << c.name;
}

class LinksOfAnotherUser : public ::testing::TestWithParam<WayCase> {};

// The run ends with code 5 naming the link and its owner; nothing is made or
// changed where the link leads, and the other user's folder keeps what it had.
TEST_P(LinksOfAnotherUser, OnTheWayEndARunAsRootWithCodeFive) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a link of another user can only be made by root";
    }
    const WayCase& c = GetParam();
    TempBoard board;
    ArrangeBoard(board);
    const RootsFolder roots = MakeRootsFolder(board);
    const fs::path users = board.root() / "users";
    fs::create_directory(users);
    const fs::path link = users / c.link;
    fs::create_symlink(board.root() / c.leads_to, link);
    ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(lchown(users.c_str(), kOtherUser, kOtherUser), 0);
    quelt::testing::ConfigFields fields;
    fields.BulletinPath = (users / c.bulletin_path).string();
    if (c.through_roots_link) {
        fs::create_symlink(link, board.root() / "roots-link");
        fields.BulletinPath = (board.root() / "roots-link" / c.bulletin_path).string();
    }
    board.WriteConfig(fields);

    const BoardRun run = quelt::testing::RunOnBoard(board);

    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.standard_output, "Runtime error 005 at 2000:0010.\r\n");
    EXPECT_EQ(run.standard_error, "quelt: " + link.string() +
                                      ": Symbolic link owned by 4242 (only links of root are "
                                      "followed)\n");
    ExpectRootsFolderAsItWas(roots);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinksOfAnotherUser,
    ::testing::Values(WayCase{"TheBulletinFolderItself", "bulletins", "bulletins", "roots"},
                      WayCase{"AFolderAboveIt", "board/roots", "board", "."},
                      WayCase{"WhereALinkOfRootsLeads", "roots", "board", ".", true}),
    [](const ::testing::TestParamInfo<WayCase>& info) { return std::string(info.param.name); });

// A folder on the way swapped for a link after the run has walked to it: the
// run goes on in the folder that it checked and holds, and nothing comes to
// where the link leads.
TEST(HeldBulletinFolder, ASwapAfterTheWalkLeadsNothingElsewhere) {
    TempBoard board;
    ArrangeBoard(board);
    const fs::path elsewhere = board.root() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path moved = board.root() / "moved";
    files::FileCalls calls = files::HostCalls();
    bool swapped = false;
    // Just before the first new file is made: the bulletin folder goes, and a
    // link to another folder takes its name.
    calls.create_new = [&, made = calls.create_new](files::Handle directory,
                                                    const std::string& name,
                                                    files::Handle& handle) {
        if (!swapped) {
            swapped = true;
            fs::rename(board.bulletins(), moved);
            fs::create_symlink(elsewhere, board.bulletins());
        }
        return made(directory, name, handle);
    };
    run::Invocation invocation = quelt::testing::BoardInvocation(board);
    invocation.arguments = {"/Q"};
    invocation.files.calls = &calls;

    const BoardRun run = quelt::testing::RunOnBoard(board, invocation);

    ASSERT_TRUE(swapped);
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(DirectoryListing(elsewhere), std::vector<std::string>{});
    EXPECT_EQ(DirectoryListing(moved), (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
    EXPECT_NE(ReadBytes(moved / "QUELT.ANS"), kPreviousAnsi);
    EXPECT_NE(ReadBytes(moved / "QUELT.ASC").value_or("").find("Ann Caller"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Hard links of another user in the bulletin folder

// Runs `work` while fs.protected_hardlinks is 0, and sets it back at once;
// false when it cannot be changed.
bool WithProtectedHardlinksOff(const std::function<void()>& work) {
    const char* const kSetting = "/proc/sys/fs/protected_hardlinks";
    std::string before;
    {
        std::ifstream in(kSetting);
        if (!(in >> before)) {
            return false;
        }
    }
    const auto set = [&](const std::string& value) {
        std::ofstream out(kSetting);
        out << value << "\n";
        out.flush();
        return static_cast<bool>(out);
    };
    if (!set("0")) {
        return false;
    }
    work();
    EXPECT_TRUE(set(before)) << "fs.protected_hardlinks could not be set back to " << before;
    return true;
}

struct HardLinkCase {
    const char* name;
    const char* bulletin;  // the bulletin that the other user makes a hard link
    bool to_link;          // to root's link to its file, else to root's setuid program
    const char* words;
};

void PrintTo(const HardLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class HardLinksOfAnotherUser : public ::testing::TestWithParam<HardLinkCase> {};

// Where the kernel lets anyone link to any file (fs.protected_hardlinks 0),
// the bulletin folder's own user makes a bulletin a second name of root's
// link, or of root's setuid program. A run as root refuses it with code 5,
// naming it and saying why, and writes into no file of root's: no set-ID
// program comes out with the sysop's templates in it.
TEST_P(HardLinksOfAnotherUser, AreRefusedByARunAsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's hard links to root's files can only be made as root";
    }
    const HardLinkCase& c = GetParam();
    TempBoard board;
    ArrangeBoard(board);
    const RootsFolder roots = MakeRootsFolder(board);
    quelt::testing::OpenToEveryone(board.bulletins());
    fs::permissions(board.root(), fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(chown(board.bulletins().c_str(), kOtherUser, kOtherUser), 0);
    const fs::path bulletin = board.bulletins() / c.bulletin;
    fs::remove(bulletin);
    const fs::path source = c.to_link ? roots.link : roots.program;
    std::optional<std::string> made;
    if (!WithProtectedHardlinksOff([&] {
            made = quelt::testing::AsOrdinaryUser([&] {
                return linkat(AT_FDCWD, source.c_str(), AT_FDCWD, bulletin.c_str(), 0) == 0
                           ? std::string("linked")
                           : std::string(std::strerror(errno));
            });
        })) {
        GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here";
    }
    ASSERT_EQ(made, "linked");

    const BoardRun run = quelt::testing::RunOnBoard(board);

    EXPECT_EQ(run.exit_code, 5);
    EXPECT_TRUE(run.standard_output.starts_with("Runtime error 005 at 2000:001"))
        << run.standard_output;
    EXPECT_EQ(run.standard_error, "quelt: " + bulletin.string() + ": " + c.words + "\n");
    ExpectRootsFolderAsItWas(roots);
    EXPECT_EQ(DirectoryListing(board.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
    struct stat info {};
    ASSERT_EQ(lstat(bulletin.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 2u) << "the other user's link stays as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Links, HardLinksOfAnotherUser,
    ::testing::Values(
        HardLinkCase{"ToRootsSymbolicLink", "QUELT.ASC", true,
                     "Symbolic link with 2 hard links (a link that has another name is never "
                     "followed)"},
        HardLinkCase{"ToRootsSetuidProgram", "QUELT.ANS", false,
                     "A file of 2 hard links (a bulletin that has another name is never "
                     "replaced)"}),
    [](const ::testing::TestParamInfo<HardLinkCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// Locks

// Another process of a user of its own (or of root, for 0), which does
// `hold` (takes locks, say) and then waits until it is let go, when it does
// `release`: the test runs while it holds them. `hold` gives what it did, in
// words, for the test to see.
class HoldingProcess {
  public:
    HoldingProcess(uid_t user, const std::function<std::string()>& hold,
                   const std::function<void()>& release = {}) {
        int ready[2] = {-1, -1};
        int go[2] = {-1, -1};
        if (pipe(ready) != 0 || pipe(go) != 0) {
            ADD_FAILURE() << "no pipes for the other process";
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(go[1]);
            std::string said = "(could not become user " + std::to_string(user) + ")";
            if (user == 0 ||
                (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0)) {
                said = hold();
            }
            said += "\n";
            if (write(ready[1], said.data(), said.size()) < 0) {
                _exit(1);
            }
            char byte = 0;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (release) {
                release();
            }
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') {
            said_ += c;
        }
        close(ready[0]);
    }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;
    ~HoldingProcess() { LetGo(); }

    const std::string& said() const { return said_; }

    void LetGo() {
        if (go_ >= 0) {
            close(go_);
            go_ = -1;
        }
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
            child_ = -1;
        }
    }

  private:
    pid_t child_ = -1;
    int go_ = -1;
    std::string said_;
};

// Ends a run that would otherwise wait for ever, as Ctrl-C would: a run that
// waits past `after` fails its test (exit code 255) instead of hanging it.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds after)
        : thread_([this, after] {
              const auto deadline = std::chrono::steady_clock::now() + after;
              while (!done_.load() && std::chrono::steady_clock::now() < deadline) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              if (!done_.load()) {
                  platform::RequestBreak();
              }
          }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        done_.store(true);
        thread_.join();
        platform::ClearBreakRequest();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Takes every lock that a user may take on a file or folder that it may open:
// flock on each, and a POSIX read lock on each file.
std::string LockEverything(const std::vector<fs::path>& paths) {
    std::string took;
    for (const fs::path& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            took += path.filename().string() + ": not opened (" + std::strerror(errno) + "); ";
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            took += path.filename().string() + ": flock; ";
        }
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &range) == 0) {
            took += path.filename().string() + ": read lock; ";
        }
        // Left open: the locks stay until the process ends.
    }
    return took;
}

// Another user, who may read the bulletin folder and the bulletins but not
// write there, takes every lock it can on them and on the folders above. A
// run as root is not kept waiting: it ends with code 0, the new bulletins in
// place, as if nobody held anything.
TEST(LocksOfAnotherUser, KeepNoRunWaiting) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user can only be had as root";
    }
    TempBoard board;
    ArrangeBoard(board);
    fs::permissions(board.root(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const HoldingProcess other(kOtherUser, [&] {
        // The lock's file is not there to be taken, and cannot be made.
        const std::string made =
            open((board.bulletins() / ".QUELT.LCK").c_str(), O_RDONLY | O_CREAT, 0644) < 0
                ? "no lock file made; "
                : "a lock file made; ";
        return made +
               LockEverything({board.root(), board.bulletins(), board.bulletins() / "QUELT.ANS",
                               board.bulletins() / "QUELT.ASC"});
    });
    ASSERT_NE(other.said().find("bulletins: flock"), std::string::npos) << other.said();
    ASSERT_NE(other.said().find("QUELT.ANS: read lock"), std::string::npos) << other.said();
    ASSERT_NE(other.said().find("no lock file made"), std::string::npos) << other.said();

    const Watchdog watchdog(std::chrono::seconds(20));
    const BoardRun run = quelt::testing::RunOnBoard(board);

    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
    EXPECT_NE(run.ascii.value_or(kPreviousAscii), kPreviousAscii);
    EXPECT_EQ(DirectoryListing(board.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

// The sysop's two users, root for a trial and the board's own for the nightly
// runs, still keep each other out: a run of either that finds the other's lock
// held waits QUELT_LOCK_WAIT seconds, then ends with code 33 and its failure
// line, the previous pair untouched.
TEST(LocksOfTheSysopsUsers, KeepEachOtherOutForTheirWait) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the board's own user can only be had as root";
    }
    for (const uid_t holder : {kOtherUser, uid_t{0}}) {
        SCOPED_TRACE(holder == 0 ? "root holds the lock" : "the board's user holds it");
        TempBoard board;
        ArrangeBoard(board);
        quelt::testing::OpenToEveryone(board.root());
        for (const fs::path& path : {board.bulletins(), board.bulletins() / "QUELT.ANS",
                                     board.bulletins() / "QUELT.ASC"}) {
            ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        }
        const std::string directory = board.bulletins().string() + "/";
        files::HostFileSystem files;
        files::BulletinLock lock;
        HoldingProcess other(
            holder,
            [&] {
                const files::FileCode code = lock.Acquire(files, directory);
                return code == 0 && lock.Held() ? std::string("held") : std::to_string(code);
            },
            [&] { lock.Release(); });
        ASSERT_EQ(other.said(), "held");

        const auto waiting = [&] {
            RunSettings settings;
            settings.environment = board.Environment();
            settings.environment->push_back("QUELT_LOCK_WAIT=0");
            const BoardRun run = quelt::testing::RunOnBoard(board, settings);
            return std::to_string(run.exit_code) + "|" + run.standard_output + "|" +
                   run.standard_error;
        };
        const Watchdog watchdog(std::chrono::seconds(20));
        const std::optional<std::string> seen =
            holder == 0 ? quelt::testing::AsOrdinaryUser(waiting) : waiting();
        EXPECT_EQ(seen,
                  "33|Runtime error 033 at 2000:0060.\r\n|quelt: " + board.bulletins().string() +
                      "/.QUELT.LCK: Held by another run for 0 s, as long as "
                      "QUELT_LOCK_WAIT lets a run wait\n");
        other.LetGo();
        ExpectPreviousPair(board);
    }
}

// A lock file that another user left in the bulletin folder (one who may write
// there, but neither root nor the folder's owner) is not waited for: a run
// ends at once with code 5 naming it and its owner. One that the folder's own
// user's killed run left is taken, and goes with the run's lock.
TEST(LockFilesLeftBehind, AreTakenOnlyWhenTheRunsUsersOrTheFoldersOwners) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "files of other users can only be made as root";
    }
    constexpr uid_t kThirdUser = 4343;
    for (const uid_t left_by : {kThirdUser, kOtherUser}) {
        SCOPED_TRACE("left by " + std::to_string(left_by));
        TempBoard board;
        ArrangeBoard(board);
        ASSERT_EQ(chown(board.bulletins().c_str(), kOtherUser, kOtherUser), 0);
        const fs::path lock_file = board.bulletins() / ".QUELT.LCK";
        WriteBytes(lock_file, "");
        ASSERT_EQ(chmod(lock_file.c_str(), 0600), 0);
        ASSERT_EQ(chown(lock_file.c_str(), left_by, left_by), 0);

        const Watchdog watchdog(std::chrono::seconds(20));
        const BoardRun run = quelt::testing::RunOnBoard(board);

        if (left_by == kThirdUser) {
            EXPECT_EQ(run.exit_code, 5);
            EXPECT_EQ(run.standard_output, "Runtime error 005 at 2000:0060.\r\n");
            EXPECT_EQ(run.standard_error,
                      "quelt: " + lock_file.string() +
                          ": Lock file owned by 4343 (only lock files of root or the bulletin "
                          "directory's owner 4242 are taken)\n");
            EXPECT_TRUE(fs::exists(lock_file)) << "another user's file stays";
            fs::remove(lock_file);
            ExpectPreviousPair(board);
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
            EXPECT_EQ(DirectoryListing(board.bulletins()),
                      (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
        }
    }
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
