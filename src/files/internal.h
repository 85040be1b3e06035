#pragma once
// What the file layer's own sources share: the host and the calls that a run
// makes, how path texts become the paths that the calls take, and the codes
// of failures that no host error stands behind.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"
#include "files/host_calls.h"

namespace quelt::files {

// The code for an operation on a file that is not open.
inline constexpr FileCode kNotOpen = 6;

// The calls that a run makes: the host's own, or a test's table.
inline const FileCalls& CallsOf(const HostFileSystem& files) {
    return files.calls != nullptr ? *files.calls : HostCalls();
}

inline ErrorKind KindOf(int error) {
    return host::KindOfError(error);
}

// True where path texts are DOS paths mapped onto the host's own.
inline bool DosPaths() {
    return host::kSystemPath == nullptr;
}

// An error that means the file, or a directory on the way to it, is not there.
inline bool IsAbsence(int error) {
    const ErrorKind kind = KindOf(error);
    return kind == ErrorKind::kNoEntry || kind == ErrorKind::kNotThere;
}

// A failure that no host error stands behind (a drive without its variable, a
// read-only bulletin, a file that is not open): errno is cleared, so that the
// run names the failure by its code rather than by a stale error.
inline FileCode WithoutHostError(FileCode code) {
    errno = 0;
    return code;
}

// The path that the host's calls take for a path text; nothing for a drive
// that does not exist.
std::optional<std::string> SystemPath(const HostFileSystem& files, std::string_view path_text);

// A path as the run names it: the host path where path texts are mapped onto
// the host's, the path text itself where they are the system's own.
inline std::string ShownPath(std::string_view path_text, const std::string& path) {
    return DosPaths() ? path : std::string(path_text);
}

// Whether a directory is there, asked with the host's own call.
bool IsDirectory(const std::string& path);

// What a file that is no regular file is, in words for the run's log: "A named
// pipe (FIFO), not a regular file".
std::string NotARegularFile(Kind kind);

// The code for a failed open or create of `path`: a missing file is 2, but a
// missing directory on the way to it is 3.
FileCode CodeForPathError(int error, const std::string& path);

}  // namespace quelt::files
