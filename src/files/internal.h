#pragma once
// What the file layer's own sources share: the host and the calls that a run
// makes, how path texts become the paths that the calls take, and the codes
// of failures that no host error stands behind.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/files.h"
#include "files/host_calls.h"

namespace quelt::files {

// The run's failure codes that the layer gives where no host error stands
// behind the failure (a drive without its variable, a read-only bulletin, a
// link not followed, a file that is not open).
inline constexpr FileCode kPathNotFoundCode = 3;
inline constexpr FileCode kAccessDeniedCode = 5;
inline constexpr FileCode kNotOpenCode = 6;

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

// Names equal with ASCII letters folded, as DOS compares them.
bool EqualFolded(std::string_view a, std::string_view b);

// A directory held open on the way to a bulletin (see host_calls.h), with the
// host path that the run names it by: the path as it was walked.
class HeldDirectory {
  public:
    HeldDirectory() = default;
    HeldDirectory(Handle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    HeldDirectory(HeldDirectory&& other) noexcept;
    HeldDirectory& operator=(HeldDirectory&& other) noexcept;
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    ~HeldDirectory();

    bool Held() const { return handle_ != kNoHandle; }
    Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    // A second hold on the same directory, under the same path.
    [[nodiscard]] int Duplicate(HeldDirectory& copy) const;
    void Close();

  private:
    Handle handle_ = kNoHandle;
    std::string path_;
};

// How a walk ended when it did not reach what it was after.
struct WalkStop {
    bool absent = false;  // a name on the way is not there, or is no directory
    // A link that the run does not follow, as the run names it, and why.
    std::string refused_path;
    std::string refusal;
};

// Opens the directory that a path text names, one component after another
// from where the text starts (the root, the current directory, a drive's
// directory), each opened as it is; a link on the way is followed only when
// the host trusts it (the run's user's or root's) and it has no second name,
// and its target is walked the same way. On success `held` holds the
// directory. A name that is not there, or no directory, stops the walk with
// `stop.absent` and code 3; an untrusted link stops it with code 5 and the
// link named in `stop`; any other failure has the host error's code.
[[nodiscard]] FileCode WalkToDirectory(const FileCalls& calls, const HostFileSystem& files,
                                       std::string_view directory_text, HeldDirectory& held,
                                       WalkStop& stop);

// What the name of a held directory is, looked at as it is: the exact name
// first, then (with `fold`) the first name in byte order that equals it with
// ASCII letters folded. `found` is left with the name found; `entry` holds the
// entry open (kNoHandle unless it is a link, which the caller then owns).
// Absence is no failure: `exists` is false.
[[nodiscard]] int LookUpHeld(const FileCalls& calls, const HeldDirectory& directory,
                             const std::string& name, bool fold, std::string& found, Handle& entry,
                             Status& status, bool& exists);

// Checks a link that LookUpHeld opened, before it is followed: whose it is,
// and that it has no second name. A refusal is code 5 with `stop` saying why.
[[nodiscard]] FileCode CheckLink(const FileCalls& calls, Handle link, const Status& status,
                                 const std::string& shown, WalkStop& stop);

// Follows the path that a link leads to (its target as read_link gives it)
// from the link's directory `from`: `held` is left holding the directory of
// the target and `name` its last name. A target that is not there stops the
// walk with `stop.absent`.
[[nodiscard]] FileCode WalkToTarget(const FileCalls& calls, const HeldDirectory& from,
                                    const std::string& target, int& links, HeldDirectory& held,
                                    std::string& name, WalkStop& stop);

}  // namespace quelt::files
