// The file layer against a real file system in a temporary folder: path texts,
// case-insensitive names, drives, the error codes, buffered reading and the
// bulletin's atomic replacement.

#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/interrupt.h"
#include "support/case_names.h"
#include "support/file_faults.h"
#include "support/host_files.h"
#include "support/records.h"
#include "support/whole_run.h"

namespace quelt::files {
namespace {

namespace fs = std::filesystem;
using quelt::testing::DirectoryListing;
using quelt::testing::FileFaults;
using quelt::testing::ReadBytes;
using quelt::testing::WriteBytes;

mode_t PermissionBits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A scratch folder that is the current directory while the test runs, with a
// drive C: that stands for it.
class FileLayer : public ::testing::Test {
  protected:
    FileLayer() : cwd_(board_.root()) {
        files_.environment = {"PATH=/bin", "QUELT_DRIVE_C=" + root().string()};
    }
    const fs::path& root() const { return board_.root(); }

    quelt::testing::TempBoard board_;
    quelt::testing::ScopedCurrentDirectory cwd_;
    HostFileSystem files_;
};

// ---------------------------------------------------------------------------
// Path texts

struct PathCase {
    const char* text;
    std::optional<std::string> expected;  // "<root>" stands for the scratch folder
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class PathTexts : public FileLayer, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTexts, ResolveToTheHostPath) {
    fs::create_directories(root() / "Host" / "Sub");
    WriteBytes(root() / "Host" / "Config.ra", "x");
    for (const char* name : {"Dup", "DUP", "dup"}) {
        fs::create_directory(root() / "Host" / name);
    }

    const PathCase& c = GetParam();
    std::string text = c.text;
    const std::string root_text = root().string();
    for (std::size_t at; (at = text.find("<root\\>")) != std::string::npos;) {
        text.replace(at, 7, Backslashed(root_text));
    }
    std::optional<std::string> expected = c.expected;
    if (expected) {
        for (std::size_t at; (at = expected->find("<root>")) != std::string::npos;) {
            expected->replace(at, 6, root_text);
        }
    }
    EXPECT_EQ(HostPath(files_, text), expected) << "path text " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathTexts,
    ::testing::Values(
        PathCase{"HOST\\CONFIG.RA", "Host/Config.ra"}, PathCase{"host/config.RA", "Host/Config.ra"},
        PathCase{"Host\\\\Config.ra", "Host/Config.ra"},  // separators in a row count as one
        PathCase{"host\\sub\\", "Host/Sub"}, PathCase{"HOST\\NEW.TXT", "Host/NEW.TXT"},
        PathCase{"MISSING\\Sub\\Name", "MISSING/Sub/Name"},
        PathCase{"host\\.\\CONFIG.RA", "Host/./Config.ra"},
        // exact first, else the first name in byte order
        PathCase{"host\\dup", "Host/dup"}, PathCase{"host\\dUp", "Host/DUP"},
        PathCase{"C:\\HOST\\CONFIG.RA", "<root>/Host/Config.ra"},
        PathCase{"c:/host/config.ra", "<root>/Host/Config.ra"},
        PathCase{"C:HOST\\CONFIG.RA", "<root>/Host/Config.ra"}, PathCase{"C:", "<root>"},
        PathCase{"C:\\", "<root>"}, PathCase{"D:\\HOST\\CONFIG.RA", std::nullopt},
        PathCase{"d:", std::nullopt},
        PathCase{"<root\\>\\HOST\\CONFIG.RA", "<root>/Host/Config.ra"}, PathCase{"\\", "/"},
        PathCase{"", ""}),
    [](const ::testing::TestParamInfo<PathCase>& info) {
        return quelt::testing::CaseNameOf(info.param.text);
    });

TEST_F(FileLayer, DriveWithEmptyValueDoesNotExist) {
    files_.environment = {"QUELT_DRIVE_E="};
    EXPECT_EQ(HostPath(files_, "E:\\X"), std::nullopt);
    InputFile input;
    EXPECT_EQ(input.Open(files_, "E:\\X"), 3);
    BulletinFile bulletin;
    EXPECT_EQ(bulletin.Create(files_, "E:\\QUELT.ANS"), 3);
}

TEST_F(FileLayer, LongPathsAreNotCut) {
    const std::string long_name(70, 'n');
    fs::create_directories(root() / long_name / long_name);
    WriteBytes(root() / long_name / long_name / "DATA.BIN", "abc");
    const std::string text = "C:\\" + long_name + "\\" + long_name + "\\data.bin";
    ASSERT_GT(text.size(), 79u);
    bool exists = false;
    EXPECT_EQ(FileExists(files_, text, exists), 0);
    EXPECT_TRUE(exists);
    InputFile input;
    ASSERT_EQ(input.Open(files_, text), 0);
    char bytes[8] = {};
    std::size_t got = 0;
    EXPECT_EQ(input.Read(bytes, sizeof bytes, got), 0);
    EXPECT_EQ(std::string(bytes, got), "abc");
}

// ---------------------------------------------------------------------------
// Existence

TEST_F(FileLayer, FileExistsCountsRegularFilesOnly) {
    fs::create_directory(root() / "dir");
    WriteBytes(root() / "plain.txt", "x");
    WriteBytes(root() / ".hidden", "x");
    fs::create_symlink("plain.txt", root() / "link-to-file");
    fs::create_symlink("dir", root() / "link-to-dir");
    fs::create_symlink("nowhere", root() / "dangling");
    ASSERT_EQ(mkfifo((root() / "fifo").c_str(), 0600), 0);
    WriteBytes(root() / "locked.txt", "x");
    fs::permissions(root() / "locked.txt", fs::perms::none);

    fs::create_symlink("/dev/null", root() / "link-to-device");
    // A FIFO or a device is no data file: it is refused, and said what it is.
    const struct {
        const char* text;
        bool exists;
        FileCode code = 0;
        const char* refusal = "";
    } cases[] = {
        {"plain.txt", true},
        {"PLAIN.TXT", true},
        {".hidden", true},
        {"locked.txt", true},
        {"link-to-file", true},
        {"C:\\PLAIN.TXT", true},
        {"dir", false},
        {"DIR", false},
        {"link-to-dir", false},
        {"dangling", false},
        {"fifo", false, 5, "A named pipe (FIFO), not a regular file"},
        {"FIFO", false, 5, "A named pipe (FIFO), not a regular file"},
        {"link-to-device", false, 5, "A character device, not a regular file"},
        {"missing.txt", false},
        {"dir\\missing", false},
        {"plain.txt\\x", false},
        {"Q:\\PLAIN.TXT", false},
        {"", false},
    };
    for (const auto& c : cases) {
        bool exists = !c.exists;
        std::string refusal = "stale";
        EXPECT_EQ(FileExists(files_, c.text, exists, refusal), c.code) << c.text;
        EXPECT_EQ(exists, c.exists) << c.text;
        EXPECT_EQ(refusal, c.refusal) << c.text;
    }
}

// What a directory for data files turns out to be, for the sysop to be told.
TEST_F(FileLayer, KindOfPathTellsDirectoriesFilesAndNothing) {
    fs::create_directory(root() / "Mail");
    WriteBytes(root() / "plain.txt", "x");
    fs::create_symlink("Mail", root() / "link-to-dir");
    ASSERT_EQ(mkfifo((root() / "fifo").c_str(), 0600), 0);

    const struct {
        const char* text;
        PathKind kind;
    } cases[] = {
        {"Mail", PathKind::kDirectory},       {"MAIL\\", PathKind::kDirectory},
        {"C:\\mail/", PathKind::kDirectory},  {"link-to-dir", PathKind::kDirectory},
        {"C:", PathKind::kDirectory},         {"plain.txt", PathKind::kFile},
        {"fifo", PathKind::kOther},           {"missing", PathKind::kNothing},
        {"plain.txt\\x", PathKind::kNothing}, {"Mail\\missing\\x", PathKind::kNothing},
        {"Q:\\MAIL", PathKind::kNoDrive},     {"", PathKind::kNothing},
    };
    for (const auto& c : cases) {
        PathKind kind = PathKind::kOther;
        EXPECT_EQ(KindOfPath(files_, c.text, kind), 0) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }

    // An answer that cannot be had is a failure with its code: the path is
    // found as written (the first call), then its status fails.
    FileFaults faults;
    faults.FailCall(2, EIO);
    files_.calls = faults.calls();
    PathKind kind = PathKind::kDirectory;
    EXPECT_EQ(KindOfPath(files_, "Mail", kind), 162);
}

// A test that cannot tell whether the file is there is a failure, not an
// absent file: the run must not quietly leave a section out.
TEST_F(FileLayer, FileExistsFailsWhenTheAnswerCannotBeHad) {
    fs::create_directory(root() / "Dir");
    WriteBytes(root() / "Dir" / "Data.bin", "x");
    const struct {
        const char* text;
        std::uint64_t failing_call;  // of the lookup: 1 is the first
        int error_number;
        FileCode code;
    } cases[] = {
        // The path as written, then each component in turn: "DIR", then the
        // listing of the current directory for another case of it.
        {"DIR\\DATA.BIN", 3, EACCES, 5},  // the directory may not be searched
        {"DIR\\DATA.BIN", 4, EMFILE, 4},  // nor listed
        // "Dir" is found as written; then "Missing" inside it.
        {"Dir\\Missing", 4, EIO, 162},   // the file's own status
        {"Dir\\Missing", 4, ENOENT, 0},  // plainly not there
    };
    for (const auto& c : cases) {
        FileFaults faults;
        faults.FailCall(c.failing_call, c.error_number);
        files_.calls = faults.calls();
        bool exists = true;
        EXPECT_EQ(FileExists(files_, c.text, exists), c.code) << c.text << " " << c.failing_call;
        EXPECT_FALSE(exists) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Error codes

TEST(CodeForErrno, MapsTheHostErrorsOntoTheRunCodes) {
    const struct {
        int error_number;
        FileCode code;
    } cases[] = {
        {0, 0},        {ENOENT, 2},  {ENOTDIR, 3}, {ELOOP, 3},      {ENAMETOOLONG, 3},
        {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},      {EISDIR, 5},
        {EBADF, 6},    {ENOMEM, 8},  {EXDEV, 17},  {ENXIO, 21},     {EBUSY, 32},
        {ETXTBSY, 32}, {EEXIST, 80}, {EINVAL, 87}, {ENOSPC, 101},   {EDQUOT, 101},
        {EFBIG, 101},  {EROFS, 150}, {EIO, 162},   {EOVERFLOW, 31}, {ENOTEMPTY, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeForErrno(c.error_number), c.code) << "errno " << c.error_number;
    }
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(FileLayer, ReadsRecordsAcrossBlocksAndEndsWithAShortRead) {
    // Larger than one read block and not a multiple of the record size.
    std::string content(700'001, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    WriteBytes(root() / "LASTCALL.BBS", content);

    InputFile input;
    ASSERT_EQ(input.Open(files_, "lastcall.bbs"), 0);
    std::string read_back;
    char record[118];
    bool at_end = false;
    std::size_t last_got = 0;
    while (true) {
        ASSERT_EQ(input.AtEnd(at_end), 0);
        if (at_end) {
            break;
        }
        ASSERT_EQ(input.Read(record, sizeof record, last_got), 0);
        read_back.append(record, last_got);
    }
    EXPECT_EQ(last_got, content.size() % sizeof record);
    EXPECT_TRUE(read_back == content);

    std::size_t got = 99;
    EXPECT_EQ(input.Read(record, sizeof record, got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(input.Close(), 0);
    EXPECT_EQ(input.Read(record, sizeof record, got), 6);
    EXPECT_EQ(input.Close(), 6);

    // A read larger than the block, and reopening the same object.
    ASSERT_EQ(input.Open(files_, "LASTCALL.BBS"), 0);
    std::string whole(content.size() + 10, '\0');
    ASSERT_EQ(input.Read(whole.data(), whole.size(), got), 0);
    EXPECT_EQ(got, content.size());
    whole.resize(got);
    EXPECT_TRUE(whole == content);
}

TEST_F(FileLayer, EmptyFileIsAtItsEndAtOnce) {
    WriteBytes(root() / "EMPTY.HIS", "");
    InputFile input;
    ASSERT_EQ(input.Open(files_, "EMPTY.HIS"), 0);
    bool at_end = false;
    EXPECT_EQ(input.AtEnd(at_end), 0);
    EXPECT_TRUE(at_end);
}

TEST_F(FileLayer, OpenForReadingReportsWhyItFailed) {
    fs::create_directory(root() / "dir");
    WriteBytes(root() / "plain.txt", "x");
    WriteBytes(root() / "locked.txt", "x");
    fs::permissions(root() / "locked.txt", fs::perms::none);

    const struct {
        const char* text;
        FileCode code;
    } cases[] = {
        {"missing.txt", 2},   {"C:\\missing.txt", 2}, {"nodir\\file.txt", 3},
        {"plain.txt\\x", 3},  {"Q:\\plain.txt", 3},   {"dir", 5},
        {"C:\\PLAIN.TXT", 0},
    };
    for (const auto& c : cases) {
        InputFile input;
        EXPECT_EQ(input.Open(files_, c.text), c.code) << c.text;
    }
    InputFile locked;
    if (geteuid() == 0) {
        EXPECT_EQ(locked.Open(files_, "locked.txt"), 0) << "root reads any file";
    } else {
        EXPECT_EQ(locked.Open(files_, "locked.txt"), 5);
    }
}

// ---------------------------------------------------------------------------
// Bulletins

class Bulletins : public FileLayer {
  protected:
    Bulletins() {
        fs::create_directory(dir());
        previous_mask_ = umask(022);
    }
    ~Bulletins() override { umask(previous_mask_); }
    fs::path dir() const { return root() / "bull"; }

    static FileCode WriteText(BulletinFile& bulletin, const std::string& text) {
        return bulletin.Write(text.data(), text.size());
    }

    mode_t previous_mask_ = 0;
};

TEST_F(Bulletins, NewBulletinIsCreatedUnderTheUpperCaseNameOnClose) {
    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files_, "C:\\BULL\\QUELT.ANS"), 0);
    EXPECT_TRUE(bulletin.IsOpen());
    // Larger than the write block, so that the content reaches the file in parts.
    std::string content;
    for (int i = 0; content.size() < 600'000; ++i) {
        content += "line " + std::to_string(i) + "\r\n";
    }
    // Small writes that the block gathers, and large ones that go straight to
    // the file after what the block holds.
    std::size_t written = 0;
    for (const std::size_t part : {5, 40'000, 7, 100, 300'000}) {
        ASSERT_EQ(WriteText(bulletin, content.substr(written, part)), 0);
        written += part;
    }
    ASSERT_EQ(WriteText(bulletin, content.substr(written)), 0);
    EXPECT_FALSE(fs::exists(dir() / "QUELT.ANS")) << "not in place before Close";
    ASSERT_EQ(bulletin.Close(), 0);
    EXPECT_FALSE(bulletin.IsOpen());

    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});
    EXPECT_TRUE(ReadBytes(dir() / "QUELT.ANS") == content);
    EXPECT_EQ(PermissionBits(dir() / "QUELT.ANS"), 0644u);
    EXPECT_EQ(bulletin.Close(), 6);
    EXPECT_EQ(WriteText(bulletin, "x"), 6);
}

TEST_F(Bulletins, ExistingBulletinIsReplacedUnderItsOwnCaseKeepingItsPermissions) {
    WriteBytes(dir() / "quelt.ans", "old bulletin");
    fs::permissions(dir() / "quelt.ans", static_cast<fs::perms>(0640));
    WriteBytes(dir() / "QUELT.ASC", "other flavour");

    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files_, "bull/QUELT.ANS"), 0);
    ASSERT_EQ(WriteText(bulletin, "new bulletin"), 0);
    // Until Close, the previous bulletin is there byte for byte.
    EXPECT_EQ(ReadBytes(dir() / "quelt.ans"), "old bulletin");
    ASSERT_EQ(bulletin.Close(), 0);

    EXPECT_EQ(DirectoryListing(dir()), (std::vector<std::string>{"QUELT.ASC", "quelt.ans"}));
    EXPECT_EQ(ReadBytes(dir() / "quelt.ans"), "new bulletin");
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), "other flavour");
    EXPECT_EQ(PermissionBits(dir() / "quelt.ans"), 0640u);
}

// A replaced bulletin keeps who may read and write it, and nothing else: no
// set-ID or sticky bit, no execute bit, comes to the new file.
TEST_F(Bulletins, OnlyTheReadAndWriteBitsOfTheReplacedBulletinAreKept) {
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {
        {04755, 0644}, {02775, 0664}, {01666, 0666}, {06711, 0600}, {0640, 0640}, {0604, 0604},
    };
    for (const auto& c : cases) {
        WriteBytes(dir() / "QUELT.ANS", "old");
        ASSERT_EQ(chmod((dir() / "QUELT.ANS").c_str(), c.before), 0);
        BulletinFile bulletin;
        ASSERT_EQ(bulletin.Create(files_, "bull\\QUELT.ANS"), 0) << std::oct << c.before;
        ASSERT_EQ(WriteText(bulletin, "new"), 0);
        ASSERT_EQ(bulletin.Close(), 0);
        EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "new");
        EXPECT_EQ(PermissionBits(dir() / "QUELT.ANS"), c.after) << std::oct << c.before;
    }
}

// A new file that everyone is to read (a web page for a web server's user)
// is made readable by all whatever the run's file creation mask, writable by
// its owner alone; one that it replaces keeps its own read and write bits.
TEST_F(Bulletins, ANewFileForEveryoneIsReadableByAllAndAReplacedOneKeepsItsBits) {
    const struct {
        NewFileReaders readers;
        std::optional<mode_t> before;  // the file replaced, if any
        mode_t after;
    } cases[] = {
        {NewFileReaders::kEveryone, std::nullopt, 0644},
        {NewFileReaders::kAsMasked, std::nullopt, 0600},
        {NewFileReaders::kEveryone, 0640, 0640},
        {NewFileReaders::kEveryone, 04604, 0604},
    };
    umask(077);
    for (const auto& c : cases) {
        fs::remove(dir() / "index.html");
        if (c.before) {
            WriteBytes(dir() / "index.html", "old");
            ASSERT_EQ(chmod((dir() / "index.html").c_str(), *c.before), 0);
        }
        BulletinFile page;
        ASSERT_EQ(page.Create(files_, "bull/index.html", nullptr, CreateMode::kMake, c.readers), 0);
        ASSERT_EQ(WriteText(page, "new"), 0);
        ASSERT_EQ(page.Close(), 0);
        EXPECT_EQ(PermissionBits(dir() / "index.html"), c.after)
            << std::oct << c.before.value_or(0) << " " << static_cast<int>(c.readers);
    }
}

// Every byte written, in small writes that the block gathers and large ones
// that go straight to the file, reaches the copy in order, and the file.
TEST_F(Bulletins, WritesAreCopiedInOrderUntilTheCopyIsStopped) {
    std::string content;
    for (int i = 0; content.size() < 600'000; ++i) {
        content += "line " + std::to_string(i) + "\r\n";
    }
    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files_, "bull\\QUELT.ANS"), 0);
    std::string copied;
    bulletin.CopyWritesTo([&copied](std::string_view bytes) { copied += bytes; });
    std::size_t written = 0;
    for (const std::size_t part : {5, 40'000, 0, 7, 300'000}) {
        ASSERT_EQ(WriteText(bulletin, content.substr(written, part)), 0);
        written += part;
    }
    ASSERT_EQ(WriteText(bulletin, content.substr(written)), 0);
    EXPECT_TRUE(copied == content);
    bulletin.CopyWritesTo(nullptr);
    ASSERT_EQ(WriteText(bulletin, "more"), 0);
    EXPECT_EQ(copied.size(), content.size());
    ASSERT_EQ(bulletin.Close(), 0);
    EXPECT_TRUE(ReadBytes(dir() / "QUELT.ANS") == content + "more");
}

TEST_F(Bulletins, BulletinReachedThroughALinkIsReplacedAtItsTarget) {
    fs::create_directory(root() / "real");
    WriteBytes(root() / "real" / "target.ans", "old");
    fs::permissions(root() / "real" / "target.ans", static_cast<fs::perms>(0604));
    fs::create_symlink("../real/target.ans", dir() / "QUELT.ANS");

    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files_, "C:\\bull\\quelt.ans"), 0);
    ASSERT_EQ(WriteText(bulletin, "new"), 0);
    ASSERT_EQ(bulletin.Close(), 0);

    EXPECT_TRUE(fs::is_symlink(dir() / "QUELT.ANS"));
    EXPECT_EQ(ReadBytes(root() / "real" / "target.ans"), "new");
    EXPECT_EQ(PermissionBits(root() / "real" / "target.ans"), 0604u);
    EXPECT_EQ(DirectoryListing(root() / "real"), std::vector<std::string>{"target.ans"});
    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});
}

// Whose links the way to a bulletin runs through decides whether it is
// followed: only links of the run's user or of root are. "QUELT.ANS" in the
// bulletin folder is the first link; it may point at a second link, "hop",
// which points at "target.ans" outside the folder.
struct LinkCase {
    const char* name;
    bool through_hop;   // QUELT.ANS -> hop -> target.ans, else QUELT.ANS -> target.ans
    uid_t first_owner;  // kRunUser: the run's own user; any other value: that user
    uid_t hop_owner;
    bool target_exists;
    FileCode code;      // 0: the target is replaced; 5: nothing changes
    const char* named;  // the link that a refusal names: "QUELT.ANS" or "hop"
    const char* words;  // the start of the explanation of a refusal
};
constexpr uid_t kRunUser = static_cast<uid_t>(-1);
constexpr uid_t kOtherUser = 4242;

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class BulletinLinks : public Bulletins, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(BulletinLinks, AreFollowedOnlyWhenTheRunsUserOrRootMadeThem) {
    const LinkCase& c = GetParam();
    if ((c.first_owner != kRunUser || c.hop_owner != kRunUser) && geteuid() != 0) {
        GTEST_SKIP() << "a link of another user can only be made by root";
    }
    const fs::path outside = root() / "outside";
    fs::create_directory(outside);
    if (c.target_exists) {
        WriteBytes(outside / "target.ans", "the target's own bytes");
        fs::permissions(outside / "target.ans", static_cast<fs::perms>(0600));
    }
    const auto make_link = [](const fs::path& to, const fs::path& link, uid_t owner) {
        fs::create_symlink(to, link);
        if (owner != kRunUser) {
            ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
        }
    };
    if (c.through_hop) {
        make_link(outside / "target.ans", dir() / "hop", c.hop_owner);
        make_link("hop", dir() / "QUELT.ANS", c.first_owner);
    } else {
        make_link(outside / "target.ans", dir() / "QUELT.ANS", c.first_owner);
    }
    const std::vector<std::string> folder_before = DirectoryListing(dir());

    BulletinFile bulletin;
    const FileCode code = bulletin.Create(files_, "bull/QUELT.ANS");
    ASSERT_EQ(code, c.code);
    if (code == 0) {
        ASSERT_EQ(WriteText(bulletin, "new"), 0);
        ASSERT_EQ(bulletin.Close(), 0);
        EXPECT_EQ(ReadBytes(outside / "target.ans"), "new");
        EXPECT_EQ(PermissionBits(outside / "target.ans"), 0600u);
    } else {
        EXPECT_EQ(bulletin.FailedPath(), (fs::path("bull") / c.named).string());
        EXPECT_EQ(std::string(bulletin.Explanation()).rfind(c.words, 0), 0u)
            << bulletin.Explanation();
        if (c.target_exists) {
            EXPECT_EQ(ReadBytes(outside / "target.ans"), "the target's own bytes");
        }
        EXPECT_EQ(DirectoryListing(outside), c.target_exists
                                                 ? std::vector<std::string>{"target.ans"}
                                                 : std::vector<std::string>{})
            << "nothing is created where a link points";
    }
    EXPECT_EQ(DirectoryListing(dir()), folder_before) << "no stray file beside the links";
}

INSTANTIATE_TEST_SUITE_P(
    Owners, BulletinLinks,
    ::testing::Values(LinkCase{"OwnLink", false, kRunUser, kRunUser, true, 0, "", ""},
                      LinkCase{"OwnLinksInARow", true, kRunUser, kRunUser, true, 0, "", ""},
                      LinkCase{"RootsLink", false, 0, kRunUser, true, 0, "", ""},
                      LinkCase{"AnotherUsersLink", false, kOtherUser, kRunUser, true, 5,
                               "QUELT.ANS", "Symbolic link owned by 4242 (only links of "},
                      LinkCase{"OwnLinkToAnotherUsersLink", true, kRunUser, kOtherUser, true, 5,
                               "hop", "Symbolic link owned by 4242 (only links of "},
                      LinkCase{"OwnLinkToNothing", false, kRunUser, kRunUser, false, 5, "QUELT.ANS",
                               "Symbolic link to "},
                      LinkCase{"AnotherUsersLinkToNothing", false, kOtherUser, kRunUser, false, 5,
                               "QUELT.ANS", "Symbolic link owned by 4242"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(Bulletins, FailuresNameWhatTheyAreAboutAndSayWhatToDo) {
    // A bulletin folder that is missing is named, not the bulletin in it.
    BulletinFile missing;
    EXPECT_EQ(missing.Create(files_, "gone/QUELT.ANS"), 3);
    EXPECT_EQ(missing.FailedPath(), "gone");
    // A read-only bulletin: what makes it writable again.
    WriteBytes(dir() / "QUELT.ANS", "old");
    fs::permissions(dir() / "QUELT.ANS", static_cast<fs::perms>(0444));
    BulletinFile read_only;
    EXPECT_EQ(read_only.Create(files_, "bull/QUELT.ANS"), 5);
    EXPECT_EQ(read_only.Explanation(), "Read-only bulletin (chmod u+w bull/QUELT.ANS)");
    EXPECT_EQ(read_only.FailedPath(), "");
}

// A whole run on a board whose plain bulletin is another user's link to a file
// outside the bulletin folder: the run ends as an access failure naming the
// link, and the file, the link and the previous ANSI bulletin stay as they were.
TEST(WholeRunOverAnUntrustedLink, EndsWithCodeFiveNamingTheLinkAndChangesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a link of another user can only be made by root";
    }
    quelt::testing::TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    WriteBytes(board.bulletins() / "QUELT.ANS", "previous ANSI bulletin\r\n");
    WriteBytes(board.root() / "secret", "root's own file\n");
    fs::permissions(board.root() / "secret", static_cast<fs::perms>(0600));
    const fs::path link = board.bulletins() / "QUELT.ASC";
    fs::create_symlink(board.root() / "secret", link);
    ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);

    const quelt::testing::BoardRun run = quelt::testing::RunOnBoard(board);

    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.standard_output, "Runtime error 005 at 2000:0011.\r\n");
    EXPECT_EQ(run.standard_error, "quelt: " + link.string() +
                                      ": Symbolic link owned by 4242 (only links of root are "
                                      "followed)\n");
    EXPECT_EQ(ReadBytes(board.root() / "secret"), "root's own file\n");
    EXPECT_EQ(PermissionBits(board.root() / "secret"), 0600u);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(board.bulletins() / "QUELT.ANS"), "previous ANSI bulletin\r\n");
    EXPECT_EQ(DirectoryListing(board.bulletins()),
              (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

// What a trial run as root leaves for the nightly run of the board's own user:
// a bulletin of root's that the user may not write, in a folder that the user
// may write. It is refused, with whose it is and the command that mends it. A
// folder of root's that the user may not write is named itself.
TEST_F(Bulletins, OneThatTheRunsUserMayNotWriteIsRefusedWithTheCommandThatMendsIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a bulletin of another user can only be made by root";
    }
    WriteBytes(dir() / "QUELT.ANS", "root's trial bulletin");
    fs::create_directory(root() / "roots");
    quelt::testing::OpenToEveryone(root());
    fs::permissions(dir() / "QUELT.ANS", static_cast<fs::perms>(0644));
    fs::permissions(root() / "roots", static_cast<fs::perms>(0755));
    const std::optional<std::string> report = quelt::testing::AsOrdinaryUser([this] {
        BulletinFile bulletin;
        const FileCode code = bulletin.Create(files_, "bull/QUELT.ANS");
        std::string seen = std::to_string(code) + "|" + std::string(bulletin.Explanation());
        BulletinFile in_roots_folder;
        const FileCode folder_code = in_roots_folder.Create(files_, "roots/QUELT.ANS");
        return seen + "\n" + std::to_string(folder_code) + "|" +
               std::string(in_roots_folder.FailedPath());
    });
    EXPECT_EQ(report, "5|owned by root, not writable by 4242: chown 4242: bull/QUELT.ANS\n5|roots");
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "root's trial bulletin");
    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});
}

TEST_F(Bulletins, UnclosedBulletinLeavesThePreviousFileAndNoStrayFile) {
    WriteBytes(dir() / "QUELT.ANS", std::string("old\r\n\x1a\xff", 7));
    {
        BulletinFile bulletin;
        ASSERT_EQ(bulletin.Create(files_, "bull\\QUELT.ANS"), 0);
        ASSERT_EQ(WriteText(bulletin, std::string(300'000, 'n')), 0);
    }
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), std::string("old\r\n\x1a\xff", 7));
    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});

    {
        BulletinFile never_existed;
        ASSERT_EQ(never_existed.Create(files_, "bull\\QUELT.ASC"), 0);
    }
    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});
}

TEST_F(Bulletins, CreateRefusesWhatCannotBeABulletin) {
    WriteBytes(dir() / "READONLY.ANS", "kept");
    fs::permissions(dir() / "READONLY.ANS", static_cast<fs::perms>(0444));
    // Group and others may write, the owner may not: still read-only, also for root.
    WriteBytes(dir() / "OWNERRO.ANS", "kept");
    fs::permissions(dir() / "OWNERRO.ANS", static_cast<fs::perms>(0466));
    fs::create_directory(dir() / "QUELT.ANS");
    WriteBytes(root() / "afile", "x");

    const struct {
        const char* text;
        FileCode code;
    } cases[] = {
        {"bull\\readonly.ans", 5}, {"bull\\OWNERRO.ANS", 5}, {"bull\\QUELT.ANS", 5},
        {"nodir\\QUELT.ANS", 3},   {"afile\\QUELT.ANS", 3},  {"Q:\\QUELT.ANS", 3},
    };
    for (const auto& c : cases) {
        BulletinFile bulletin;
        EXPECT_EQ(bulletin.Create(files_, c.text), c.code) << c.text;
        EXPECT_FALSE(bulletin.IsOpen()) << c.text;
        EXPECT_EQ(WriteText(bulletin, "x"), 6) << c.text;
    }
    EXPECT_EQ(ReadBytes(dir() / "READONLY.ANS"), "kept");
    EXPECT_EQ(ReadBytes(dir() / "OWNERRO.ANS"), "kept");
    EXPECT_EQ(DirectoryListing(dir()),
              (std::vector<std::string>{"OWNERRO.ANS", "QUELT.ANS", "READONLY.ANS"}));
}

// A bulletin with a second name, or a link to it with one, is never replaced
// nor followed: the other name could be another user's way to a file of the
// run's user. Nothing changes, under either name.
TEST_F(Bulletins, OneOfMoreThanOneHardLinkIsRefused) {
    WriteBytes(root() / "other.ans", "the other name's own bytes");
    ASSERT_EQ(link((root() / "other.ans").c_str(), (dir() / "QUELT.ANS").c_str()), 0);
    fs::create_symlink(root() / "other.ans", root() / "to-other");
    ASSERT_EQ(
        linkat(AT_FDCWD, (root() / "to-other").c_str(), AT_FDCWD, (dir() / "QUELT.ASC").c_str(), 0),
        0);
    const struct {
        const char* text;
        const char* explanation;
    } cases[] = {
        {"bull\\quelt.ans",
         "A file of 2 hard links (a bulletin that has another name is never replaced)"},
        {"bull\\QUELT.ASC",
         "Symbolic link with 2 hard links (a link that has another name is never followed)"},
    };
    for (const auto& c : cases) {
        BulletinFile bulletin;
        EXPECT_EQ(bulletin.Create(files_, c.text), 5) << c.text;
        EXPECT_EQ(bulletin.Explanation(), c.explanation) << c.text;
    }
    EXPECT_EQ(ReadBytes(root() / "other.ans"), "the other name's own bytes");
    EXPECT_EQ(DirectoryListing(dir()), (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

TEST_F(Bulletins, UnwritableDirectoryIsAccessDenied) {
    quelt::testing::OpenToEveryone(root());
    fs::permissions(dir(), static_cast<fs::perms>(0555));
    const std::optional<std::string> code = quelt::testing::AsOrdinaryUser([this] {
        BulletinFile bulletin;
        return std::to_string(bulletin.Create(files_, "bull\\QUELT.ANS"));
    });
    fs::permissions(dir(), static_cast<fs::perms>(0755));
    EXPECT_EQ(code, "5");
}

// A look at a bulletin's place (quelt --check) meets what making the bulletin
// would meet, with the same code, the same words and the same file named, and
// makes, writes, removes, locks and syncs nothing: no such call reaches the
// host, and the folder stays as it was.
TEST_F(Bulletins, LookingOnlyMeetsWhatMakingWouldAndChangesNothing) {
    struct Place {
        const char* name;
        const char* text;
        void (*arrange)(const fs::path& dir);
        FileCode code;
        bool replaces;
    };
    const Place places[] = {
        {"none there yet", "bull\\QUELT.ANS", [](const fs::path&) {}, 0, false},
        {"an old bulletin", "bull\\quelt.ans",
         [](const fs::path& dir) {
             WriteBytes(dir / "QUELT.ANS", "old");
             fs::permissions(dir / "QUELT.ANS", static_cast<fs::perms>(0640));
         },
         0, true},
        {"a read-only bulletin", "bull\\QUELT.ANS",
         [](const fs::path& dir) {
             WriteBytes(dir / "QUELT.ANS", "old");
             fs::permissions(dir / "QUELT.ANS", static_cast<fs::perms>(0444));
         },
         5, true},
        {"a folder in its place", "bull\\QUELT.ANS",
         [](const fs::path& dir) { fs::create_directory(dir / "QUELT.ANS"); }, 5, true},
        {"a link to nothing", "bull\\QUELT.ANS",
         [](const fs::path& dir) { fs::create_symlink(dir / "gone", dir / "QUELT.ANS"); }, 5,
         false},
        {"no folder", "nodir\\QUELT.ANS", [](const fs::path&) {}, 3, false},
        {"a drive without its entry", "Q:\\QUELT.ANS", [](const fs::path&) {}, 3, false},
    };
    const char* const writing_calls[] = {
        "create_new", "write",          "write_two", "keep",      "start_write_out",
        "sync",       "open_directory", "open_lock", "take_lock", "give_lock_up",
        "remove",     "move",           "exchange",  "link"};
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        fs::remove_all(dir());
        fs::create_directory(dir());
        place.arrange(dir());
        const std::vector<std::string> before = DirectoryListing(dir());

        FileFaults counting;
        HostFileSystem looking = files_;
        looking.calls = counting.calls();
        BulletinFile looked;
        const FileCode code = looked.Create(looking, place.text, nullptr, CreateMode::kLookOnly);
        EXPECT_EQ(code, place.code);
        EXPECT_EQ(looked.Place().replaces, place.replaces);
        EXPECT_EQ(WriteText(looked, "the whole bulletin\r\n"), 0) << "writes are taken";
        EXPECT_EQ(looked.Finish(), 0);
        BulletinFile* const pair[] = {&looked};
        EXPECT_EQ(ReplaceBulletins(pair), 0) << "and nothing is put in place";
        for (const char* call : writing_calls) {
            EXPECT_EQ(counting.CountOf(call), 0u) << call;
        }
        EXPECT_EQ(DirectoryListing(dir()), before);
        if (fs::is_regular_file(dir() / "QUELT.ANS")) {
            EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "old");
        }

        BulletinFile made;
        EXPECT_EQ(made.Create(files_, place.text), code) << "making it gives the same";
        EXPECT_EQ(made.FailedPath(), looked.FailedPath());
        EXPECT_EQ(made.Explanation(), looked.Explanation());
        EXPECT_EQ(made.Place().path, looked.Place().path);
    }
    // What an old bulletin is, in the host's words.
    fs::remove_all(dir());
    fs::create_directory(dir());
    WriteBytes(dir() / "QUELT.ANS", "old");
    fs::permissions(dir() / "QUELT.ANS", static_cast<fs::perms>(0604));
    BulletinFile looked;
    ASSERT_EQ(looked.Create(files_, "bull\\QUELT.ANS", nullptr, CreateMode::kLookOnly), 0);
    EXPECT_TRUE(OwnerWords(looked.Place()).starts_with("owned by ")) << OwnerWords(looked.Place());
    EXPECT_TRUE(OwnerWords(looked.Place()).ends_with(", mode 0604")) << OwnerWords(looked.Place());

    // A folder that the run's user may not write in: the look asks the host.
    quelt::testing::OpenToEveryone(root());
    fs::permissions(dir(), static_cast<fs::perms>(0555));
    const std::optional<std::string> codes = quelt::testing::AsOrdinaryUser([this] {
        BulletinFile look;
        const FileCode looked_code =
            look.Create(files_, "bull\\QUELT.ASC", nullptr, CreateMode::kLookOnly);
        BulletinFile make;
        const FileCode made_code = make.Create(files_, "bull\\QUELT.ASC");
        return std::to_string(looked_code) + " " + std::string(look.FailedPath()) + "|" +
               std::to_string(made_code) + " " + std::string(make.FailedPath());
    });
    fs::permissions(dir(), static_cast<fs::perms>(0755));
    EXPECT_EQ(codes, "5 bull|5 bull");
    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});
}

struct WriteFault {
    int error_number;
    FileCode code;
    std::uint64_t after_bytes;
};

void PrintTo(const WriteFault& fault, std::ostream* os) {
    *os << "errno " << fault.error_number << " after " << fault.after_bytes << " bytes";
}

class FailingWrites : public Bulletins, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(FailingWrites, LeaveThePreviousBulletinAndNoStrayFile) {
    const WriteFault& fault = GetParam();
    WriteBytes(dir() / "QUELT.ANS", "previous");
    FileFaults faults;
    faults.FailWritesAfter(fault.after_bytes, fault.error_number);
    files_.calls = faults.calls();

    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files_, "bull\\QUELT.ANS"), 0);
    // The failure shows at the write that reaches the disk, or at Close at the latest.
    FileCode outcome = 0;
    for (int i = 0; i < 100 && outcome == 0; ++i) {
        outcome = WriteText(bulletin, std::string(10'000, 'w'));
    }
    if (outcome == 0) {
        outcome = bulletin.Close();
    } else {
        EXPECT_EQ(WriteText(bulletin, "more"), fault.code) << "the failure stays";
        EXPECT_EQ(bulletin.Close(), fault.code);
    }
    EXPECT_EQ(outcome, fault.code) << "errno " << fault.error_number;
    EXPECT_FALSE(bulletin.IsOpen());
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "previous");
    EXPECT_EQ(DirectoryListing(dir()), std::vector<std::string>{"QUELT.ANS"});
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingWrites,
                         ::testing::Values(WriteFault{ENOSPC, 101, 0},
                                           WriteFault{ENOSPC, 101, 300'000},
                                           WriteFault{EDQUOT, 101, 12}, WriteFault{EIO, 162, 0},
                                           WriteFault{EROFS, 150, 5}),
                         [](const ::testing::TestParamInfo<WriteFault>& info) {
                             const WriteFault& fault = info.param;
                             return "Code" + std::to_string(fault.code) + "After" +
                                    std::to_string(fault.after_bytes) + "Bytes";
                         });

TEST_F(Bulletins, WriteFaultBeyondTheBulletinChangesNothing) {
    FileFaults faults;
    faults.FailWritesAfter(1000, ENOSPC);
    files_.calls = faults.calls();
    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files_, "bull\\QUELT.ANS"), 0);
    ASSERT_EQ(WriteText(bulletin, std::string(1000, 'a')), 0);
    ASSERT_EQ(bulletin.Close(), 0);
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), std::string(1000, 'a'));
}

// ---------------------------------------------------------------------------
// The pair of bulletins

class BulletinPair : public Bulletins {
  protected:
    BulletinPair() {
        WriteBytes(dir() / "QUELT.ANS", "old ansi");
        WriteBytes(dir() / "QUELT.ASC", "old ascii");
    }
    ~BulletinPair() override { ClearBreakRequest(); }

    // Both bulletins written and finished, not yet in place.
    void Finish(BulletinFile& ansi, BulletinFile& ascii) {
        ASSERT_EQ(ansi.Create(files_, "bull\\QUELT.ANS"), 0);
        ASSERT_EQ(ascii.Create(files_, "bull\\QUELT.ASC"), 0);
        ASSERT_EQ(WriteText(ansi, "new ansi"), 0);
        ASSERT_EQ(WriteText(ascii, "new ascii"), 0);
        ASSERT_EQ(ansi.Finish(), 0);
        ASSERT_EQ(ascii.Finish(), 0);
    }
    // Writes and finishes both bulletins through `faults`, then arms it to
    // fail `failing` (the bulletins keep the seam they were made with; 1 is
    // the first call of the replacement) and puts them in place.
    FileCode ReplaceWithFaults(FileFaults& faults,
                               std::initializer_list<std::pair<std::uint64_t, int>> failing) {
        files_.calls = faults.calls();
        BulletinFile ansi;
        BulletinFile ascii;
        Finish(ansi, ascii);
        faults.Reset();
        for (const auto& [call, error] : failing) {
            faults.FailCall(call, error);
        }
        BulletinFile* pair[] = {&ansi, &ascii};
        return ReplaceBulletins(pair);
    }

    // After a replacement that succeeded with a fault armed at `call`: the new
    // pair is in place. True when the fault was never reached, so that no later
    // call is left to fail. Otherwise only removing an old bulletin from under
    // the new file's name failed, which does no harm (the next run removes what
    // is left); it is removed here for the next round.
    bool NewPairInPlace(const FileFaults& faults, std::uint64_t call) {
        EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "new ansi") << "call " << call;
        EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), "new ascii") << "call " << call;
        if (faults.count() < call) {
            EXPECT_EQ(DirectoryListing(dir()),
                      (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
            return true;
        }
        for (const std::string& name : DirectoryListing(dir())) {
            if (name.front() == '.') {
                fs::remove(dir() / name);
            }
        }
        return false;
    }
    void ExpectOld(bool only_these_files = true) {
        EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "old ansi");
        EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), "old ascii");
        if (only_these_files) {
            EXPECT_EQ(DirectoryListing(dir()),
                      (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
        }
    }
};

TEST_F(BulletinPair, FinishedBulletinsReplaceTheOldOnesTogether) {
    BulletinFile ansi;
    BulletinFile ascii;
    Finish(ansi, ascii);
    ExpectOld(false);  // finished is not yet in place
    BulletinFile* pair[] = {&ansi, &ascii};
    ASSERT_EQ(ReplaceBulletins(pair), 0);
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "new ansi");
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), "new ascii");
    EXPECT_EQ(DirectoryListing(dir()), (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
    EXPECT_EQ(ReplaceBulletins(pair), 6) << "a bulletin is put in place once";
}

// Old bulletins large enough to be removed side by side (sparse files here):
// both go once the new ones are in place.
TEST_F(BulletinPair, LargeOldBulletinsAreRemovedOnceReplaced) {
    for (const char* name : {"QUELT.ANS", "QUELT.ASC"}) {
        std::filesystem::resize_file(dir() / name, std::uintmax_t{64} * 1024 * 1024);
    }
    BulletinFile ansi;
    BulletinFile ascii;
    Finish(ansi, ascii);
    BulletinFile* pair[] = {&ansi, &ascii};
    ASSERT_EQ(ReplaceBulletins(pair), 0);
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "new ansi");
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), "new ascii");
    EXPECT_EQ(DirectoryListing(dir()), (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

// New bulletins large enough to be synced side by side, one of them on a
// helper thread: each is whole when FinishBulletins returns, and the pair
// replaces the old one as any pair does. A bulletin that is not finishable
// tells so in its own outcome, and the others finish all the same.
TEST_F(BulletinPair, LargeNewBulletinsAreSyncedSideBySide) {
    const std::string ansi_bytes(std::size_t{33} * 1024 * 1024, 'A');
    const std::string ascii_bytes(std::size_t{32} * 1024 * 1024 + 7, 'a');
    BulletinFile ansi;
    BulletinFile ascii;
    BulletinFile never_opened;
    ASSERT_EQ(ansi.Create(files_, "bull\\QUELT.ANS"), 0);
    ASSERT_EQ(ascii.Create(files_, "bull\\QUELT.ASC"), 0);
    ASSERT_EQ(WriteText(ansi, ansi_bytes), 0);
    ASSERT_EQ(WriteText(ascii, ascii_bytes), 0);
    ASSERT_EQ(ansi.Complete(), 0);
    ASSERT_EQ(ascii.Complete(), 0);
    BulletinFile* finished[] = {&ansi, &never_opened, &ascii};
    FinishOutcome outcomes[3];
    FinishBulletins(finished, outcomes);
    EXPECT_EQ(outcomes[0].code, 0);
    EXPECT_EQ(outcomes[1].code, 6) << "not created: not open";
    EXPECT_EQ(outcomes[2].code, 0);
    BulletinFile* pair[] = {&ansi, &ascii};
    ASSERT_EQ(ReplaceBulletins(pair), 0);
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), ansi_bytes);
    EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), ascii_bytes);
    EXPECT_EQ(DirectoryListing(dir()), (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"}));
}

// Whichever step of putting the pair in place fails, the old pair stays whole,
// a bulletin that did not exist before does not appear, and no new file is left.
TEST_F(BulletinPair, AFailedReplacementPutsBackWhatWasAlreadyPlaced) {
    for (const bool ascii_existed : {true, false}) {
        for (std::uint64_t call = 1;; ++call) {
            WriteBytes(dir() / "QUELT.ANS", "old ansi");
            if (ascii_existed) {
                WriteBytes(dir() / "QUELT.ASC", "old ascii");
            } else {
                fs::remove(dir() / "QUELT.ASC");
            }
            FileFaults faults;
            const FileCode code = ReplaceWithFaults(faults, {{call, EIO}});
            if (code == 0) {
                if (NewPairInPlace(faults, call)) {
                    break;
                }
                continue;
            }
            EXPECT_EQ(code, 162) << "call " << call;
            EXPECT_EQ(ReadBytes(dir() / "QUELT.ANS"), "old ansi") << "call " << call;
            if (ascii_existed) {
                EXPECT_EQ(ReadBytes(dir() / "QUELT.ASC"), "old ascii") << "call " << call;
            }
            EXPECT_EQ(DirectoryListing(dir()),
                      ascii_existed ? (std::vector<std::string>{"QUELT.ANS", "QUELT.ASC"})
                                    : std::vector<std::string>{"QUELT.ANS"})
                << "call " << call;
        }
    }
}

// An old bulletin that its check wrongly finds absent (or one that appears
// after the check) is never renamed over: it is exchanged like any other, so
// that a failure with the second bulletin still puts it back.
TEST_F(BulletinPair, ABulletinSeenAsAbsentIsStillPutBackWhenTheOtherFails) {
    for (std::uint64_t call = 2;; ++call) {
        WriteBytes(dir() / "QUELT.ANS", "old ansi");
        WriteBytes(dir() / "QUELT.ASC", "old ascii");
        FileFaults faults;
        // The first call of the replacement looks at the old QUELT.ANS.
        const FileCode code = ReplaceWithFaults(faults, {{1, ENOENT}, {call, EIO}});
        if (code == 0) {
            if (NewPairInPlace(faults, call)) {
                break;
            }
            continue;
        }
        EXPECT_EQ(code, 162) << "call " << call;
        ExpectOld();
    }
}

TEST_F(BulletinPair, ABreakBeforeTheReplacementKeepsTheOldPair) {
    BulletinFile ansi;
    BulletinFile ascii;
    Finish(ansi, ascii);
    RequestBreak();
    BulletinFile* pair[] = {&ansi, &ascii};
    EXPECT_NE(ReplaceBulletins(pair), 0);
    ExpectOld();
}

TEST_F(BulletinPair, AFatalSignalRemovesTheNewFiles) {
    BulletinFile ansi;
    ASSERT_EQ(ansi.Create(files_, "bull\\QUELT.ANS"), 0);
    BulletinFile ascii;
    ASSERT_EQ(ascii.Create(files_, "bull\\QUELT.ASC"), 0);
    ASSERT_EQ(ascii.Finish(), 0);
    EXPECT_EQ(DirectoryListing(dir()).size(), 4u);
    RemoveUnfinishedBulletins();  // what the handler of a fatal signal does
    ExpectOld();
}

TEST_F(BulletinPair, LeftoversOfAKilledRunGoOnlyWhileTheLockIsHeld) {
    const std::vector<std::string> leftovers = {".QUELT.ANS.a1B2c3", ".QUELT.ASC.ZZZZZZ"};
    const std::vector<std::string> others = {".QUELT.ANS.abc", ".QUELT.ANS.abc-12",
                                             "QUELT.ANS.x1y2z3", ".QUELT.ASC.1234567",
                                             ".quelt.ans.abcdef"};
    for (const std::string& name : leftovers) {
        WriteBytes(dir() / name, "left behind");
    }
    for (const std::string& name : others) {
        WriteBytes(dir() / name, "not ours");
    }
    fs::create_directory(dir() / ".QUELT.ASC.dir123");
    {
        BulletinFile unlocked;
        ASSERT_EQ(unlocked.Create(files_, "bull\\QUELT.ANS"), 0);
    }
    for (const std::string& name : leftovers) {
        EXPECT_TRUE(fs::exists(dir() / name)) << name << ": another run may be writing it";
    }

    BulletinLock lock;
    ASSERT_EQ(lock.Acquire(files_, "bull\\"), 0);
    ASSERT_TRUE(lock.Held());
    BulletinFile ansi;
    BulletinFile ascii;
    ASSERT_EQ(ansi.Create(files_, "bull\\QUELT.ANS", &lock), 0);
    ASSERT_EQ(ascii.Create(files_, "bull\\QUELT.ASC", &lock), 0);
    for (const std::string& name : leftovers) {
        EXPECT_FALSE(fs::exists(dir() / name)) << name;
    }
    for (const std::string& name : others) {
        EXPECT_TRUE(fs::exists(dir() / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir() / ".QUELT.ASC.dir123"));
}

// The pair and a page in another directory, put in place together: the
// pair's directory first, synced, and only then the page.
class BulletinsAndPage : public BulletinPair {
  protected:
    BulletinsAndPage() {
        fs::create_directory(www());
        WriteBytes(www() / "index.html", "old page");
    }
    fs::path www() const { return root() / "www"; }

    FileCode ReplaceWithFaults(FileFaults& faults, std::uint64_t failing, const char* name = "") {
        files_.calls = faults.calls();
        BulletinFile ansi;
        BulletinFile ascii;
        BulletinFile page;
        Finish(ansi, ascii);
        EXPECT_EQ(page.Create(files_, "www/index.html"), 0);
        EXPECT_EQ(WriteText(page, "new page"), 0);
        EXPECT_EQ(page.Finish(), 0);
        faults.Reset();
        if (*name != 0) {
            faults.FailNamed(name, EIO, failing);
        } else {
            faults.FailCall(failing, EIO);
        }
        BulletinFile* all[] = {&ansi, &ascii, &page};
        return ReplaceBulletins(all);
    }
    void ExpectAllOld() {
        ExpectOld();
        EXPECT_EQ(ReadBytes(www() / "index.html"), "old page");
        EXPECT_EQ(DirectoryListing(www()), std::vector<std::string>{"index.html"});
    }
};

TEST_F(BulletinsAndPage, WhicheverCallFailsAllThreeAreOldOrAllNew) {
    for (std::uint64_t call = 1;; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        WriteBytes(dir() / "QUELT.ANS", "old ansi");
        WriteBytes(dir() / "QUELT.ASC", "old ascii");
        WriteBytes(www() / "index.html", "old page");
        FileFaults faults;
        const FileCode code = ReplaceWithFaults(faults, call);
        if (code != 0) {
            EXPECT_EQ(code, 162);
            ExpectAllOld();
            continue;
        }
        EXPECT_EQ(ReadBytes(www() / "index.html"), "new page");
        for (const std::string& name : DirectoryListing(www())) {
            if (name.front() == '.') {
                fs::remove(www() / name);  // an old page that could not be removed
            }
        }
        if (NewPairInPlace(faults, call)) {
            break;
        }
    }
}

// A failed sync of the bulletins' directory comes before the page is
// placed at all; a failed sync of the page's directory puts the pair back,
// though its directory was synced.
TEST_F(BulletinsAndPage, ThePageIsPlacedOnlyOnceThePairIsOnTheDisk) {
    if (!HostCalls().open_directory) {
        GTEST_SKIP() << "this host's directories keep their names without a sync";
    }
    for (const std::uint64_t sync : {1, 2}) {
        SCOPED_TRACE("directory sync " + std::to_string(sync));
        FileFaults faults;
        EXPECT_EQ(ReplaceWithFaults(faults, sync, "sync"), 162);
        ExpectAllOld();
        EXPECT_EQ(faults.CountOf("exchange"), sync == 1 ? 2u : 3u)
            << "the page is placed only after the pair's directory is synced";
    }
}

TEST_F(BulletinsAndPage, TwoOfTheSameFileAreTold) {
    BulletinFile ansi;
    BulletinFile again;
    BulletinFile page;
    ASSERT_EQ(ansi.Create(files_, "bull\\QUELT.ANS"), 0);
    ASSERT_EQ(again.Create(files_, "C:\\bull/quelt.ans"), 0);
    ASSERT_EQ(page.Create(files_, "www/index.html"), 0);
    EXPECT_TRUE(ansi.SamePlaceAs(again));
    EXPECT_TRUE(again.SamePlaceAs(ansi));
    EXPECT_FALSE(ansi.SamePlaceAs(page));
    EXPECT_FALSE(page.SamePlaceAs(BulletinFile()));
}

// A page's leftovers in a directory of its own go while the run's lock on
// the bulletin directory is held, and not without it.
TEST_F(BulletinsAndPage, LeftoversOfThePageGoWhileTheLockIsHeld) {
    WriteBytes(www() / ".index.html.a1B2c3", "left behind");
    {
        BulletinFile unlocked;
        ASSERT_EQ(unlocked.Create(files_, "www/index.html"), 0);
    }
    EXPECT_TRUE(fs::exists(www() / ".index.html.a1B2c3"));
    BulletinLock lock;
    ASSERT_EQ(lock.Acquire(files_, "bull\\"), 0);
    BulletinFile page;
    ASSERT_EQ(page.Create(files_, "www/index.html", &lock), 0);
    EXPECT_FALSE(fs::exists(www() / ".index.html.a1B2c3"));
}

TEST_F(BulletinPair, TheLockKeepsASecondRunWaitingUntilABreak) {
    BulletinLock first;
    ASSERT_EQ(first.Acquire(files_, "C:\\BULL"), 0);
    ASSERT_TRUE(first.Held());
    BulletinLock second;
    RequestBreak();  // the second run's wait ends at the break, not when the first is done
    EXPECT_NE(second.Acquire(files_, "bull"), 0);
    EXPECT_FALSE(second.Held());
    ClearBreakRequest();
    first.Release();
    EXPECT_EQ(second.Acquire(files_, "bull"), 0);
    EXPECT_TRUE(second.Held());

    // No directory, no lock: creating the bulletin then says what is wrong.
    BulletinLock nowhere;
    EXPECT_EQ(nowhere.Acquire(files_, "nodir\\"), 0);
    EXPECT_FALSE(nowhere.Held());
}

// A second run gives up after the wait that it is given, naming the lock's
// file and saying so; the lock's file is the run's own, mode 0600, and goes
// with the lock.
TEST_F(BulletinPair, ASecondRunWaitsForTheLockNoLongerThanItsWait) {
    BulletinLock first;
    ASSERT_EQ(first.Acquire(files_, "bull\\"), 0);
    ASSERT_TRUE(first.Held());
    const fs::path lock_file = dir() / ".QUELT.LCK";
    struct stat info {};
    ASSERT_EQ(lstat(lock_file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());

    for (const std::uint32_t wait_s : {0u, 1u}) {
        BulletinLock second;
        EXPECT_EQ(second.Acquire(files_, "bull\\", wait_s), 33);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.FailedPath(), "bull/.QUELT.LCK");
        EXPECT_EQ(second.Explanation(), "Held by another run for " + std::to_string(wait_s) +
                                            " s, as long as QUELT_LOCK_WAIT lets a run wait");
    }
    first.Release();
    ExpectOld();
    BulletinLock second;
    EXPECT_EQ(second.Acquire(files_, "bull\\", 0), 0);
    EXPECT_TRUE(second.Held());
}

// What is no lock file of the run's in the lock's place is refused at once,
// with code 5 and what it is: no link is followed, no FIFO opened, no file of
// another name or one that others may open taken.
TEST_F(BulletinPair, WhatIsNoLockFileOfTheRunsIsRefused) {
    const fs::path lock_file = dir() / ".QUELT.LCK";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* words;
    } cases[] = {
        {"link", [&] { fs::create_symlink(root() / "elsewhere", lock_file); },
         "A symbolic link in the place of the lock file (a lock is never taken through a "
         "link)"},
        {"fifo", [&] { ASSERT_EQ(mkfifo(lock_file.c_str(), 0600), 0); },
         "A named pipe (FIFO) in the place of the lock file"},
        {"hard link",
         [&] {
             WriteBytes(root() / "other", "");
             fs::permissions(root() / "other", static_cast<fs::perms>(0600));
             ASSERT_EQ(link((root() / "other").c_str(), lock_file.c_str()), 0);
         },
         "A lock file of 2 hard links (a lock is only taken in a file of one name)"},
        {"open to others",
         [&] {
             WriteBytes(lock_file, "");
             fs::permissions(lock_file, static_cast<fs::perms>(0644));
         },
         "Lock file that other users may open (mode 0644)"},
    };
    for (const auto& c : cases) {
        c.make();
        BulletinLock lock;
        EXPECT_EQ(lock.Acquire(files_, "bull\\", 0), 5) << c.name;
        EXPECT_FALSE(lock.Held()) << c.name;
        EXPECT_EQ(lock.FailedPath(), "bull/.QUELT.LCK") << c.name;
        EXPECT_EQ(lock.Explanation(), c.words) << c.name;
        EXPECT_FALSE(fs::exists(root() / "elsewhere")) << c.name;
        fs::remove(lock_file);
    }
    ExpectOld();
}

TEST_F(FileLayer, InputFileRefusesWhatIsNotARegularFileAtOnce) {
    ASSERT_EQ(mkfifo((root() / "CONFIG.RA").c_str(), 0600), 0);
    fs::create_directory(root() / "dir");
    const struct {
        const char* text;
        const char* explanation;
    } cases[] = {
        {"config.ra", "A named pipe (FIFO), not a regular file"},  // would wait for a writer
        {"/dev/null", "A character device, not a regular file"},
        {"dir", "A directory, not a regular file"},
    };
    for (const auto& c : cases) {
        InputFile input;
        EXPECT_EQ(input.Open(files_, c.text), 5) << c.text;
        EXPECT_EQ(input.Explanation(), c.explanation) << c.text;
    }
}

TEST(WriteAll, WritesEveryByteToTheDescriptor) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string line = "Runtime error 002 at 1000:0130.\r\n";
    WriteAll(pipe_fds[1], line);
    close(pipe_fds[1]);
    std::string read_back(100, '\0');
    const ssize_t got = read(pipe_fds[0], read_back.data(), read_back.size());
    close(pipe_fds[0]);
    ASSERT_GE(got, 0);
    read_back.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(read_back, line);
    WriteAll(-1, "ignored");  // nowhere to report it: no crash, no exception
}

}  // namespace
}  // namespace quelt::files
