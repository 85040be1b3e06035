// The Windows file layer against the file system it runs on (under wine: a
// drive mapped to a test directory). Each test works in a directory of its own
// below QUELT_WINDOWS_TEST_DIR (a Windows path; the current directory without
// it).

#include "files/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/host_calls.h"
#include "platform/interrupt.h"
#include "support/file_faults.h"

namespace {

using quelt::files::BulletinFile;
using quelt::files::BulletinLock;
using quelt::files::FileCode;
using quelt::files::FileExists;
using quelt::files::HostFileSystem;
using quelt::files::InputFile;
using quelt::testing::FileFaults;

std::string Root() {
    const char* root = std::getenv("QUELT_WINDOWS_TEST_DIR");
    return root == nullptr || *root == '\0' ? std::string(".") : std::string(root);
}

class WindowsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string root = Root();
        if (root.back() != '\\' && root.back() != '/') {
            root += '\\';
        }
        dir_ = root + "files-" + test->name() + "-" + std::to_string(GetCurrentProcessId());
        RemoveTree(dir_);
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
    }

    void TearDown() override { RemoveTree(dir_); }

    static void RemoveTree(const std::string& dir) {
        WIN32_FIND_DATAA found{};
        HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..") {
                    continue;
                }
                const std::string path = dir + "\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    RemoveTree(path);
                } else {
                    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileA(path.c_str());
                }
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Every entry of the directory (hidden ones too), names as the system keeps them.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        WIN32_FIND_DATAA found{};
        HANDLE search = FindFirstFileA((dir_ + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

    // Writes the pair of bulletins as a run does: the lock, both created, both
    // written and finished, then both put in place.
    FileCode WritePair(const std::string& ansi, const std::string& ascii,
                       const FileFaults* faults = nullptr, const std::string& directory_text = {}) {
        HostFileSystem files;
        files.calls = faults == nullptr ? nullptr : faults->calls();
        const std::string directory = directory_text.empty() ? dir_ + "\\" : directory_text;
        BulletinLock lock;
        if (const FileCode code = lock.Acquire(files, directory); code != 0) {
            return code;
        }
        BulletinFile first;
        BulletinFile second;
        if (const FileCode code = first.Create(files, directory + "QUELT.ANS", &lock); code != 0) {
            return code;
        }
        if (const FileCode code = second.Create(files, directory + "QUELT.ASC", &lock); code != 0) {
            return code;
        }
        for (const FileCode code :
             {first.Write(ansi.data(), ansi.size()), second.Write(ascii.data(), ascii.size()),
              first.Finish(), second.Finish()}) {
            if (code != 0) {
                return code;
            }
        }
        BulletinFile* both[] = {&first, &second};
        return quelt::files::ReplaceBulletins(both);
    }

    void PutOldPair() {
        Put(Path("QUELT.ANS"), "old ansi\r\n");
        Put(Path("QUELT.ASC"), "old ascii\r\n");
    }

    void ExpectPair(const std::string& ansi, const std::string& ascii) const {
        EXPECT_EQ(Get(Path("QUELT.ANS")), ansi);
        EXPECT_EQ(Get(Path("QUELT.ASC")), ascii);
        EXPECT_EQ(Entries(), (std::set<std::string>{"QUELT.ANS", "QUELT.ASC"}))
            << "no other file stays beside the bulletins";
    }

    std::string dir_;
};

TEST_F(WindowsFiles, PairIsCreatedAndReplacedWithoutHiddenAttributeOrLeftovers) {
    ASSERT_EQ(WritePair("first ansi", "first ascii"), 0);
    ExpectPair("first ansi", "first ascii");
    ASSERT_EQ(WritePair("second ansi", "second ascii"), 0);
    ExpectPair("second ansi", "second ascii");
    for (const char* name : {"QUELT.ANS", "QUELT.ASC"}) {
        const DWORD attributes = GetFileAttributesA(Path(name).c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << name;
    }
}

TEST_F(WindowsFiles, NewFileIsHiddenUntilItIsFinished) {
    HostFileSystem files;
    BulletinFile bulletin;
    ASSERT_EQ(bulletin.Create(files, Path("QUELT.ANS")), 0);
    bool hidden_new_file = false;
    for (const std::string& name : Entries()) {
        const DWORD attributes = GetFileAttributesA(Path(name).c_str());
        hidden_new_file = hidden_new_file || (name.rfind(".QUELT.ANS.", 0) == 0 &&
                                              (attributes & FILE_ATTRIBUTE_HIDDEN) != 0);
    }
    EXPECT_TRUE(hidden_new_file);
    ASSERT_EQ(bulletin.Write("x", 1), 0);
    ASSERT_EQ(bulletin.Close(), 0);
    EXPECT_EQ(GetFileAttributesA(Path("QUELT.ANS").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(Entries(), std::set<std::string>{"QUELT.ANS"});
}

// Whichever file system call fails, the pair is either all new or all old, and
// nothing else is left in the directory.
TEST_F(WindowsFiles, EveryFailedCallLeavesBothOldBulletinsOrBothNewOnes) {
    PutOldPair();
    FileFaults counting;
    ASSERT_EQ(WritePair("new ansi", "new ascii", &counting), 0);
    const std::uint64_t calls = counting.count();
    ASSERT_GT(calls, 8u);
    int failed_runs = 0;
    for (std::uint64_t fail_at = 1; fail_at <= calls; ++fail_at) {
        SCOPED_TRACE("call " + std::to_string(fail_at) + " of " + std::to_string(calls) + " fails");
        PutOldPair();
        FileFaults faults;
        faults.FailCall(fail_at, ERROR_WRITE_FAULT);
        const FileCode code = WritePair("new ansi", "new ascii", &faults);
        if (code == 0) {
            ExpectPair("new ansi", "new ascii");
        } else {
            ++failed_runs;
            ExpectPair("old ansi\r\n", "old ascii\r\n");
        }
    }
    EXPECT_GT(failed_runs, 0);
}

TEST_F(WindowsFiles, ReadOnlyBulletinIsCodeFiveAndLeavesThePair) {
    PutOldPair();
    ASSERT_TRUE(SetFileAttributesA(Path("QUELT.ASC").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(WritePair("new ansi", "new ascii"), 5);
    ExpectPair("old ansi\r\n", "old ascii\r\n");
}

TEST_F(WindowsFiles, BulletinHeldOpenByAReaderLeavesThePair) {
    PutOldPair();
    // A reader that does not let the file be deleted or renamed over.
    HANDLE reader = CreateFileA(Path("QUELT.ASC").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WritePair("new ansi", "new ascii"), 32);
    CloseHandle(reader);
    ExpectPair("old ansi\r\n", "old ascii\r\n");
}

TEST_F(WindowsFiles, PathsTakeEitherSeparatorAnyCaseAndTheDriveLetter) {
    ASSERT_TRUE(CreateDirectoryA(Path("Sub").c_str(), nullptr));
    Put(Path("Sub\\Data.His"), "data");
    std::string full(MAX_PATH, '\0');
    full.resize(GetFullPathNameA(dir_.c_str(), MAX_PATH, full.data(), nullptr));
    ASSERT_GE(full.size(), 3u);
    ASSERT_EQ(full[1], ':') << full;
    std::string other_drive_case = full;
    other_drive_case[0] = static_cast<char>(other_drive_case[0] ^ 0x20);
    std::string slashes = full;
    for (char& c : slashes) {
        c = c == '\\' ? '/' : c;
    }
    HostFileSystem files;
    for (const std::string& path :
         {full + "\\Sub\\Data.His", full + "/sub/DATA.HIS", other_drive_case + "\\SUB/data.his",
          slashes + "/Sub\\Data.His"}) {
        bool exists = false;
        EXPECT_EQ(FileExists(files, path, exists), 0) << path;
        EXPECT_TRUE(exists) << path;
        InputFile input;
        ASSERT_EQ(input.Open(files, path), 0) << path;
        char bytes[8] = {};
        std::size_t got = 0;
        EXPECT_EQ(input.Read(bytes, sizeof bytes, got), 0);
        EXPECT_EQ(std::string(bytes, got), "data") << path;
        EXPECT_EQ(input.Close(), 0);
    }
    // The pair written through the drive-letter path in slashes and other case.
    ASSERT_EQ(WritePair("a", "b", nullptr, other_drive_case + "/"), 0);
    EXPECT_EQ(Get(Path("QUELT.ANS")), "a");
    EXPECT_EQ(Get(Path("QUELT.ASC")), "b");
    EXPECT_EQ(Entries(), (std::set<std::string>{"QUELT.ANS", "QUELT.ASC", "Sub"}));
}

TEST_F(WindowsFiles, BulletinUnderAnotherCaseIsTheOneReplaced) {
    Put(Path("quelt.ans"), "old");
    Put(Path("quelt.asc"), "old");
    ASSERT_EQ(WritePair("new ansi", "new ascii"), 0);
    EXPECT_EQ(Get(Path("quelt.ans")), "new ansi");
    EXPECT_EQ(Get(Path("quelt.asc")), "new ascii");
    EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(WindowsFiles, OpeningAnythingButAFileHasItsCode) {
    ASSERT_TRUE(CreateDirectoryA(Path("Dir").c_str(), nullptr));
    HostFileSystem files;
    // A device is refused as a data file, and said what it is; a directory
    // is absent.
    const struct {
        std::string path;
        FileCode code;
        FileCode exists_code;
        const char* words;
    } cases[] = {
        {Path("Missing.Bbs"), 2, 0, ""},
        {Path("NoDir\\Missing.Bbs"), 3, 0, ""},
        {Path("Dir"), 5, 0, ""},
        {"NUL", 5, 5, "A character device, not a regular file"},
    };
    for (const auto& tried : cases) {
        InputFile input;
        EXPECT_EQ(input.Open(files, tried.path), tried.code) << tried.path;
        bool exists = true;
        std::string refusal;
        EXPECT_EQ(FileExists(files, tried.path, exists, refusal), tried.exists_code) << tried.path;
        EXPECT_FALSE(exists) << tried.path;
        EXPECT_EQ(refusal, tried.words) << tried.path;
    }
    BulletinFile bulletin;
    EXPECT_EQ(bulletin.Create(files, Path("NoDir\\QUELT.ANS")), 3);
    EXPECT_EQ(bulletin.Create(files, Path("Dir")), 5);
}

// The one table of Windows errors, where a run meets an error: a look at a
// file that meets an error of absence finds the file absent, and any other
// error fails the look with the error's code; opening the file fails with that
// code either way. Among them the errors that are path not found without
// being an absence, and a drive without its medium, which holds nothing but
// has DOS's code of its own.
TEST_F(WindowsFiles, EachErrorIsOneKindAndOneCodeWhereverARunMeetsIt) {
    const struct {
        DWORD error;
        bool absence;
        FileCode code;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, true, 2},
        {ERROR_PATH_NOT_FOUND, true, 3},
        {ERROR_INVALID_NAME, true, 3},
        {ERROR_BAD_PATHNAME, true, 3},
        {ERROR_FILENAME_EXCED_RANGE, false, 3},
        {ERROR_CANT_RESOLVE_FILENAME, false, 3},
        {ERROR_NOT_READY, true, 21},
        {ERROR_ACCESS_DENIED, false, 5},
        {ERROR_NETWORK_ACCESS_DENIED, false, 5},
        {ERROR_SHARING_VIOLATION, false, 32},  // a code below 100 is its own
        {ERROR_INVALID_PARAMETER, false, 87},
        {ERROR_ALREADY_EXISTS, false, 80},
        {ERROR_DISK_FULL, false, 101},
        {ERROR_WRITE_PROTECT, false, 150},
        {ERROR_IO_DEVICE, false, 162},
        {ERROR_MORE_DATA, false, 31},  // any other from 100 on: general failure
    };
    Put(Path("LASTCALL.BBS"), "caller");
    for (const auto& c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.error));
        EXPECT_EQ(quelt::files::host::CodeForError(static_cast<int>(c.error)), c.code);

        FileFaults looking;
        looking.FailNamed("status", static_cast<int>(c.error));
        HostFileSystem files;
        files.calls = looking.calls();
        bool exists = true;
        EXPECT_EQ(FileExists(files, Path("LASTCALL.BBS"), exists), c.absence ? 0 : c.code);
        EXPECT_FALSE(exists);

        FileFaults opening;
        opening.FailNamed("open_read", static_cast<int>(c.error));
        files.calls = opening.calls();
        InputFile input;
        EXPECT_EQ(input.Open(files, Path("LASTCALL.BBS")), c.code);
    }
}

TEST_F(WindowsFiles, SecondRunWaitsForTheLockAndABreakEndsTheWait) {
    HostFileSystem files;
    BulletinLock first;
    ASSERT_EQ(first.Acquire(files, dir_), 0);
    ASSERT_TRUE(first.Held());
    // The same directory named another way is the same lock.
    std::string other_case = dir_ + "\\";
    for (char& c : other_case) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    auto waiting = std::async(std::launch::async, [&] {
        BulletinLock second;
        const FileCode code = second.Acquire(files, other_case);
        return code == 0 && second.Held();
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    first.Release();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());

    // A wait of its own, which the second run gives up after, naming the
    // directory whose lock another run holds.
    ASSERT_EQ(first.Acquire(files, dir_), 0);
    auto given_up = std::async(std::launch::async, [&] {
        BulletinLock second;
        const FileCode code = second.Acquire(files, dir_, 0);
        return std::to_string(code) + "|" + std::string(second.Explanation());
    });
    ASSERT_EQ(given_up.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(given_up.get(),
              "33|Held by another run for 0 s, as long as QUELT_LOCK_WAIT lets a run wait");
    first.Release();

    ASSERT_EQ(first.Acquire(files, dir_), 0);
    auto interrupted = std::async(std::launch::async, [&] {
        BulletinLock second;
        return second.Acquire(files, dir_) != 0 && !second.Held();
    });
    EXPECT_EQ(interrupted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    quelt::platform::RequestBreak();
    ASSERT_EQ(interrupted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(interrupted.get());
    quelt::platform::ClearBreakRequest();
}

}  // namespace
