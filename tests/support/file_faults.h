#pragma once
// The file layer's fault seam: a copy of the host's table of file system calls
// (files/host_calls.h) that counts every call made through it and makes the
// calls that a test names fail, with the host error the test gives, instead of
// making them: the Nth call of all, or the Nth call of one name. It also plays
// a disk that fills: the writes to each file that it makes fail once that file
// holds a given number of bytes. A run is given it as HostFileSystem::calls.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/host_calls.h"

namespace quelt::testing {

class FileFaults {
  public:
    // The host's calls, none of them failing yet.
    FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    const files::FileCalls* calls() const { return &calls_; }

    // The call numbered `call` (1 is the first, whatever its name) fails with
    // `error`, the host's own error code (support/host_errors.h).
    FileFaults& FailCall(std::uint64_t call, int error);
    // The `nth` call named `name` (as ForEachCall names it) fails with `error`.
    FileFaults& FailNamed(std::string_view name, int error, std::uint64_t nth = 1);
    // Each file that create_new makes takes `bytes` bytes at most: the write
    // that reaches the limit is cut short there, and every write after it
    // fails with `error` (a full disk, a fault of the disk; never an
    // interruption, which the layer would make again for ever).
    FileFaults& FailWritesAfter(std::uint64_t bytes, int error);
    // Forgets the failures still to come and counts from 0 again.
    void Reset();

    // The calls made so far: all of them, and those of one name.
    std::uint64_t count() const { return count_; }
    std::uint64_t CountOf(std::string_view name) const;

  private:
    struct Failure {
        std::string name;  // empty: the call numbered `nth` of all
        std::uint64_t nth = 0;
        int error = 0;
    };
    // Counts a call of `name`: the error it fails with, or 0 when it is made.
    int Count(std::string_view name);
    // How many of `count` bytes a write to `handle` may write before the disk
    // is full, or the error of a full one.
    int RoomFor(files::Handle handle, std::size_t& count) const;
    void Wrote(files::Handle handle, std::size_t written);

    files::FileCalls calls_;
    std::vector<Failure> failures_;
    std::uint64_t count_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> counts_;
    std::optional<std::uint64_t> write_limit_bytes_;
    int write_error_ = 0;
    // The bytes written to each file that create_new made.
    std::map<files::Handle, std::uint64_t> written_;
};

}  // namespace quelt::testing
