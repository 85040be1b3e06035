// The tests' arrangements of files on a POSIX host.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/host_files.h"

namespace quelt::testing {

void AgeAccessTime(const std::filesystem::path& path) {
    const timespec times[2] = {{631152000, 0}, {0, UTIME_OMIT}};  // 1 January 1990
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t AccessTime(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return static_cast<std::int64_t>(info.st_atim.tv_sec);
}

std::FILE* OpenTemporaryFile() {
    return std::tmpfile();
}

bool NoPermissionsKeepReadersOut() {
    return geteuid() != 0;
}

}  // namespace quelt::testing
