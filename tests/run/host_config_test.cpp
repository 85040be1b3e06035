// The host directories of the environment, the trailing separator, and
// reading CONFIG.RA with its fields.

#include "run/host_config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file_check.h"
#include "base/run_end.h"
#include "gtest/gtest.h"
#include "run/state.h"
#include "support/host_errors.h"
#include "support/whole_run.h"

namespace quelt::run {
namespace {

namespace fs = std::filesystem;
using quelt::testing::ConfigFields;
using quelt::testing::ConfigImage;
using quelt::testing::WriteBytes;

TEST(WithBackslash, AppendsASeparatorUnlessOneEndsTheText) {
    const struct {
        Text directory;
        Text expected;
    } cases[] = {
        {"", "\\"},
        {"C:", "C:\\"},
        {"C:\\RA", "C:\\RA\\"},
        {"C:\\RA\\", "C:\\RA\\"},
        {"/srv/ra/", "/srv/ra/"},
        {"/srv/ra", "/srv/ra\\"},
        {"\\", "\\"},
        {"/", "/"},
        {Text(255, 'd'), Text(255, 'd') + "\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithBackslash(c.directory), c.expected) << "directory [" << c.directory << "]";
    }
}

// A run whose console is the test doubles, for the operations that take a Run.
class RunTest : public ::testing::Test {
  protected:
    quelt::testing::VirtualClock clock_;
    quelt::testing::ScriptedKeyboard keyboard_;
    quelt::testing::RecordingMonitor monitor_;
    console::Console console_{clock_, keyboard_, monitor_};
    files::HostFileSystem files_;
};

// QUELT_LOCK_WAIT is whole seconds from 0 to a day; anything else is the
// default, and the sysop is told, as a whole run shows.
TEST(LockWait, IsWholeSecondsUpToADayOrTheDefault) {
    const struct {
        const char* value;  // null: not set
        std::uint32_t seconds;
        bool valid;
    } cases[] = {
        {nullptr, 60, true},
        {"", 60, true},
        {"0", 0, true},
        {"7", 7, true},
        {"0042", 42, true},
        {"86400", 86400, true},
        {"86401", 60, false},
        {"abc", 60, false},
        {"-1", 60, false},
        {"1.5", 60, false},
        {" 5", 60, false},
        {"5s", 60, false},
        {"99999999999999999999999", 60, false},
    };
    for (const auto& c : cases) {
        files::HostFileSystem files;
        files.environment = {"PATH=/bin"};
        if (c.value != nullptr) {
            files.environment.push_back(std::string("QUELT_LOCK_WAIT=") + c.value);
        }
        const LockWait wait = LockWaitOf(files);
        EXPECT_EQ(wait.seconds, c.seconds) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(wait.valid, c.valid) << (c.value ? c.value : "(unset)");
    }

    quelt::testing::TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    quelt::testing::RunSettings settings;
    settings.environment = board.Environment();
    settings.environment->push_back("QUELT_LOCK_WAIT=5 minutes");
    const quelt::testing::BoardRun run = quelt::testing::RunOnBoard(board, settings);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.standard_error,
              "quelt: QUELT_LOCK_WAIT=5 minutes: not a whole number of seconds from 0 to 86400; "
              "the run waits 60 s for another run's lock\n");
}

TEST_F(RunTest, HostDirectoryTakesTheFirstEntryOfTheUpperCaseName) {
    const struct {
        std::vector<std::string> environment;
        Text name;
        Text expected;
    } cases[] = {
        {{"RA=C:\\RA"}, "RA", "C:\\RA\\"},
        {{"RA=C:\\RA\\"}, "RA", "C:\\RA\\"},
        {{"RA=C:"}, "RA", "C:\\"},
        {{"RA=/srv/bbs/ra"}, "RA", "/srv/bbs/ra\\"},
        {{"RA=/srv/bbs/ra/"}, "RA", "/srv/bbs/ra/"},
        {{"RA=c:\\ra"}, "ra", "c:\\ra\\"},
        {{"RAX=wrong", "XRA=wrong", "RA=right"}, "RA", "right\\"},
        {{"RA=first", "RA=second"}, "RA", "first\\"},
        {{"FD=C:\\FD", "RA=C:\\RA"}, "FD", "C:\\FD\\"},
        {{"RA= spaced = "}, "RA", " spaced = \\"},
        {{"RA=" + std::string(300, 'a')}, "RA", std::string(300, 'a') + "\\"},
    };
    for (const auto& c : cases) {
        files_.environment = c.environment;
        EXPECT_EQ(HostDirectory(console_, files_, c.name), c.expected)
            << c.name << " in " << c.environment[0];
    }
}

TEST_F(RunTest, UnsetOrEmptyVariableEndsTheRunWithTheMissingEnvironmentScreen) {
    const std::vector<std::string> environments[] = {
        {}, {"RA="}, {"ra=C:\\RA"}, {"RAX=C:\\RA"}, {"RA=", "RA=C:\\RA"}};
    for (const auto& environment : environments) {
        files_.environment = environment;
        try {
            HostDirectory(console_, files_, "RA");
            ADD_FAILURE() << "returned for " << environment.size() << " entries";
        } catch (const RunEnded& ended) {
            EXPECT_EQ(ended.exit_code, 100);
            EXPECT_EQ(ended.kind, EndKind::kErrorScreen);
        }
    }
}

// CONFIG.RA in a board's RA folder.
class HostConfigTest : public quelt::testing::WholeRunTest {
  protected:
    HostConfigTest() {}

    // The run's exit code, when ReadHostConfig ended it; the failure line that
    // the run then writes is kept in failure_line_.
    std::optional<int> Read() {
        failure_line_.clear();
        try {
            config_ = ReadHostConfig(console_, invocation_.files);
            return std::nullopt;
        } catch (const RunEnded& ended) {
            if (ended.kind == EndKind::kRuntimeFailure) {
                failure_line_ = FailureLine(ended.exit_code, ended.where);
            }
            return ended.exit_code;
        }
    }

    std::string failure_line_;

    console::Console console_{clock_, keyboard_, monitor_};
    HostConfig config_;
};

TEST_F(HostConfigTest, FieldsComeFromTheirOffsets) {
    ConfigFields fields;
    fields.BulletinPath = "C:\\BBS\\BULL";
    fields.CreditName = "Harbour Light BBS";
    fields.ExcludedName = std::string(35, 'n') + "TAIL";
    fields.ExcludeNameFlag = 7;
    std::string image = ConfigImage(fields);
    image += std::string(1000, '\xee');            // bytes beyond the 6,331 are never read
    WriteBytes(board_.ra() / "config.ra", image);  // found under any case

    EXPECT_EQ(Read(), std::nullopt);
    const HostConfig& config = config_;
    EXPECT_EQ(BulletinPath(config), "C:\\BBS\\BULL");
    EXPECT_EQ(CreditName(config), "Harbour Light BBS");
    EXPECT_TRUE(ExcludeNameFlag(config));
    EXPECT_EQ(ExcludedName(config), std::string(35, 'n'));
    EXPECT_EQ(config.image[6330], static_cast<std::uint8_t>(image[6330]));
    EXPECT_EQ(stdout_.Text(), "");
}

TEST_F(HostConfigTest, ShortFileReadsAsEmptyFieldsAfterTheBulletinDirectory) {
    ConfigFields fields;
    fields.BulletinPath = "BULL";
    fields.CreditName = "Name";
    fields.ExcludedName = "Somebody";
    fields.ExcludeNameFlag = 1;
    // Cut right after BulletinPath, inside CreditName, and before the flag.
    for (const std::size_t bytes : {std::size_t{817}, std::size_t{1261}, std::size_t{1400}}) {
        config_.image.fill(0xAA);  // stale bytes must not survive the read
        fields.image_bytes = bytes;
        WriteBytes(board_.ra() / "CONFIG.RA", ConfigImage(fields));
        EXPECT_EQ(Read(), std::nullopt) << bytes << " bytes";
        const HostConfig& config = config_;
        EXPECT_EQ(BulletinPath(config), "BULL") << bytes << " bytes";
        EXPECT_EQ(config.image[6330], 0) << bytes << " bytes";
        EXPECT_FALSE(ExcludeNameFlag(config)) << bytes << " bytes";
        EXPECT_EQ(ExcludedName(config), "") << bytes << " bytes";
    }
}

// A file that ends before its bulletin directory does would send the
// bulletins into the root directory: the run ends on an error screen instead,
// which names the file.
TEST_F(HostConfigTest, FileWithoutItsBulletinDirectoryEndsOnAnErrorScreen) {
    ConfigFields fields;
    fields.BulletinPath = "BULL";
    for (const std::size_t bytes :
         {std::size_t{0}, std::size_t{500}, std::size_t{812}, std::size_t{813}, std::size_t{816}}) {
        fields.image_bytes = bytes;
        WriteBytes(board_.ra() / "CONFIG.RA", ConfigImage(fields));
        monitor_.announced.clear();
        EXPECT_EQ(Read(), 1) << bytes << " bytes";
        ASSERT_EQ(monitor_.announced.size(), 1u) << bytes << " bytes";
        const std::string file = (board_.ra() / "CONFIG.RA").make_preferred().string();
        EXPECT_NE(monitor_.announced[0].find(file + " is too short to name a bulletin directory"),
                  std::string::npos)
            << monitor_.announced[0];
    }
}

TEST_F(HostConfigTest, ExclusionNeedsTheFlagAndCountBytesAreTrusted) {
    ConfigFields fields;
    fields.ExcludedName = "Sysop";
    fields.ExcludeNameFlag = 0;
    std::string image = ConfigImage(fields);
    image[1258] = static_cast<char>(255);  // CreditName: a count beyond its room is used whole
    WriteBytes(board_.ra() / "CONFIG.RA", image);
    ASSERT_EQ(Read(), std::nullopt);
    EXPECT_FALSE(ExcludeNameFlag(config_));
    EXPECT_EQ(ExcludedName(config_), "");
    EXPECT_EQ(CreditName(config_), image.substr(1259, 255));
}

TEST_F(HostConfigTest, ReadOnlyConfigurationIsReadNormally) {
    ConfigFields fields;
    fields.CreditName = "RO";
    WriteBytes(board_.ra() / "CONFIG.RA", ConfigImage(fields));
    fs::permissions(board_.ra() / "CONFIG.RA", fs::perms::owner_read);
    EXPECT_EQ(Read(), std::nullopt);
    EXPECT_EQ(CreditName(config_), "RO");
}

TEST_F(HostConfigTest, FailuresEndTheRunWithTheFailureLine) {
    const struct {
        const char* what;
        std::vector<std::string> environment;  // besides RA and FD of the board
        bool config_is_folder;
        int exit_code;
        std::string line;
    } cases[] = {
        {"CONFIG.RA missing", {}, false, 2, "Runtime error 002 at 1000:0130.\r\n"},
        {"RA folder missing",
         {"RA=" + (board_.root() / "nothing").string()},
         false,
         3,
         "Runtime error 003 at 1000:0130.\r\n"},
        {"RA on a missing drive",
         {"RA=" + quelt::testing::DriveWithoutDisk() + "\\RA"},
         false,
         3,
         "Runtime error 003 at 1000:0130.\r\n"},
        {"CONFIG.RA a folder", {}, true, 5, "Runtime error 005 at 1000:0130.\r\n"},
        {"RA unset", {"RA="}, false, 100, ""},
    };
    ASSERT_FALSE(quelt::testing::DriveWithoutDisk().empty()) << "every drive letter is taken";
    for (const auto& c : cases) {
        invocation_.files.environment = c.environment;
        for (const std::string& entry : board_.Environment()) {
            invocation_.files.environment.push_back(entry);
        }
        fs::remove_all(board_.ra() / "CONFIG.RA");
        if (c.config_is_folder) {
            fs::create_directory(board_.ra() / "CONFIG.RA");
        }
        EXPECT_EQ(Read(), c.exit_code) << c.what;
        EXPECT_EQ(failure_line_, c.line) << c.what;
    }
}

}  // namespace
}  // namespace quelt::run
