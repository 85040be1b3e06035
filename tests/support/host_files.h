#pragma once
// What the host's files allow the tests to arrange: a file's last access time
// (for tests that a run leaves unread files unread), and whether a file can be
// made unreadable.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// Runs `work` as a user that permissions apply to and returns what it
// returns: in this process where it is such a user already; where it runs as
// root on a POSIX host, in a child process of its own that has become an
// ordinary user (user and group 4242), so that `work` must not use the test's
// assertions, only its result. Everything `work` touches must be open to that
// user (OpenToEveryone). Nothing on Windows, where permissions keep no one out.
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& work);

// Lets every user into a test's folder and its folders below, and read and
// write its files, so that AsOrdinaryUser's work can reach them.
void OpenToEveryone(const std::filesystem::path& folder);

// A new temporary file, open for reading and writing, that goes away when it
// is closed; null when none can be made. Many test programs make them at once.
std::FILE* OpenTemporaryFile();

}  // namespace quelt::testing
