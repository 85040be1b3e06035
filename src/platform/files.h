#pragma once
// The host's files, as the program sees them: DOS-style path texts resolved on
// a POSIX file system, and the operating system's errors turned into the
// run's failure codes.
//
// Path texts:
// - "/" and "\" both separate directories;
// - a leading drive letter and colon (C:, c:\RA) names the host directory given
//   by the environment entry QUELT_DRIVE_<LETTER>; a drive without one does not
//   exist (absent files, code 3 on open or create);
// - a leading separator without a drive is rooted at the host's root directory;
//   anything else is relative to the current directory;
// - each component is looked up exactly first, then case-insensitively (ASCII
//   letters folded, first match in byte order of names).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::platform {

// Outcome of a file operation in the run's failure codes: 0 is success;
// 2 no such file, 3 path not found, 4 too many open files, 5 access denied,
// 101 disk full, 150 read-only file system, 162 input/output error, and the
// documented table of CodeForErrno for the rest.
using FileCode = int;

// Maps an errno value onto the run's failure codes (the one table).
FileCode CodeForErrno(int error_number);

// What the file layer needs to know of the host: the process environment (for
// the QUELT_DRIVE_<LETTER> entries), and a seam through which tests make
// bulletin writes fail as a full disk would.
struct HostFileSystem {
    std::vector<std::string> environment;  // "NAME=value" entries
    // After this many bytes have been written to a bulletin (counted for each
    // bulletin), every further write to it fails with write_fault_errno.
    std::optional<std::uint64_t> write_fault_after_bytes;
    int write_fault_errno = 0;
};

// The host path that a path text names (drive mapped, separators and case
// resolved as far as entries exist). Empty when the drive does not exist.
std::optional<std::string> HostPath(const HostFileSystem& files, std::string_view path_text);

// True when the path names a regular file (symbolic links followed). Never fails.
bool FileExists(const HostFileSystem& files, std::string_view path_text);

// A file opened for reading only, read in blocks through a buffer of its own.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    FileCode Open(const HostFileSystem& files, std::string_view path_text);
    // Reads up to `count` bytes into `buffer`; `got` tells how many came. A short
    // read at the end of the file is no failure.
    FileCode Read(void* buffer, std::size_t count, std::size_t& got);
    // The end-of-file test.
    FileCode AtEnd(bool& at_end);
    FileCode Close();

  private:
    struct Impl;
    Impl* impl_ = nullptr;
};

// A bulletin being written. Create makes a new file beside the bulletin; Close
// puts it in the bulletin's place in one atomic rename, keeping the replaced
// file's permission bits (a bulletin reached through a symbolic link is
// replaced at the link's target). A bulletin that is never closed leaves the
// previous file untouched: the destructor removes the new file.
class BulletinFile {
  public:
    BulletinFile() = default;
    BulletinFile(const BulletinFile&) = delete;
    BulletinFile& operator=(const BulletinFile&) = delete;
    ~BulletinFile();

    // An existing bulletin whose owner-write bit is clear counts as read-only:
    // code 5, whoever runs the program.
    FileCode Create(const HostFileSystem& files, std::string_view path_text);
    FileCode Write(const void* data, std::size_t count);
    FileCode Close();
    bool IsOpen() const;

  private:
    struct Impl;
    Impl* impl_ = nullptr;
};

// Writes bytes to a file descriptor in full (the run-time failure line goes to
// standard output this way). Errors are ignored: there is nowhere left to report them.
void WriteAll(int fd, std::string_view bytes);

}  // namespace quelt::platform
