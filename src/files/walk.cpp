// The way to a bulletin's directory, walked one component after another: each
// opened as it is, a link followed only when the run may trust it, and the
// directory held open at the end, so that every later step names its files
// relative to the directory that was checked.

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "files/files.h"
#include "files/host_calls.h"
#include "files/internal.h"

namespace quelt::files {

namespace {

// Links followed on one walk before the way counts as a loop.
constexpr int kMaxLinks = 40;

struct Step {
    std::string name;
    bool fold = false;  // looked up without case where there is no exact name
};

bool IsDosSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsHostSeparator(char c) {
    return c != '\0' && std::strchr(host::kSeparators, c) != nullptr;
}

// The names of a path, in order, split at its separators (a DOS path text's
// either one, or the host's own).
std::vector<Step> StepsOf(std::string_view path, bool dos_text, bool fold) {
    std::vector<Step> steps;
    while (!path.empty()) {
        const auto separator = std::find_if(path.begin(), path.end(), [dos_text](char c) {
            return dos_text ? IsDosSeparator(c) : IsHostSeparator(c);
        });
        const std::size_t length = static_cast<std::size_t>(separator - path.begin());
        if (length > 0) {
            steps.push_back({std::string(path.substr(0, length)), fold});
        }
        path.remove_prefix(std::min(path.size(), length + 1));
    }
    return steps;
}

void Prepend(std::deque<Step>& steps, const std::vector<Step>& before) {
    steps.insert(steps.begin(), before.begin(), before.end());
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

FileCode Absent(WalkStop& stop) {
    stop.absent = true;
    return WithoutHostError(kPathNotFoundCode);
}

// Opens a root, or the current directory ("").
FileCode OpenStart(const FileCalls& calls, const std::string& start, HeldDirectory& held,
                   WalkStop& stop) {
    Handle handle = kNoHandle;
    if (const int error = calls.open_start(start, handle); error != 0) {
        return IsAbsence(error) ? Absent(stop) : CodeForErrno(error);
    }
    held = HeldDirectory(handle, start);
    return 0;
}

// Where a path text starts on the host, opened, and the names from there.
FileCode StartOfText(const FileCalls& calls, const HostFileSystem& files, std::string_view text,
                     HeldDirectory& held, std::deque<Step>& steps, WalkStop& stop) {
    std::string start;
    if (DosPaths()) {
        if (text.size() >= 2 && text[1] == ':' &&
            ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
            // A drive's directory is a host path of the sysop's, walked as it
            // is written; its links are checked as any others.
            const std::string variable = std::string("QUELT_DRIVE_") + FoldAscii(text[0]);
            const std::optional<std::string_view> root =
                EnvironmentValue(files.environment, variable);
            if (!root || root->empty()) {
                return Absent(stop);
            }
            const std::size_t root_length = host::RootLength(*root);
            start = std::string(root->substr(0, root_length));
            const std::vector<Step> drive = StepsOf(root->substr(root_length), false, false);
            steps.insert(steps.end(), drive.begin(), drive.end());
            text.remove_prefix(2);
        } else if (!text.empty() && IsDosSeparator(text.front())) {
            start = host::kRootDirectory;
        }
        const std::vector<Step> rest = StepsOf(text, true, true);
        steps.insert(steps.end(), rest.begin(), rest.end());
    } else {
        const std::string path = host::kSystemPath(text);
        const std::size_t root_length = host::RootLength(path);
        start = path.substr(0, root_length);
        const std::vector<Step> rest =
            StepsOf(std::string_view(path).substr(root_length), false, false);
        steps.insert(steps.end(), rest.begin(), rest.end());
    }
    return OpenStart(calls, start, held, stop);
}

// Follows a link met on the way, once it is checked: its target's names are
// walked in its place, from the link's directory (`held`) or from the root
// that the target begins at.
FileCode FollowLinkOnTheWay(const FileCalls& calls, const HeldDirectory& link, const Status& status,
                            HeldDirectory& held, std::deque<Step>& steps, int& links,
                            WalkStop& stop) {
    if (const FileCode code = CheckLink(calls, link.handle(), status, link.path(), stop);
        code != 0) {
        return code;
    }
    if (++links > kMaxLinks) {
        return CodeForErrno(host::kTooManyLinks);
    }
    std::string target;
    if (const int error = calls.read_link(link.handle(), target); error != 0) {
        return KindOf(error) == ErrorKind::kNoEntry ? Absent(stop) : CodeForErrno(error);
    }
    const std::size_t root_length = host::RootLength(target);
    if (root_length > 0) {
        if (const FileCode code = OpenStart(calls, target.substr(0, root_length), held, stop);
            code != 0) {
            return code;
        }
    }
    Prepend(steps, StepsOf(std::string_view(target).substr(root_length), false, false));
    return 0;
}

// Walks the names from `held` on: `held` ends holding the last directory.
FileCode WalkSteps(const FileCalls& calls, HeldDirectory& held, std::deque<Step> steps, int& links,
                   WalkStop& stop) {
    while (!steps.empty()) {
        const Step step = std::move(steps.front());
        steps.pop_front();
        if (step.name == ".") {
            continue;
        }
        std::string found;
        Handle entry = kNoHandle;
        Status status;
        bool exists = false;
        if (const int error =
                LookUpHeld(calls, held, step.name, step.fold, found, entry, status, exists);
            error != 0) {
            return CodeForErrno(error);
        }
        if (!exists) {
            return Absent(stop);
        }
        const std::string shown = host::Join(held.path(), found);
        if (status.kind == Kind::kDirectory) {
            held = HeldDirectory(entry, shown);
        } else if (status.kind != Kind::kLink) {
            return Absent(stop);  // a file where a directory should be
        } else if (const FileCode code = FollowLinkOnTheWay(calls, HeldDirectory(entry, shown),
                                                            status, held, steps, links, stop);
                   code != 0) {
            return code;
        }
    }
    return 0;
}

}  // namespace

bool EqualFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, kNoHandle);
        path_ = std::move(other.path_);
    }
    return *this;
}

HeldDirectory::~HeldDirectory() {
    Close();
}

int HeldDirectory::Duplicate(HeldDirectory& copy) const {
    Handle handle = kNoHandle;
    if (const int error = host::Duplicate(handle_, handle); error != 0) {
        return error;
    }
    copy = HeldDirectory(handle, path_);
    return 0;
}

void HeldDirectory::Close() {
    if (handle_ != kNoHandle) {
        HostCalls().close(handle_);
        handle_ = kNoHandle;
    }
}

int LookUpHeld(const FileCalls& calls, const HeldDirectory& directory, const std::string& name,
               bool fold, std::string& found, Handle& entry, Status& status, bool& exists) {
    exists = false;
    entry = kNoHandle;
    found = name;
    int error = calls.open_entry(directory.handle(), name, entry, status);
    if (error != 0 && KindOf(error) == ErrorKind::kNoEntry && fold) {
        std::optional<std::string> best;
        if (const int listed = calls.list_at(directory.handle(), "",
                                             [&](const Entry& listed_entry) {
                                                 if (EqualFolded(listed_entry.name, name) &&
                                                     (!best || listed_entry.name < *best)) {
                                                     best = std::string(listed_entry.name);
                                                 }
                                             });
            listed != 0) {
            return listed;
        }
        if (best) {
            found = *best;
            error = calls.open_entry(directory.handle(), found, entry, status);
        }
    }
    if (error != 0) {
        entry = kNoHandle;
        return IsAbsence(error) ? 0 : error;
    }
    exists = true;
    if (status.kind != Kind::kLink && status.kind != Kind::kDirectory) {
        HostCalls().close(entry);
        entry = kNoHandle;
    }
    return 0;
}

FileCode CheckLink(const FileCalls& calls, Handle link, const Status& status,
                   const std::string& shown, WalkStop& stop) {
    std::string refusal;
    if (const int error = calls.trust_link(link, status, refusal); error != 0) {
        return CodeForErrno(error);
    }
    // A second name of a link is another user's way to a link of root's, where
    // the kernel lets anyone link to a file that they may not write.
    if (refusal.empty() && status.links > 1) {
        refusal = "Symbolic link with " + std::to_string(status.links) +
                  " hard links (a link that has another name is never followed)";
    }
    if (!refusal.empty()) {
        stop.refused_path = shown;
        stop.refusal = std::move(refusal);
        return WithoutHostError(kAccessDeniedCode);
    }
    return 0;
}

FileCode WalkToDirectory(const FileCalls& calls, const HostFileSystem& files,
                         std::string_view directory_text, HeldDirectory& held, WalkStop& stop) {
    std::deque<Step> steps;
    HeldDirectory walked;
    if (const FileCode code = StartOfText(calls, files, directory_text, walked, steps, stop);
        code != 0) {
        return code;
    }
    int links = 0;
    if (const FileCode code = WalkSteps(calls, walked, std::move(steps), links, stop); code != 0) {
        return code;
    }
    held = std::move(walked);
    return 0;
}

FileCode WalkToTarget(const FileCalls& calls, const HeldDirectory& from, const std::string& target,
                      int& links, HeldDirectory& held, std::string& name, WalkStop& stop) {
    if (++links > kMaxLinks) {
        return CodeForErrno(host::kTooManyLinks);
    }
    const std::size_t root_length = host::RootLength(target);
    HeldDirectory walked;
    if (root_length > 0) {
        if (const FileCode code = OpenStart(calls, target.substr(0, root_length), walked, stop);
            code != 0) {
            return code;
        }
    } else if (const int error = from.Duplicate(walked); error != 0) {
        return CodeForErrno(error);
    }
    std::vector<Step> names = StepsOf(std::string_view(target).substr(root_length), false, false);
    // The last name is the file's; a target that ends in a directory has none.
    name.clear();
    if (!names.empty() && names.back().name != "." && names.back().name != "..") {
        name = names.back().name;
        names.pop_back();
    }
    std::deque<Step> steps(names.begin(), names.end());
    if (const FileCode code = WalkSteps(calls, walked, std::move(steps), links, stop); code != 0) {
        return code;
    }
    held = std::move(walked);
    return 0;
}

}  // namespace quelt::files
