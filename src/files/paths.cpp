// Path texts and the questions asked of a path: the DOS path rules that map a
// path text onto a host path, whether a file is there, and the failure codes
// of the host's errors.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/environment.h"
#include "files/files.h"
#include "files/host_calls.h"
#include "files/internal.h"

namespace quelt::files {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The entry of `directory` that `name` names: the exact name when such an entry
// exists, else the first name in byte order that equals it with ASCII letters
// folded, else nothing. `error` tells why the directory could not be searched
// (0 when it could, whatever the answer).
std::optional<std::string> LookUpEntry(const FileCalls& calls, const std::string& directory,
                                       const std::string& name, int& error) {
    error = 0;
    Status status;
    const int looked = calls.status(host::Join(directory, name), false, status);
    if (looked == 0) {
        return name;
    }
    if (KindOf(looked) == ErrorKind::kNotThere) {
        return std::nullopt;  // `directory` is a file: nothing is inside it
    }
    if (KindOf(looked) != ErrorKind::kNoEntry) {
        error = looked;
        return std::nullopt;
    }
    std::optional<std::string> best;
    error = calls.list(directory.empty() ? "." : directory, "", [&](const Entry& entry) {
        if (EqualFolded(entry.name, name) && (!best || entry.name < *best)) {
            best = std::string(entry.name);
        }
    });
    if (error != 0) {
        return std::nullopt;
    }
    return best;
}

// A path text resolved to a host path, with what stopped the lookup.
struct ResolvedPath {
    std::string path;
    bool no_drive = false;  // a drive letter without a QUELT_DRIVE_ entry
    int error = 0;          // why a directory on the way could not be searched
};

bool BeginsWithDrive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The environment entry that stands for the drive a text begins with.
std::string DriveEntryName(std::string_view text) {
    return std::string("QUELT_DRIVE_") + FoldAscii(text[0]);
}

// Where a path text starts on the host: the drive's directory, the root or the
// current directory; `rest` is left with the components. False for a drive
// that does not exist.
bool StartOf(const HostFileSystem& files, std::string_view& rest, std::string& start) {
    start.clear();
    if (BeginsWithDrive(rest)) {
        const std::string name = DriveEntryName(rest);
        const std::optional<std::string_view> root = EnvironmentValue(files.environment, name);
        if (!root || root->empty()) {
            return false;
        }
        start = *root;
        rest.remove_prefix(2);
    } else if (!rest.empty() && IsSeparator(rest.front())) {
        start = host::kRootDirectory;
    }
    return true;
}

// The next component of `rest` (empty for separators in a row), taken off it.
std::string_view NextComponent(std::string_view& rest) {
    const auto separator = std::find_if(rest.begin(), rest.end(), IsSeparator);
    const std::string_view component(rest.data(),
                                     static_cast<std::size_t>(separator - rest.begin()));
    rest.remove_prefix(component.size());
    if (!rest.empty()) {
        rest.remove_prefix(1);
    }
    return component;
}

// The path text's host path with every component as written.
std::optional<std::string> ExactPath(const HostFileSystem& files, std::string_view path_text) {
    std::string path;
    if (!StartOf(files, path_text, path)) {
        return std::nullopt;
    }
    while (!path_text.empty()) {
        if (const std::string_view component = NextComponent(path_text); !component.empty()) {
            path = host::Join(path, component);
        }
    }
    return path;
}

ResolvedPath Resolve(const HostFileSystem& files, std::string_view path_text) {
    const FileCalls& calls = CallsOf(files);
    ResolvedPath result;
    // Most paths are written in the case they have on the disk: when the whole
    // path exists as written, so does each of its components, and one look
    // at it answers for all of them.
    if (const std::optional<std::string> exact = ExactPath(files, path_text); !exact) {
        result.no_drive = true;
        return result;
    } else if (!exact->empty()) {
        Status status;
        if (calls.status(*exact, false, status) == 0) {
            result.path = *exact;
            return result;
        }
    }

    std::string& resolved = result.path;
    std::string_view rest = path_text;
    StartOf(files, rest, resolved);

    // Once a component has no entry, the ones after it cannot have any either:
    // they are kept as written.
    bool looking_up = true;
    while (!rest.empty()) {
        const std::string component(NextComponent(rest));
        if (component.empty()) {
            continue;
        }
        std::optional<std::string> entry;
        if (looking_up) {
            entry = LookUpEntry(calls, resolved, component, result.error);
            looking_up = entry.has_value();
        }
        resolved = host::Join(resolved, entry ? *entry : component);
    }
    return result;
}

// What a look at a path text finds.
enum class Found {
    kNothing,  // no entry, a path through a file, an empty text
    kNoDrive,  // a drive letter without its QUELT_DRIVE_ entry
    kEntry,    // `status` tells what it is, links followed
};

// Looks at what a path text names, its components looked up one by one where
// path texts are DOS paths (on Windows drives are the system's own, and one
// that does not exist is an absence). Any other reason why the answer cannot
// be had (a directory on the way that may not be searched, an I/O error) is a
// failure with its code, and nothing is found.
FileCode LookAtPathText(const HostFileSystem& files, std::string_view path_text, Found& found,
                        Status& status) {
    found = Found::kNothing;
    std::string path;
    if (DosPaths()) {
        ResolvedPath resolved = Resolve(files, path_text);
        if (resolved.no_drive) {
            found = Found::kNoDrive;
            return 0;
        }
        if (resolved.error != 0) {
            return CodeForErrno(resolved.error);
        }
        path = std::move(resolved.path);
    } else {
        path = host::kSystemPath(path_text);
    }
    if (path.empty()) {
        return 0;
    }
    if (const int error = CallsOf(files).status(path, true, status); error != 0) {
        return IsAbsence(error) ? 0 : CodeForErrno(error);
    }
    found = Found::kEntry;
    return 0;
}

}  // namespace

std::optional<std::string> SystemPath(const HostFileSystem& files, std::string_view path_text) {
    if (!DosPaths()) {
        return host::kSystemPath(path_text);
    }
    ResolvedPath resolved = Resolve(files, path_text);
    if (resolved.no_drive) {
        return std::nullopt;
    }
    return std::move(resolved.path);
}

std::string NotARegularFile(Kind kind) {
    switch (kind) {
        case Kind::kDirectory:
            return "A directory, not a regular file";
        case Kind::kFifo:
            return "A named pipe (FIFO), not a regular file";
        case Kind::kCharacterDevice:
            return "A character device, not a regular file";
        case Kind::kBlockDevice:
            return "A block device, not a regular file";
        case Kind::kSocket:
            return "A socket, not a regular file";
        default:
            return "Not a regular file";
    }
}

bool IsDirectory(const std::string& path) {
    Status status;
    return HostCalls().status(path, true, status) == 0 && status.kind == Kind::kDirectory;
}

FileCode CodeForPathError(int error, const std::string& path) {
    if (KindOf(error) == ErrorKind::kNoEntry && !IsDirectory(host::DirectoryOf(path))) {
        errno = error;
        return kPathNotFoundCode;
    }
    return CodeForErrno(error);
}

FileCode CodeForErrno(int error_number) {
    // Left for the caller: the run names the host's error when it fails.
    errno = error_number;
    return host::CodeForError(error_number);
}

std::string HostErrorWords(int error_number) {
    return host::ErrorWords(error_number);
}

std::optional<std::string> HostPath(const HostFileSystem& files, std::string_view path_text) {
    if (!DosPaths()) {
        // The path text itself, with the system's separators.
        std::string shown(path_text);
        std::replace_if(shown.begin(), shown.end(), IsSeparator, host::kSeparator);
        return shown;
    }
    return SystemPath(files, path_text);
}

FileCode FileExists(const HostFileSystem& files, std::string_view path_text, bool& exists) {
    std::string refusal;
    return FileExists(files, path_text, exists, refusal);
}

FileCode FileExists(const HostFileSystem& files, std::string_view path_text, bool& exists,
                    std::string& refusal) {
    const FileCalls& calls = CallsOf(files);
    exists = false;
    refusal.clear();
    Status status;
    Found found = Found::kNothing;
    FileCode code = 0;
    // The path as written answers at once when it is there; anything else is
    // settled by looking the components up one by one.
    if (const std::optional<std::string> exact =
            DosPaths() ? ExactPath(files, path_text) : std::nullopt;
        exact && !exact->empty() && calls.status(*exact, true, status) == 0) {
        found = Found::kEntry;
    } else {
        code = LookAtPathText(files, path_text, found, status);
    }
    if (found != Found::kEntry || status.kind == Kind::kDirectory) {
        return code;
    }
    if (status.kind != Kind::kRegular) {
        // Opening or reading a FIFO or a device could wait for ever, and what
        // it gives is no file of the board's: the run ends at once.
        refusal = NotARegularFile(status.kind);
        return WithoutHostError(kAccessDeniedCode);
    }
    exists = true;
    return 0;
}

std::string DriveVariable(std::string_view path_text) {
    return DosPaths() && BeginsWithDrive(path_text) ? DriveEntryName(path_text) : std::string();
}

FileCode KindOfPath(const HostFileSystem& files, std::string_view path_text, PathKind& kind) {
    Found found = Found::kNothing;
    Status status;
    const FileCode code = LookAtPathText(files, path_text, found, status);
    kind = found == Found::kNoDrive          ? PathKind::kNoDrive
           : found == Found::kNothing        ? PathKind::kNothing
           : status.kind == Kind::kDirectory ? PathKind::kDirectory
           : status.kind == Kind::kRegular   ? PathKind::kFile
                                             : PathKind::kOther;
    return code;
}

std::thread StartHelperThread(std::function<void()> work) {
    return host::StartHelperThread(std::move(work));
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        const int error = host::WriteDescriptor(fd, bytes.data(), bytes.size(), written);
        if (error != 0 && KindOf(error) == ErrorKind::kInterrupted) {
            continue;
        }
        if (error != 0 || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace quelt::files
