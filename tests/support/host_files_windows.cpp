// The tests' arrangements of files on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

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

std::FILE* OpenTemporaryFile() {
    // The C run-time's tmpfile() makes its files in the root of the drive and
    // fails now and then when test programs run side by side: these are made
    // in the temporary folder, each name holding the process and a count.
    static std::atomic<unsigned> made{0};
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return nullptr;
    }
    const std::wstring name = L"quelt-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(made.fetch_add(1)) + L".tmp";
    // "D": removed when closed.
    return _wfopen((folder / name).c_str(), L"w+bD");
}

bool NoPermissionsKeepReadersOut() {
    return false;  // no permissions is the read-only attribute: the file can still be read
}

std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& /*work*/) {
    return std::nullopt;
}

void OpenToEveryone(const std::filesystem::path& /*folder*/) {}

}  // namespace quelt::testing
