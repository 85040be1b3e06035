// quelt --check against the real program, for each failure and warning that a
// run knows: on the same board, the check ends with the code that the run
// ends with (or with its own code where the run would only warn), says each
// thing that the run says, in the same words, and writes nothing at all: the
// board, its bulletins among it, stays byte for byte as it was. A run that
// holds the bulletins' lock does not keep a check waiting.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files/files.h"
#include "gtest/gtest.h"
#include "support/exec_words.h"
#include "support/host_files.h"
#include "support/records.h"

namespace {

namespace fs = std::filesystem;
using quelt::testing::ConfigFields;
using quelt::testing::ReadBytes;
using quelt::testing::SessionFields;
using quelt::testing::TempBoard;
using quelt::testing::WriteBytes;

// The user that the cases of another user's files run as, where the tests
// run as root (as AsOrdinaryUser's).
constexpr uid_t kOrdinaryUser = 4242;

// What is left of one program run once RunProgram has reaped it: how it ended and what it wrote to
// each stream.
struct Ended {
    // Stays -1 when the program did not exit by itself, because it was killed at the time limit or
    // ended by a signal. No case expects -1, so such an end shows up as a wrong code.
    int exit_code = -1;
    // Set when RunProgram killed the child at its limit. Tests look at it before the exit code, so
    // that a program that hung is reported as waiting and not as having ended badly.
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs the real program in the board's template folder as cron would: in a
// session of its own without a terminal, standard input from /dev/null, as
// the ordinary user when `ordinary` is set and the tests run as root. Killed
// after `limit`: a run that waits is a finding, not a hung test.
Ended RunProgram(const TempBoard& board, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, bool ordinary,
                 std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The program's path goes in as argv[0], as a shell would pass it, and the arguments follow in
    // their order.
    std::vector<std::string> words = {QUELT_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Both word lists are built before the fork, so that the child has only to hand them to
    // execve.
    quelt::testing::ExecWords argv(words);
    quelt::testing::ExecWords envp(environment);
    const std::string directory = board.board().string();
    // The process id keeps test processes that run side by side out of each other's output. Calls
    // within one process share the two names, so they have to come one after the other, as they do
    // here.
    const fs::path out_path =
        fs::temp_directory_path() / ("quelt-check-out-" + std::to_string(getpid()));
    const fs::path err_path =
        fs::temp_directory_path() / ("quelt-check-err-" + std::to_string(getpid()));
    const pid_t child = fork();
    // The child never returns from this block: each step that fails leaves through _exit with a
    // code from 125 up, which skips the test process's own exit handlers and buffers. The
    // parameterised test asserts that a check's code is below 125, to tell a program that did not
    // start from one that failed.
    if (child == 0) {
        setsid();
        // The three files are opened before the user changes. The output files are therefore made
        // with the rights of the tests' user, and the ordinary user only inherits the open
        // descriptors.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(127);
        }
        // The order matters: groups first, then the group, then the user, since after setuid the
        // process is no longer root and may not change the other two. Where the tests do not run
        // as root nothing is switched, and the program runs as the tests' own user.
        if (ordinary && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kOrdinaryUser) != 0 ||
             setuid(kOrdinaryUser) != 0)) {
            _exit(126);
        }
        // This comes after the change of user, so the ordinary user itself must be able to enter
        // the template folder. That is why the cases which set `ordinary` first open the board to
        // everyone.
        if (chdir(directory.c_str()) != 0) {
            _exit(125);
        }
        // The environment given is the whole environment: nothing of the test process's own leaks
        // in, so a setting such as QUELT_HTML in the developer's shell cannot change a result.
        // Execve returns only when it fails, and then the next line ends the child.
        execve(QUELT_PROGRAM, argv.get(), envp.get());
        _exit(127);
    }
    Ended ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 milliseconds instead of blocking in waitpid, so that the deadline can be kept.
    // The child is asked after before the clock is, so a program that has just ended counts as
    // ended even when the limit has passed.
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || done < 0) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows returns
            // soon. It is needed to reap the child, which would otherwise stay behind as a zombie.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ended.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The code is taken over only from a normal exit. After a kill or another signal, `status`
    // holds no exit code and the -1 stands.
    if (!ended.timed_out && WIFEXITED(status)) {
        ended.exit_code = WEXITSTATUS(status);
    }
    // The files are read after the child has ended, so what it wrote is complete. They are then
    // removed, and the next call makes them anew under the same names.
    ended.out = ReadBytes(out_path).value_or("");
    ended.err = ReadBytes(err_path).value_or("");
    fs::remove(out_path);
    fs::remove(err_path);
    return ended;
}

// Splits text at line feeds and drops one carriage return before each, so that CRLF and LF output
// compare alike: "a\r\nb\n" gives "a" and "b". A line feed at the end opens no further line, empty
// lines in between are kept, and empty text gives no lines, which is why the size of the result
// can serve as a count of warnings.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Everything under a folder as it stands: each entry's kind, permissions,
// owner, size, modification time and, for files, bytes; for links, where they
// lead. A check must leave all of it as it was.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keyed by the path relative to the root and sorted by it, so two snapshots compare equal
    // whatever order the directory is read in. An entry that is added, removed or renamed makes
    // the maps differ by its key.
    std::map<std::string, std::string> entries;
    const auto take = [&](const fs::path& path) {
        struct stat info {};
        // Uses lstat, so a link is recorded as itself and not as what it leads to. This also lets
        // links to nothing be recorded.
        if (lstat(path.c_str(), &info) != 0) {
            return;
        }
        std::ostringstream what;
        // The access time is left out on purpose of the comparison: reading a file may change it,
        // and a check does read the board.
        what << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid
             << " " << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
        // Bytes are read from regular files alone. Opening a FIFO here would block until a writer
        // came, and several cases put FIFOs on the board. A file closed to the tests' user is
        // noted as unreadable, which compares equal as long as it stays so.
        if (S_ISREG(info.st_mode)) {
            what << " " << ReadBytes(path).value_or("(unreadable)");
        } else if (S_ISLNK(info.st_mode)) {
            what << " -> " << fs::read_symlink(path).string();
        }
        entries[fs::relative(path, root).string()] = what.str();
    };
    // The root itself is taken separately because the iterator gives only what lies below it. Its
    // modification time shows a file that was made and removed again directly in the root.
    take(root);
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        take(entry.path());
    }
    return entries;
}

// Today's session in a history: the real program takes the host's date.
SessionFields SessionOfToday(std::uint16_t node) {
    // The program is a separate process that reads the host's clock, so the test cannot hand it a
    // fixed date. The date is local time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    SessionFields session;
    // The fields of std::tm count years from 1900 and months from 0, so a tm_year of 124 and a
    // tm_mon of 4 become 2024 and month 5.
    session.Year = static_cast<std::uint16_t>(local.tm_year + 1900);
    session.Month = static_cast<std::uint16_t>(local.tm_mon + 1);
    session.Day = static_cast<std::uint16_t>(local.tm_mday);
    session.Hour = 9;
    // Together with `node` this makes the address 2:280/1 or 2:280/2. The same addresses stand in
    // the binkd log lines and in the /X argument of a later test.
    session.Zone = 2;
    session.Net = 280;
    session.Node = node;
    session.FirstText = "Lighthouse Hub";
    return session;
}

// A line of binkd's log of today, "+ 07 May 09:00:00 [11] ...", of the
// session process `pid`.
std::string BinkdLineOfToday(const std::string& rest, int pid = 11) {
    // Local date again, for the same reason as in SessionOfToday. The line has a day and a month
    // but no year.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32] = {};
    // "%d" pads the day to two digits and "%b" gives the month's short name in the process's
    // locale, which is the C locale, and so English, unless a program sets another: "07 May".
    std::strftime(date, sizeof date, "%d %b", &local);
    return std::string("+ ") + date + " 09:00:00 [" + std::to_string(pid) + "] " + rest + "\n";
}

// Known contents that differ between the two bulletins. Later tests read QUELT.ANS back and
// compare it with this text, to show that the program left the old bulletin in place.
const std::string kPreviousAnsi = "previous ANSI bulletin\r\n";
const std::string kPreviousAscii = "previous plain bulletin\r\n";

// A board that a run completes on without a word: every template, CONFIG.RA,
// a caller, histories with a session of today, and the previous bulletins.
void CompleteBoard(const TempBoard& board) {
    // Each test starts from this state and then breaks one thing or a few, so a failure can be put
    // down to that change. Whatever is added here must not draw a warning, or the cases that
    // expect none would fail.
    board.WriteAllTemplates();
    ConfigFields config;
    config.CreditName = "Harbour Light BBS";
    board.WriteConfig(config);
    quelt::testing::CallerFields caller;
    caller.RealName = "Ann Caller";
    caller.CallCount = 3;
    board.WriteCallers({caller});
    // Each history has a default record before today's session. Only the second counts as today's:
    // TellsWhatARunReadsAndWrites sees 2 records and 1 session listed. The two nodes differ, so
    // that an exclusion by address can hit one history and spare the other.
    board.WriteSessions("INBOUND.HIS", {{}, SessionOfToday(1)});
    board.WriteSessions("OUTBOUND.HIS", {{}, SessionOfToday(2)});
    WriteBytes(board.bulletins() / "QUELT.ANS", kPreviousAnsi);
    WriteBytes(board.bulletins() / "QUELT.ASC", kPreviousAscii);
}

// The environment of a run on the board, with one entry replaced, added
// (NAME=value) or taken out (NAME alone).
std::vector<std::string> Changed(std::vector<std::string> environment,
                                 const std::vector<std::string>& changes) {
    // Works on its own copy and returns it, so a case has to assign the result back to its
    // environment. Changes are applied in order, and a later change of the same name replaces the
    // earlier one.
    for (const std::string& change : changes) {
        // Without a '=' find gives npos and the whole change is the name. "FD" thus only takes the
        // entry out, and "FD=x" takes out the old entry and then adds the new one.
        const std::string name = change.substr(0, change.find('='));
        // The '=' in the comparison keeps a name from matching a longer one that starts with it:
        // taking out "RA" leaves an entry such as "RAX=1" alone.
        std::erase_if(environment,
                      [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) {
            environment.push_back(change);
        }
    }
    // Added on each call, even when there are no changes. An environment that went through here
    // twice, as in most of the arranged cases, holds the entry twice with the same value.
    environment.push_back("PATH=/usr/bin:/bin");
    return environment;
}

// One row of the table below. The rows are written without field names, so the order of the fields
// is part of their meaning: `5, false, true, true` is code 5, no warning, as the ordinary user,
// and needing root. A new field belongs at the end with a default, or the rows shift.
struct CheckCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Changes the complete board (CompleteBoard), and the run's environment.
    std::function<void(const TempBoard&, std::vector<std::string>&)> arrange;
    // A case with a code other than 0 must leave `warns` false: the test sets it against standard
    // error being written to while the code is 0.
    int run_code;        // what the run ends with
    bool warns = false;  // the run completes but writes a warning
    // Run as an ordinary user (where the tests run as root): for files that
    // permissions keep that user out of, and files of another user.
    bool ordinary = false;
    bool needs_root = false;  // arranging it needs root: skipped otherwise
};

// GoogleTest finds this function by the type's namespace and uses it to print the parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Has no state of its own: each test builds its board afresh, so the cases do not depend on each
// other or on their order.
class CheckAgainstTheRun : public ::testing::TestWithParam<CheckCase> {};

// Runs the check first and the real run after it, on the same board. The order cannot be turned
// round, since a run writes the bulletins. The snapshot shows that the check changed nothing, so
// the run finds the very state that the check judged, and its code and standard error are then the
// measure for what the check said.
TEST_P(CheckAgainstTheRun, SaysWhatTheRunSaysEndsAsItEndsAndWritesNothing) {
    const CheckCase& c = GetParam();
    if (c.needs_root && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    TempBoard board;
    CompleteBoard(board);
    // With no changes this just adds PATH to the board's environment.
    std::vector<std::string> environment = Changed(board.Environment(), {});
    // Must come before `arrange`: the board is opened to the ordinary user first, and the case
    // then closes the one thing it is about. The other way round, these permissions would undo the
    // case. Both bulletins belong to the tests' user, so they need 0666 for another user to be
    // able to write them.
    if (c.ordinary) {
        quelt::testing::OpenToEveryone(board.root());
        fs::permissions(board.bulletins() / "QUELT.ANS", static_cast<fs::perms>(0666));
        fs::permissions(board.bulletins() / "QUELT.ASC", static_cast<fs::perms>(0666));
    }
    c.arrange(board, environment);

    // Taken after arranging, so that what the case itself changed counts as the state to be kept.
    const std::map<std::string, std::string> before = Snapshot(board.root());
    const Ended check = RunProgram(board, {"--check", "/Q"}, environment, c.ordinary);
    // Each of these two stops the test, because the comparisons further down mean nothing if the
    // check was killed or never started.
    ASSERT_FALSE(check.timed_out) << "the check waited";
    ASSERT_LT(check.exit_code, 125) << "cannot start " << QUELT_PROGRAM << ": " << check.exit_code;
    EXPECT_EQ(Snapshot(board.root()), before) << "the check changed the board";
    // A run writes its warnings and failures on standard error; the check repeats them on standard
    // output, where the lines below look for them.
    EXPECT_EQ(check.err, "") << "a check says everything on standard output";

    const Ended run = RunProgram(board, {"/Q"}, environment, c.ordinary);
    ASSERT_FALSE(run.timed_out);
    // Fixes the run's own behaviour to the table. Without it, check and run could change together
    // and still agree with each other.
    ASSERT_EQ(run.exit_code, c.run_code) << run.out << run.err;
    // A run that completes but has written something on standard error has warned. For a run that
    // fails the left side is false, whatever it wrote.
    EXPECT_EQ(!run.err.empty() && run.exit_code == 0, c.warns) << run.err;

    // The code: the run's, or the check's own where the run only warns.
    EXPECT_EQ(check.exit_code, c.run_code != 0 ? c.run_code : c.warns ? 110 : 0) << check.out;

    // Every line that the run writes on standard error, in the same words,
    // and the failure's code and location of its line on standard output.
    const std::vector<std::string> said = LinesOf(check.out);
    // Compares whole lines, not parts of them, so a line with the right words but something added
    // before or after does not count.
    const auto says = [&said](const std::string& line) {
        return std::find(said.begin(), said.end(), line) != said.end();
    };
    // The match holds iterators into the string it was made from, so `run_out` has to live as long
    // as `failure` is read.
    std::smatch failure;
    const std::string run_out = run.out;
    // A runtime error has a code and a location on standard output; other errors do not, and leave
    // `failed` false. The leading zeros are dropped: "Runtime error 005 at 2000:01AB." gives "5"
    // and "2000:01AB". The whole output has to match, so a run with /Q that printed anything more
    // would not count as a runtime error.
    const bool failed = std::regex_match(
        run_out, failure,
        std::regex("Runtime error 0*([0-9]+) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n"));
    for (const std::string& line : LinesOf(run.err)) {
        ASSERT_TRUE(line.starts_with("quelt: ")) << line;
        // The prefix "quelt: " is 7 characters long; what follows are the words that check and run
        // must share.
        const std::string words = line.substr(7);
        std::string expected = "warning: " + words;
        // In a run that fails, the last line is the reason for its end and the lines before it are
        // warnings. In a run that completes, each line is a warning.
        if (run.exit_code != 0 && line == LinesOf(run.err).back()) {
            // The same words appear with another opening: "failure 5 at 2000:01AB: ..." for a
            // runtime error, and "error 1: ..." with the exit code for the others.
            expected =
                failed ? "failure " + failure[1].str() + " at " + failure[2].str() + ": " + words
                       : "error " + std::to_string(run.exit_code) + ": " + words;
        }
        EXPECT_TRUE(says(expected)) << "the check does not say: " << expected << "\n" << check.out;
    }
    // The loop above passes with nothing compared when standard error is empty, so a failing run
    // that stays silent has to be caught here.
    if (run.exit_code != 0) {
        EXPECT_FALSE(run.err.empty()) << "the run says why it ends";
    }
    // As many warnings as the run writes.
    const std::size_t warnings = LinesOf(run.err).size();
    // The count is used only when the run completes; in a failing run it would include the line of
    // the failure itself. One line on standard error gives "with 1 warning", two give "with 2
    // warnings".
    const std::string result =
        run.exit_code != 0 ? "result: a run would end with code " + std::to_string(run.exit_code)
        : warnings == 0
            ? "result: a run would write the bulletins and end with code 0"
            : "result: a run would write the bulletins and end with code 0, with " +
                  std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                  " on standard error; the check ends with code 110";
    EXPECT_TRUE(says(result)) << "no line: " << result << "\n" << check.out;
}

// A FIFO where a file is read: a check must not wait on it any more than a run.
void MakeFifo(const fs::path& path) {
    // The old file has to go first, since mkfifo fails on a name that exists. Removing a name that
    // is not there is no error, which the case with binkd's log relies on, as the board has no
    // such file. The ASSERT below needs a function that returns void.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// The table of cases, grouped by how the run ends: completing quietly, the error screens and
// settings, failed file operations, the web page and the bulletins, the lock's file, permissions,
// and at the end the warnings. Each case names the code that the real run gives; the check's code
// follows from it and from `warns`.
INSTANTIATE_TEST_SUITE_P(
    EveryFailureAndWarning, CheckAgainstTheRun,
    ::testing::Values(CheckCase{"AGoodBoard", [](const TempBoard&, std::vector<std::string>&) {},
                                0},
                      CheckCase{"AGoodBoardWithBinkdsLog",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // Both lines carry the same process number, 11, and so belong
                                    // to one session: its start and the address of the other side.
                                    WriteBytes(board.root() / "binkd.log",
                                               BinkdLineOfToday("incoming session with 192.0.2.1") +
                                                   BinkdLineOfToday("addr: 2:280/1@fidonet"));
                                    WriteBytes(board.root() / "binkd.log.1",
                                               BinkdLineOfToday("call to 2:280/2@fidonet"));
                                    // FD is taken out here. Alone that ends a run with code 100,
                                    // as in FdUnset, but with binkd's log named the run needs no
                                    // FD and completes with 0.
                                    environment =
                                        Changed(environment,
                                                {"FD", "QUELT_BINKD_LOG=" +
                                                           (board.root() / "binkd.log").string()});
                                },
                                0},
                      // The error screens.
                      CheckCase{"NoTemplate",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Removes each name in the list, because a single missing
                                    // header template is no error: TellsWhatARunReadsAndWrites
                                    // takes away LASTCALL.ASC and still expects 0.
                                    for (const std::string_view name :
                                         quelt::testing::kHeaderTemplates) {
                                        fs::remove(board.board() / name);
                                    }
                                },
                                1},
                      CheckCase{"NoAnsiSeparator",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Unlike a header template, a separator cannot be missing: one
                                    // of the two flavours without its ENTER file is enough to end
                                    // the run.
                                    fs::remove(board.board() / "ENTER.ANS");
                                },
                                1},
                      CheckCase{"NoPlainSeparator",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    fs::remove(board.board() / "ENTER.ASC");
                                },
                                1},
                      CheckCase{"ConfigTooShort",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Ends with 1, where a CONFIG.RA that is missing altogether
                                    // ends with 2 in ConfigMissing.
                                    ConfigFields cut;
                                    cut.image_bytes = 100;
                                    board.WriteConfig(cut);
                                },
                                1},
                      CheckCase{"RaUnset",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    environment = Changed(environment, {"RA"});
                                },
                                100},
                      // The setting that every run reads first.
                      CheckCase{"AnUnknownCodePage",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    environment = Changed(environment, {"QUELT_CODEPAGE=1252"});
                                },
                                106},
                      CheckCase{"ACodePageOfTheBoard",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    // The counterpart of the case before: a code page that the
                                    // program knows passes without a warning.
                                    environment = Changed(environment, {"QUELT_CODEPAGE=866"});
                                },
                                0},
                      CheckCase{"FdUnset",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    environment = Changed(environment, {"FD"});
                                },
                                100},
                      // The failed file operations.
                      CheckCase{"ConfigMissing",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    fs::remove(board.ra() / "CONFIG.RA");
                                },
                                2},
                      CheckCase{"ConfigAFifo",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Opening a FIFO for reading blocks until someone opens it for
                                    // writing, which nobody does here. A program that just opened
                                    // the file would run into RunProgram's limit of 30 seconds and
                                    // be reported as waiting.
                                    MakeFifo(board.ra() / "CONFIG.RA");
                                },
                                5},
                      CheckCase{"CallersLogAFifo",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    MakeFifo(board.ra() / "LASTCALL.BBS");
                                },
                                5},
                      CheckCase{"HistoryAFifo",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    MakeFifo(board.fd() / "INBOUND.HIS");
                                },
                                5},
                      CheckCase{"TemplateAFifo",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // The kind of file matters more than the template's part: a
                                    // header template may be missing, but one that is no regular
                                    // file ends the run.
                                    MakeFifo(board.board() / "OUTBOUND.ASC");
                                },
                                5},
                      CheckCase{"BinkdsLogAFifo",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    MakeFifo(board.root() / "binkd.log");
                                    environment =
                                        Changed(environment,
                                                {"FD", "QUELT_BINKD_LOG=" +
                                                           (board.root() / "binkd.log").string()});
                                },
                                5},
                      CheckCase{"RaOnADriveWithoutItsEntry",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    // Nothing says where drive Q lies, as there is no
                                    // QUELT_DRIVE_Q, so the path cannot be followed at all and the
                                    // code is 3.
                                    environment = Changed(environment, {"RA=Q:\\RA"});
                                },
                                3},
                      CheckCase{"RaOnADriveWithoutConfig",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // Here the drive has its entry and leads to the board's root,
                                    // so Q:\FD is the board's existing fd folder. Only the file
                                    // CONFIG.RA is missing in it, hence 2 and not 3.
                                    environment = Changed(
                                        environment,
                                        {"RA=Q:\\FD", "QUELT_DRIVE_Q=" + board.root().string()});
                                },
                                2},
                      // The web page (QUELT_HTML).
                      CheckCase{"APageInADirectoryOfItsOwn",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // An old page already stands in the folder, so the case covers
                                    // replacing one and not only making one.
                                    fs::create_directory(board.root() / "www");
                                    WriteBytes(board.root() / "www" / "index.html", "old page");
                                    environment =
                                        Changed(environment,
                                                {"QUELT_HTML=" +
                                                 (board.root() / "www" / "index.html").string()});
                                },
                                0},
                      CheckCase{"PageDirectoryMissing",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // The folder "gone" is not made on purpose: the run does not
                                    // make it either, but ends with 3.
                                    environment =
                                        Changed(environment,
                                                {"QUELT_HTML=" +
                                                 (board.root() / "gone" / "index.html").string()});
                                },
                                3},
                      CheckCase{"PageNamesABulletin",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // The page may not take the place of a bulletin, or one run
                                    // would write two different things to the same file.
                                    environment = Changed(
                                        environment, {"QUELT_HTML=" +
                                                      (board.bulletins() / "QUELT.ASC").string()});
                                },
                                5},
                      CheckCase{"PageOfAnotherUser",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    fs::create_directory(board.root() / "www");
                                    const fs::path page = board.root() / "www" / "index.html";
                                    WriteBytes(page, "root's page");
                                    // This folder is made after the board was opened to everyone,
                                    // so it needs its own permissions. With 0777 the ordinary user
                                    // may make and replace files in it, so what is refused is the
                                    // page itself, which belongs to root and has mode 0644.
                                    fs::permissions(board.root() / "www",
                                                    static_cast<fs::perms>(0777));
                                    fs::permissions(page, static_cast<fs::perms>(0644));
                                    environment =
                                        Changed(environment, {"QUELT_HTML=" + page.string()});
                                },
                                5, false, true, true},
                      CheckCase{"BulletinFolderMissing",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // The new CONFIG.RA replaces the one of CompleteBoard as a
                                    // whole; the fields not set here go back to their defaults.
                                    ConfigFields config;
                                    config.BulletinPath = (board.root() / "gone").string();
                                    board.WriteConfig(config);
                                },
                                3},
                      CheckCase{"BulletinFolderOnADriveWithoutItsEntry",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // A DOS path in CONFIG.RA needs its drive's entry just as RA
                                    // does, and this environment has no QUELT_DRIVE_C.
                                    ConfigFields config;
                                    config.BulletinPath = "C:\\RA\\TXT";
                                    board.WriteConfig(config);
                                },
                                3},
                      CheckCase{"BulletinFolderMissingOnADrive",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // The same path as in the case before, now with an entry for
                                    // the drive, so the path can be followed. It fails because no
                                    // such folder lies under the board's root, again with 3.
                                    ConfigFields config;
                                    config.BulletinPath = "C:\\RA\\TXT";
                                    board.WriteConfig(config);
                                    environment = Changed(
                                        environment, {"QUELT_DRIVE_C=" + board.root().string()});
                                },
                                3},
                      CheckCase{"ReadOnlyBulletin",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Also expects 5 where the tests run as root, although root
                                    // could write the file whatever its mode. The answer therefore
                                    // has to come from the mode, not from trying to open the file.
                                    fs::permissions(board.bulletins() / "QUELT.ASC",
                                                    fs::perms::owner_read);
                                },
                                5},
                      CheckCase{"AFolderInABulletinsPlace",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    fs::remove(board.bulletins() / "QUELT.ANS");
                                    fs::create_directory(board.bulletins() / "QUELT.ANS");
                                },
                                5},
                      CheckCase{"ABulletinLinkedToNothing",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // A test that follows links would say that there is no old
                                    // bulletin here and go on. The link itself has to be looked
                                    // at.
                                    fs::remove(board.bulletins() / "QUELT.ASC");
                                    fs::create_symlink(board.root() / "nothing",
                                                       board.bulletins() / "QUELT.ASC");
                                },
                                5},
                      CheckCase{"ALinkOfAnotherUser",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    WriteBytes(board.root() / "elsewhere", "another file");
                                    fs::remove(board.bulletins() / "QUELT.ANS");
                                    fs::create_symlink(board.root() / "elsewhere",
                                                       board.bulletins() / "QUELT.ANS");
                                    // Uses lchown, which gives away the link and not the file it
                                    // leads to. The target stays with the tests' user, so the
                                    // link's owner is the one thing out of order.
                                    ASSERT_EQ(lchown((board.bulletins() / "QUELT.ANS").c_str(),
                                                     kOrdinaryUser, kOrdinaryUser),
                                              0);
                                },
                                5, false, false, true},
                      CheckCase{"ABulletinOfTwoHardLinks",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Gives the bulletin a link count of 2. Its owner and mode
                                    // stay as they were, so the second name alone brings the 5.
                                    fs::create_hard_link(board.bulletins() / "QUELT.ASC",
                                                         board.root() / "second name");
                                },
                                5},
                      CheckCase{"ADirectoryLinkOfAnotherUserOnTheWay",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // The link stands in the middle of the path instead of at its
                                    // end: the bulletins behind it are in order, but the way to
                                    // them leads through a link that another user could point
                                    // elsewhere.
                                    const fs::path link = board.root() / "to-bulletins";
                                    fs::create_directory_symlink(board.bulletins(), link);
                                    ASSERT_EQ(lchown(link.c_str(), kOrdinaryUser, kOrdinaryUser),
                                              0);
                                    ConfigFields config;
                                    config.BulletinPath = link.string();
                                    board.WriteConfig(config);
                                },
                                5, false, false, true},
                      // The lock's file: one that is not the run's to take.
                      CheckCase{"ALockFileThatIsALink",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // The target is not made, so a program that followed the link
                                    // would create a file outside the bulletins' folder.
                                    fs::create_symlink(board.root() / "elsewhere",
                                                       board.bulletins() / ".QUELT.LCK");
                                },
                                5},
                      CheckCase{"ALockFileThatOthersMayOpen",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    WriteBytes(board.bulletins() / ".QUELT.LCK", "");
                                    // Set explicitly because the mode that WriteBytes leaves
                                    // depends on the umask. The next case uses 0600, so that there
                                    // the owner is the only thing wrong.
                                    fs::permissions(board.bulletins() / ".QUELT.LCK",
                                                    static_cast<fs::perms>(0644));
                                },
                                5},
                      CheckCase{"ALockFileOfAnotherUser",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    const fs::path lock = board.bulletins() / ".QUELT.LCK";
                                    WriteBytes(lock, "");
                                    fs::permissions(lock, static_cast<fs::perms>(0600));
                                    ASSERT_EQ(lchown(lock.c_str(), kOrdinaryUser, kOrdinaryUser),
                                              0);
                                },
                                5, false, false, true},
                      // After a trial run as root: both bulletins are root's, and one line
                      // names both.
                      CheckCase{"BulletinsOfRootAfterATrialRun",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Takes back the 0666 that the test set for the ordinary user.
                                    // The tests run as root here, so both files are root's, and
                                    // the run's single line about both must come back from the
                                    // check in the same words.
                                    fs::permissions(board.bulletins() / "QUELT.ANS",
                                                    static_cast<fs::perms>(0644));
                                    fs::permissions(board.bulletins() / "QUELT.ASC",
                                                    static_cast<fs::perms>(0644));
                                },
                                5, false, true, true},
                      CheckCase{"BulletinFolderNotWritable",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Needs the ordinary user, since root may write in a folder
                                    // whatever its permissions say. Mode 0555 still lets the
                                    // folder be entered and read.
                                    fs::permissions(board.bulletins(),
                                                    static_cast<fs::perms>(0555));
                                },
                                5, false, true},
                      CheckCase{"CallersLogUnreadable",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // Mode 000 does not stop root, so the program runs as the
                                    // ordinary user. Where the tests are not run as root, the
                                    // owner is shut out by the same mode.
                                    fs::permissions(board.ra() / "LASTCALL.BBS", fs::perms::none);
                                },
                                5, false, true},
                      CheckCase{"HistoryUnreadable",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    fs::permissions(board.fd() / "OUTBOUND.HIS", fs::perms::none);
                                },
                                5, false, true},
                      CheckCase{"TemplateUnreadable",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    fs::permissions(board.board() / "INBOUND.ASC", fs::perms::none);
                                },
                                5, false, true},
                      // Debian's binkd keeps its log in a folder that only its user and the
                      // adm group may enter.
                      CheckCase{"BinkdsLogFolderClosed",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    fs::create_directory(board.root() / "binkd");
                                    WriteBytes(board.root() / "binkd" / "binkd",
                                               BinkdLineOfToday("call to 2:280/2@fidonet"));
                                    // Where the tests run as root, the ordinary user is neither
                                    // the folder's owner nor in its group, as RunProgram drops the
                                    // supplementary groups too, and 0750 gives others nothing. The
                                    // log cannot even be looked for, which ends the run, where a
                                    // log that is just missing only warns.
                                    fs::permissions(board.root() / "binkd",
                                                    static_cast<fs::perms>(0750));
                                    environment = Changed(
                                        environment,
                                        {"FD", "QUELT_BINKD_LOG=" +
                                                   (board.root() / "binkd" / "binkd").string()});
                                },
                                5, false, true},
                      // The warnings.
                      CheckCase{"HeaderTemplateOf80Columns",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // The line is exactly 80 characters wide, which already draws
                                    // the warning for a header template.
                                    board.WriteTemplate(
                                        "LASTCALL.ANS",
                                        "<LASTCALL.ANS>\r\n" + std::string(80, '=') + "\r\n");
                                },
                                0, true},
                      CheckCase{"SeparatorWiderThan80Columns",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    board.WriteTemplate("ENTER.ASC", std::string(85, '-') + "\r\n");
                                },
                                0, true},
                      CheckCase{"FdMissing",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // An FD that is set but leads nowhere only warns and the run
                                    // completes, in contrast to FD not being set, which ends it
                                    // with 100.
                                    environment = Changed(
                                        environment, {"FD=" + (board.root() / "nofd").string()});
                                },
                                0, true},
                      CheckCase{"FdIsAFile",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    environment =
                                        Changed(environment,
                                                {"FD=" + (board.fd() / "INBOUND.HIS").string()});
                                },
                                0, true},
                      CheckCase{"FdOnADriveWithoutItsEntry",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    // The drive letter is in lower case, so the case also covers
                                    // that such a path is taken as one with a drive.
                                    environment = Changed(environment, {"FD=z:\\FD"});
                                },
                                0, true},
                      CheckCase{"HistoryOfNoWholeRecords",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    // One record and 46 bytes more, so the file's size is not a
                                    // whole number of records.
                                    WriteBytes(board.fd() / "INBOUND.HIS",
                                               quelt::testing::SessionRecordBytes({}) +
                                                   std::string(46, 'x'));
                                },
                                0, true},
                      CheckCase{"HistoryOfText",
                                [](const TempBoard& board, std::vector<std::string>&) {
                                    std::string text;
                                    // The size is made to fit so that it cannot give the file
                                    // away: the text line is 39 bytes long, eight of them make
                                    // 312, and the cut brings that to 306, which is 3 times 102.
                                    // The warning has to come from what the records hold.
                                    while (text.size() < 3 * 102) {
                                        text += "The sysop's own notes, not a history.\r\n";
                                    }
                                    text.resize(3 * 102);
                                    WriteBytes(board.fd() / "OUTBOUND.HIS", text);
                                },
                                0, true},
                      CheckCase{"BinkdLogMissing",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // FD stays set here, and a missing log still warns instead of
                                    // ending the run.
                                    environment = Changed(environment,
                                                          {"QUELT_BINKD_LOG=" +
                                                           (board.root() / "binkd.log").string()});
                                },
                                0, true},
                      CheckCase{"BinkdLogOnADriveWithoutItsEntry",
                                [](const TempBoard&, std::vector<std::string>& environment) {
                                    environment = Changed(environment,
                                                          {"QUELT_BINKD_LOG=D:\\BINKD\\BINKD.LOG"});
                                },
                                0, true},
                      // binkd's log read in bounded memory: more sessions open at once,
                      // or more of today's, than a run keeps.
                      CheckCase{"BinkdLogOfTooManyOpenSessions",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    std::string log;
                                    // Process numbers 1000 to 2000 make 1001 sessions. Each has
                                    // its own number and no closing line, so they are all open at
                                    // once when the log ends.
                                    for (int pid = 1000; pid < 2001; ++pid) {
                                        log += BinkdLineOfToday("incoming session with 192.0.2.1",
                                                                pid);
                                    }
                                    WriteBytes(board.root() / "binkd.log", log);
                                    environment = Changed(environment,
                                                          {"QUELT_BINKD_LOG=" +
                                                           (board.root() / "binkd.log").string()});
                                },
                                0, true},
                      CheckCase{"BinkdLogOfTooManySessionsToday",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    std::string log;
                                    // Each of the 50001 sessions is closed before the next one
                                    // starts, so there is never more than one open. The case thus
                                    // meets the bound on today's sessions and not the one on open
                                    // sessions of the case before.
                                    for (int i = 0; i < 50001; ++i) {
                                        for (const char* rest :
                                             {"incoming session with 192.0.2.1",
                                              "addr: 2:280/1@fidonet",
                                              "done (from 2:280/1@fidonet, OK, S/R: 0/0)"}) {
                                            log += BinkdLineOfToday(rest, 10000 + i);
                                        }
                                    }
                                    WriteBytes(board.root() / "binkd.log", log);
                                    environment = Changed(environment,
                                                          {"QUELT_BINKD_LOG=" +
                                                           (board.root() / "binkd.log").string()});
                                },
                                0, true},
                      CheckCase{"BinkdLogWithoutASession",
                                [](const TempBoard& board, std::vector<std::string>& environment) {
                                    // The log exists and can be read, but its one line tells of
                                    // binkd's start and of no session.
                                    WriteBytes(board.root() / "binkd.log",
                                               BinkdLineOfToday("BEGIN, binkd/1.1a-115/Linux"));
                                    environment = Changed(environment,
                                                          {"QUELT_BINKD_LOG=" +
                                                           (board.root() / "binkd.log").string()});
                                },
                                0, true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A check names the board's code page, and shows CONFIG.RA's names in its
// letters.
TEST(Check, ShowsTheBoardsNamesInItsCodePage) {
    TempBoard board;
    CompleteBoard(board);
    ConfigFields config;
    // The bytes are the same in both rounds; only the code page they are read in changes. The
    // first, 0x91, is С in code page 866 and æ in 437.
    config.CreditName = "\x91\xE2\xA0\xAD\xE6\xA8\xEF \x8C\xAE\xE1\xAA\xA2\xA0";  // in CP866
    board.WriteConfig(config);
    // The first setting carries a value. The second is a bare name, which Changed takes out, so
    // the program falls back to 437 and says that the setting is missing.
    for (const auto& [setting, code_page, credit_name] :
         {std::tuple<std::string, std::string, std::string>{"QUELT_CODEPAGE=866",
                                                            "code page: 866 (QUELT_CODEPAGE=866)",
                                                            "credit name: Станция Москва"},
          {"QUELT_CODEPAGE", "code page: 437 (QUELT_CODEPAGE is not set)",
           "credit name: æΓá¡µ¿∩ î«ß¬óá"}}) {
        const Ended check =
            RunProgram(board, {"--check"}, Changed(board.Environment(), {setting}), false);
        EXPECT_EQ(check.exit_code, 0) << check.out;
        const std::vector<std::string> lines = LinesOf(check.out);
        ASSERT_FALSE(lines.empty());
        // The code page must be the very first line, since it decides how the names after it are
        // to be read.
        EXPECT_EQ(lines.front(), code_page) << check.out;
        EXPECT_NE(std::find(lines.begin(), lines.end(), credit_name), lines.end()) << check.out;
    }
}

// A run that holds the bulletins' lock keeps a second run waiting, but not a
// check, which takes no lock.
TEST(Check, IsNotKeptWaitingByARunThatHoldsTheLock) {
    TempBoard board;
    CompleteBoard(board);
    // The test takes the lock with the program's own class, in its own process, and so stands in
    // for a run under way. `files` is declared before `lock` and is therefore destroyed after it.
    quelt::files::HostFileSystem files;
    quelt::files::BulletinLock lock;
    ASSERT_EQ(lock.Acquire(files, board.bulletins().string()), 0);
    ASSERT_TRUE(lock.Held());
    // Keeps the second run's wait short, so that it gives up well within the 10 seconds that it is
    // given below.
    const std::vector<std::string> environment =
        Changed(board.Environment(), {"QUELT_LOCK_WAIT=1"});

    const auto started = std::chrono::steady_clock::now();
    const Ended check =
        RunProgram(board, {"--check"}, environment, false, std::chrono::seconds(10));
    EXPECT_FALSE(check.timed_out) << "the check waited for the lock";
    // The limit of 10 seconds catches only a check that hangs. This bound also catches one that
    // waits for the lock for a while, gives up and goes on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
        << "the check waited for the lock";
    EXPECT_EQ(check.exit_code, 0) << check.out;

    // The counterpart that gives the test its worth: it proves that the lock is really held and
    // that a run in the same environment does meet it.
    const Ended run = RunProgram(board, {"/Q"}, environment, false, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_code, 33) << "a run waits for the lock, and ends: " << run.err;
    lock.Release();
    // The run that gave up at the lock must not have touched the bulletin.
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ANS"), kPreviousAnsi);
}

// Where a run would stop at its templates or at a bulletin that it may not
// replace, a check goes on, naming each problem, and reads the data files;
// it ends with the code of the first problem, the one that ends the run.
TEST(Check, GoesOnPastTheTemplatesAndEachBulletinThatARunWouldStopAt) {
    TempBoard board;
    CompleteBoard(board);
    // Two independent problems: a missing separator, which ends a run with error 1, and a
    // read-only bulletin, which would end it with failure 5. A run would stop at the first and
    // never name the second.
    fs::remove(board.board() / "ENTER.ANS");
    fs::permissions(board.bulletins() / "QUELT.ASC", fs::perms::owner_read);
    const std::vector<std::string> environment = Changed(board.Environment(), {});

    const Ended check = RunProgram(board, {"--check"}, environment, false);

    // The code is that of the first problem, the separator, and not of the last or the highest.
    EXPECT_EQ(check.exit_code, 1) << check.out;
    const std::vector<std::string> lines = LinesOf(check.out);
    std::vector<std::string> problems;
    for (const std::string& line : lines) {
        if (line.starts_with("error ") || line.starts_with("failure ") ||
            line.starts_with("callers log: ") || line.starts_with("history: ") ||
            line.starts_with("result: ")) {
            // Keeps what stands before the first colon. A location has a colon of its own, so
            // "failure 5 at 2000:01AB: ..." is cut to "failure 5 at 2000", and the test does not
            // depend on the second half.
            problems.push_back(line.substr(0, line.find(':')));
        }
    }
    // The order counts as well as the contents. "history" comes twice, once for each of the two
    // histories, which shows that the data files were read in spite of both problems.
    EXPECT_EQ(problems, (std::vector<std::string>{"error 1", "failure 5 at 2000", "callers log",
                                                  "history", "history", "result"}))
        << check.out;
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ANS"), kPreviousAnsi);
}

// What a check tells of a good board: each template and flavour, RA and FD
// as found, CONFIG.RA's bulletin folder and board name, each bulletin with
// its owner and mode, each data file with its records and today's lines.
TEST(Check, TellsWhatARunReadsAndWrites) {
    TempBoard board;
    CompleteBoard(board);
    // One header template less, so the two flavours differ: QUELT.ASC is written from three
    // templates and QUELT.ANS from four.
    fs::remove(board.board() / "LASTCALL.ASC");
    // A mode unlike that of QUELT.ASC, so the lines for the two bulletins cannot be mixed up
    // unnoticed.
    fs::permissions(board.bulletins() / "QUELT.ANS", static_cast<fs::perms>(0640));
    const std::vector<std::string> environment = Changed(board.Environment(), {});

    // The argument names the address of the session in OUTBOUND.HIS. This is why that history
    // lists 0 sessions of today below, while INBOUND.HIS, with 2:280/1, still lists 1.
    const Ended check = RunProgram(board, {"--check", "/X:2:280/2"}, environment, false);

    ASSERT_EQ(check.exit_code, 0) << check.out;
    std::string out = check.out;
    const std::string root = board.root().string();
    // The board's folder differs from run to run, so its path is replaced by a fixed word. The
    // search starts from the beginning each time and still ends, since "ROOT" does not contain the
    // path.
    for (std::size_t at; (at = out.find(root)) != std::string::npos;) {
        out.replace(at, root.size(), "ROOT");
    }
    const std::vector<std::string> lines = LinesOf(out);
    const std::vector<std::string> expected = {
        "code page: 437 (QUELT_CODEPAGE is not set)",
        "templates' directory: ROOT/board",
        "template: LASTCALL.ANS",
        "template: INBOUND.ANS",
        "template: OUTBOUND.ANS",
        "template: ENTER.ANS",
        "QUELT.ANS: written from LASTCALL.ANS, INBOUND.ANS, OUTBOUND.ANS, ENTER.ANS",
        "template: INBOUND.ASC",
        "template: OUTBOUND.ASC",
        "template: ENTER.ASC",
        "QUELT.ASC: written from INBOUND.ASC, OUTBOUND.ASC, ENTER.ASC",
    };
    // Must stop the test when there are too few lines, because the next statement steps
    // expected.size() lines into the list.
    ASSERT_GE(lines.size(), expected.size()) << out;
    // The opening lines are compared as one block, so their order is fixed too: each flavour's
    // templates come before the bulletin written from them.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected)
        << out;
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // These lines are looked for one by one, in no fixed order and with other lines allowed
    // between them.
    for (const std::string& line : {
             std::string("RA: ROOT/ra"),
             std::string("bulletin directory: ROOT/bulletins"),
             std::string("credit name: Harbour Light BBS"),
             std::string("callers log: ROOT/ra/LASTCALL.BBS: 1 record, 1 caller listed"),
             std::string("FD: ROOT/fd"),
             std::string("history: ROOT/fd/INBOUND.HIS: 2 records, 1 session of today listed"),
             std::string("history: ROOT/fd/OUTBOUND.HIS: 2 records, 0 sessions of today listed"),
             std::string("result: a run would write the bulletins and end with code 0"),
         }) {
        EXPECT_TRUE(has(line)) << "no line: " << line << "\n" << out;
    }
    // The owner depends on who runs the tests, so any text without a comma is taken for it. The
    // line feeds at both ends make the pattern cover a whole line.
    EXPECT_TRUE(std::regex_search(out, std::regex("\nbulletin: ROOT/bulletins/QUELT.ANS: replaced; "
                                                  "the old one is owned by [^,]+, mode 0640\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nbulletin: ROOT/bulletins/QUELT.ASC: replaced; "
                                                  "the old one is owned by [^,]+, mode 0644\n")))
        << out;
}

// Where a check tells the page goes: its directory, which the unit's
// ReadWritePaths must name too, and what its place holds.
TEST(Check, TellsWhereTheWebPageGoes) {
    TempBoard board;
    CompleteBoard(board);
    fs::create_directory(board.root() / "www");
    WriteBytes(board.root() / "www" / "index.html", "old page");
    // A mode set on purpose, so that the mode in the check's line is seen to come from this file.
    fs::permissions(board.root() / "www" / "index.html", static_cast<fs::perms>(0640));
    const std::vector<std::string> environment = Changed(
        board.Environment(), {"QUELT_HTML=" + (board.root() / "www" / "index.html").string()});

    const Ended check = RunProgram(board, {"--check"}, environment, false);

    ASSERT_EQ(check.exit_code, 0) << check.out;
    std::string out = check.out;
    const std::string root = board.root().string();
    // The same replacement of the board's path as in the test before, so that the expected lines
    // can be written out.
    for (std::size_t at; (at = out.find(root)) != std::string::npos;) {
        out.replace(at, root.size(), "ROOT");
    }
    // The line feeds on both sides make this plain search match a whole line, the one that names
    // the folder and not the page.
    EXPECT_NE(out.find("\npage directory: ROOT/www: where the web page is made and replaced\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\npage: ROOT/www/index.html: made from QUELT.ANS; replaced; the old one "
                        "is owned by [^,]+, mode 0640\n")))
        << out;
    // The check speaks of the page as replaced, but that is what a run would do: the old page must
    // still be there.
    EXPECT_EQ(ReadBytes(board.root() / "www" / "index.html"), "old page");
}

}  // namespace
