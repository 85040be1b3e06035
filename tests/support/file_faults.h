#pragma once
// The file layer's fault seam: a copy of the host's table of file system calls
// (files/host_calls.h) that counts every call made through it and makes the
// calls that a test names fail, with the host error the test gives, instead of
// making them: the Nth call of all, or the Nth call of one name. A run is
// given it as HostFileSystem::calls.

#include <cstdint>
#include <map>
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

    files::FileCalls calls_;
    std::vector<Failure> failures_;
    std::uint64_t count_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> counts_;
};

}  // namespace quelt::testing
