// The tests' arrangements of files on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include "support/host_files.h"

namespace quelt::testing {

namespace {

HANDLE OpenForTimes(const std::filesystem::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void AgeAccessTime(const std::filesystem::path& path) {
    HANDLE file = OpenForTimes(path, FILE_WRITE_ATTRIBUTES);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    SYSTEMTIME long_ago{};
    long_ago.wYear = 1990;
    long_ago.wMonth = 1;
    long_ago.wDay = 1;
    FILETIME accessed{};
    const bool converted = SystemTimeToFileTime(&long_ago, &accessed) != 0;
    const bool set = converted && SetFileTime(file, nullptr, &accessed, nullptr) != 0;
    CloseHandle(file);
    ASSERT_TRUE(set) << path;
}

std::int64_t AccessTime(const std::filesystem::path& path) {
    HANDLE file = OpenForTimes(path, FILE_READ_ATTRIBUTES);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    FILETIME accessed{};
    EXPECT_TRUE(GetFileTime(file, nullptr, &accessed, nullptr)) << path;
    CloseHandle(file);
    // Counted in 100 ns steps.
    const std::int64_t ticks = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(accessed.dwHighDateTime) << 32 | accessed.dwLowDateTime);
    return ticks / 10'000'000;
}

bool NoPermissionsKeepReadersOut() {
    return false;  // no permissions is the read-only attribute: the file can still be read
}

}  // namespace quelt::testing
