#pragma once
// What the host's files allow the tests to arrange: a file's last access time
// (for tests that a run leaves unread files unread), and whether a file can be
// made unreadable.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace quelt::testing {

// Sets the file's access time to 1 January 1990, leaving its modification
// time; fails the test when it cannot.
void AgeAccessTime(const std::filesystem::path& path);

// The file's access time in seconds (on the host's own scale).
std::int64_t AccessTime(const std::filesystem::path& path);

// True when a file given no permissions (std::filesystem::perms::none) cannot
// be read by this process: false for root on POSIX, and on Windows, where
// permissions set no more than the read-only attribute.
bool NoPermissionsKeepReadersOut();

// A new temporary file, open for reading and writing, that goes away when it
// is closed; null when none can be made. Many test programs make them at once.
std::FILE* OpenTemporaryFile();

}  // namespace quelt::testing
