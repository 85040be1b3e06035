// The file layer on a POSIX host: path texts resolved with drive letters,
// either separator and case-insensitive names; buffered reading; bulletins
// written to new hidden files and exchanged with the old ones as one unit.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "files/files.h"
#include "platform/interrupt.h"

namespace quelt::files {

namespace {

constexpr std::size_t kReadBlockBytes = 256 * 1024;
constexpr std::size_t kWriteBlockBytes = 256 * 1024;
// Links followed before a symbolically linked bulletin counts as a loop.
constexpr int kMaxLinkDepth = 40;

// The code for an operation on a file that is not open.
constexpr FileCode kNotOpen = 6;

// A failure that no host error stands behind (a drive without its variable, a
// read-only bulletin, a file that is not open): errno is cleared, so that the
// run names the failure by its code rather than by a stale error.
FileCode WithoutHostError(FileCode code) {
    errno = 0;
    return code;
}
// How often a run waiting for another run's bulletin lock looks again.
constexpr long kLockRetry_ns = 20'000'000;

// Counts one file system call for the tests' fault seam; true when this call
// is the one to fail (errno is set to its error).
bool Injected(FileFaults* faults) {
    if (faults == nullptr) {
        return false;
    }
    ++faults->calls;
    if (faults->calls == faults->fail_at) {
        errno = faults->error_number;
        return true;
    }
    if (faults->calls == faults->also_fail_at) {
        errno = faults->also_error_number;
        return true;
    }
    return false;
}

// The file system calls, each through the fault seam.
int StatPath(FileFaults* faults, const std::string& path, struct stat& info, bool follow) {
    if (Injected(faults)) {
        return -1;
    }
    return follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
}

int OpenPath(FileFaults* faults, const std::string& path, int flags) {
    if (Injected(faults)) {
        return -1;
    }
    return open(path.c_str(), flags);
}

int RenamePath(FileFaults* faults, const std::string& from, const std::string& to) {
    if (Injected(faults)) {
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

int UnlinkPath(FileFaults* faults, const std::string& path) {
    if (Injected(faults)) {
        return -1;
    }
    return unlink(path.c_str());
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

std::string JoinPath(const std::string& base, std::string_view name) {
    if (base.empty()) {
        return std::string(name);
    }
    std::string joined = base;
    if (joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

// The entry of `directory` that `name` names: the exact name when such an entry
// exists, else the first name in byte order that equals it with ASCII letters
// folded, else nothing. `error_number` tells why the directory could not be
// searched (0 when it could, whatever the answer).
std::optional<std::string> LookUpEntry(FileFaults* faults, const std::string& directory,
                                       const std::string& name, int& error_number) {
    error_number = 0;
    struct stat info {};
    if (StatPath(faults, JoinPath(directory, name), info, false) == 0) {
        return name;
    }
    if (errno == ENOTDIR) {
        return std::nullopt;  // `directory` is a file: nothing is inside it
    }
    if (errno != ENOENT) {
        error_number = errno;
        return std::nullopt;
    }
    DIR* dir = Injected(faults) ? nullptr : opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        error_number = errno;
        return std::nullopt;
    }
    std::optional<std::string> best;
    for (;;) {
        errno = 0;
        const dirent* entry = Injected(faults) ? nullptr : readdir(dir);
        if (entry == nullptr) {
            error_number = errno;
            break;
        }
        const std::string_view candidate(entry->d_name);
        if (EqualFolded(candidate, name) && (!best || candidate < *best)) {
            best = std::string(candidate);
        }
    }
    closedir(dir);
    if (error_number != 0) {
        return std::nullopt;
    }
    return best;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The code for a failed open or create of `path`: a missing file is 2, but a
// missing directory on the way to it is 3.
FileCode CodeForPathError(int error_number, const std::string& path) {
    if (error_number == ENOENT && !IsDirectory(ParentOf(path))) {
        errno = error_number;
        return 3;
    }
    return CodeForErrno(error_number);
}

// A path text resolved to a host path, with what stopped the lookup.
struct ResolvedPath {
    std::string path;
    bool no_drive = false;  // a drive letter without a QUELT_DRIVE_ entry
    int error_number = 0;   // why a directory on the way could not be searched
};

// Where a path text starts on the host: the drive's directory, the root or the
// current directory; `rest` is left with the components. False for a drive
// that does not exist.
bool StartOf(const HostFileSystem& files, std::string_view& rest, std::string& start) {
    start.clear();
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        const std::string name = std::string("QUELT_DRIVE_") + FoldAscii(rest[0]);
        const std::optional<std::string_view> root = EnvironmentValue(files.environment, name);
        if (!root || root->empty()) {
            return false;
        }
        start = *root;
        rest.remove_prefix(2);
    } else if (!rest.empty() && IsSeparator(rest.front())) {
        start = "/";
    }
    return true;
}

// The path text's host path with every component as written.
std::optional<std::string> ExactPath(const HostFileSystem& files, std::string_view path_text) {
    std::string path;
    if (!StartOf(files, path_text, path)) {
        return std::nullopt;
    }
    while (!path_text.empty()) {
        const auto separator = std::find_if(path_text.begin(), path_text.end(), IsSeparator);
        const std::string_view component(path_text.data(),
                                         static_cast<std::size_t>(separator - path_text.begin()));
        path_text.remove_prefix(component.size());
        if (!path_text.empty()) {
            path_text.remove_prefix(1);
        }
        if (!component.empty()) {
            path = JoinPath(path, component);
        }
    }
    return path;
}

ResolvedPath Resolve(const HostFileSystem& files, std::string_view path_text) {
    ResolvedPath result;
    // Most paths are written in the case they have on the disk: when the whole
    // path exists as written, so does each of its components, and one look
    // at it answers for all of them.
    if (const std::optional<std::string> exact = ExactPath(files, path_text); !exact) {
        result.no_drive = true;
        return result;
    } else if (!exact->empty()) {
        struct stat info {};
        if (StatPath(files.faults, *exact, info, false) == 0) {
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
        const auto separator = std::find_if(rest.begin(), rest.end(), IsSeparator);
        const std::string component(rest.begin(), separator);
        rest.remove_prefix(static_cast<std::size_t>(separator - rest.begin()));
        if (!rest.empty()) {
            rest.remove_prefix(1);
        }
        if (component.empty()) {
            continue;
        }
        std::optional<std::string> entry;
        if (looking_up) {
            entry = LookUpEntry(files.faults, resolved, component, result.error_number);
            looking_up = entry.has_value();
        }
        resolved = JoinPath(resolved, entry ? *entry : component);
    }
    return result;
}

// The new files of the bulletins being written, kept where a signal handler
// can remove them without allocating.
constexpr std::size_t kUnfinishedSlots = 4;
constexpr std::size_t kUnfinishedPathBytes = 4096;
struct UnfinishedSlot {
    volatile std::sig_atomic_t used = 0;
    char path[kUnfinishedPathBytes] = {};
};
UnfinishedSlot unfinished[kUnfinishedSlots];

// Records a new file; -1 when there is no room (the file is then only removed
// by the run itself, or by the next one).
int RecordUnfinished(const std::string& path) {
    if (path.size() >= kUnfinishedPathBytes) {
        return -1;
    }
    for (std::size_t i = 0; i < kUnfinishedSlots; ++i) {
        if (unfinished[i].used == 0) {
            std::memcpy(unfinished[i].path, path.c_str(), path.size() + 1);
            unfinished[i].used = 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ForgetUnfinished(int& slot) {
    if (slot >= 0) {
        unfinished[slot].used = 0;
        slot = -1;
    }
}

// The signals held off while a new file is made and recorded, and while the
// bulletins change places: all of them, SIGSEGV sent by kill too. (A real
// fault of the program in those few lines still ends it at once; the next run
// then removes what is left.)
sigset_t HeldSignals() {
    sigset_t set;
    sigfillset(&set);
    return set;
}

// True for the name of a new bulletin file that this program makes beside
// `bulletin_name`: "." + bulletin_name + "." + six letters or digits.
bool IsOwnNewFileName(std::string_view entry, std::string_view bulletin_name) {
    constexpr std::size_t kSuffix = 6;
    if (entry.size() != bulletin_name.size() + 2 + kSuffix || entry.front() != '.' ||
        entry.substr(1, bulletin_name.size()) != bulletin_name ||
        entry[1 + bulletin_name.size()] != '.') {
        return false;
    }
    const std::string_view suffix = entry.substr(entry.size() - kSuffix);
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Removes the new files that a killed run left beside the bulletin `name` in
// `directory`. Only regular files of the program's own naming are touched; a
// failure here is no reason to fail the run.
void RemoveLeftovers(FileFaults* faults, const std::string& directory, const std::string& name) {
    DIR* dir = Injected(faults) ? nullptr : opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = Injected(faults) ? nullptr : readdir(dir)) {
        if (IsOwnNewFileName(entry->d_name, name)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& leftover : leftovers) {
        const std::string path = JoinPath(directory, leftover);
        struct stat info {};
        if (StatPath(faults, path, info, false) == 0 && S_ISREG(info.st_mode)) {
            UnlinkPath(faults, path);
        }
    }
}

// The login name of a user, or the number where the user has none; errno is
// left as it was.
std::string UserName(uid_t user) {
    const int saved_errno = errno;
    std::string name = std::to_string(user);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        name = found->pw_name;
    }
    errno = saved_errno;
    return name;
}

// Closes a descriptor; a close interrupted by a signal has still closed it.
int CloseDescriptor(int fd) {
    if (close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

// Syncs an open file or directory to the disk. A file system that cannot sync
// (EINVAL, ENOTSUP) keeps nothing that a sync would make durable: that is no
// failure, and costs no more than the asking.
int SyncDescriptor(FileFaults* faults, int fd) {
    for (;;) {
        if ((Injected(faults) ? -1 : fsync(fd)) == 0) {
            return 0;
        }
        const int error_number = errno;
        if (error_number == EINTR && !BreakRequested()) {
            continue;
        }
        if (error_number == EINVAL || error_number == EOPNOTSUPP || error_number == ENOSYS) {
            return 0;
        }
        return error_number;
    }
}

// Syncs a directory, so that the names changed in it are on the disk. A
// directory that the user may write in but not list cannot be opened to be
// synced: its new files are on the disk already, so that a power cut leaves it
// the old bulletins or the new ones all the same.
int SyncDirectory(FileFaults* faults, const std::string& path) {
    const int fd = OpenPath(faults, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? 0 : errno;
    }
    const int error_number = SyncDescriptor(faults, fd);
    CloseDescriptor(fd);
    return error_number;
}

}  // namespace

// Every errno that reaches the run goes through this one table.
//
//   errno                         code  meaning
//   0                               0   success
//   ENOENT                          2   file not found (3 when a directory on the way is missing)
//   ENOTDIR, ELOOP, ENAMETOOLONG    3   path not found
//   EMFILE, ENFILE                  4   too many open files
//   EACCES, EPERM, EISDIR           5   access denied
//   EBADF                           6   invalid handle (also: file not open)
//   ENOMEM                          8   not enough memory
//   EXDEV                          17   not the same device
//   ENXIO, ENODEV                  21   drive not ready
//   EBUSY, ETXTBSY                 32   sharing violation
//   EEXIST                         80   file exists
//   EINVAL                         87   invalid parameter
//   any other                      31   general failure
//   ENOSPC, EDQUOT, EFBIG         101   disk full
//   EROFS                         150   write-protected disk
//   EIO                           162   general read or write fault
FileCode CodeForErrno(int error_number) {
    // Left for the caller: the run names the host's error when it fails.
    errno = error_number;
    switch (error_number) {
        case 0:
            return 0;
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;
        case EBADF:
            return 6;
        case ENOMEM:
            return 8;
        case EXDEV:
            return 17;
        case ENXIO:
        case ENODEV:
            return 21;
        case EBUSY:
        case ETXTBSY:
            return 32;
        case EEXIST:
            return 80;
        case EINVAL:
            return 87;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return 101;
        case EROFS:
            return 150;
        case EIO:
            return 162;
        default:
            return 31;
    }
}

std::string HostErrorWords(int error_number) {
    return std::strerror(error_number);
}

std::optional<std::string> HostPath(const HostFileSystem& files, std::string_view path_text) {
    ResolvedPath resolved = Resolve(files, path_text);
    if (resolved.no_drive) {
        return std::nullopt;
    }
    return std::move(resolved.path);
}

FileCode FileExists(const HostFileSystem& files, std::string_view path_text, bool& exists) {
    exists = false;
    struct stat info {};
    // The path as written answers at once when it is there; anything else is
    // settled by looking the components up one by one.
    if (const std::optional<std::string> exact = ExactPath(files, path_text);
        exact && !exact->empty() && StatPath(files.faults, *exact, info, true) == 0) {
        exists = S_ISREG(info.st_mode);
        return 0;
    }
    const ResolvedPath resolved = Resolve(files, path_text);
    if (resolved.no_drive) {
        return 0;
    }
    if (resolved.error_number != 0) {
        return CodeForErrno(resolved.error_number);
    }
    if (resolved.path.empty()) {
        return 0;
    }
    if (StatPath(files.faults, resolved.path, info, true) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? 0 : CodeForErrno(errno);
    }
    exists = S_ISREG(info.st_mode);
    return 0;
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// ---------------------------------------------------------------------------
// InputFile

struct InputFile::Impl {
    int fd = -1;
    std::string path;  // the host path, once opened
    FileFaults* faults = nullptr;
    // Made at the first small read, no larger than the file needs (templates
    // are small; records are read straight into the caller's buffer).
    std::unique_ptr<char[]> block;
    std::size_t block_bytes = 0;
    std::size_t size_at_open = 0;  // the file's size when it was opened
    std::size_t position = 0;      // next unread byte of the block
    std::size_t filled = 0;        // bytes of the block that hold file data
    // The descriptor's offset: only these reads move it.
    std::uint64_t offset = 0;

    // One read system call; an interrupted one is made again unless a break
    // request is waiting, which ends the read with EINTR.
    ssize_t ReadOnce(char* into, std::size_t count) {
        for (;;) {
            const ssize_t got = Injected(faults) ? -1 : read(fd, into, count);
            if (got >= 0) {
                offset += static_cast<std::uint64_t>(got);
            }
            if (got >= 0 || errno != EINTR || BreakRequested()) {
                return got;
            }
        }
    }

    // Reads the next block; `filled` is 0 at the end of the file.
    int Refill() {
        position = 0;
        filled = 0;
        if (!block) {
            // One byte more than the file held, so that the end shows in one read.
            block_bytes = std::clamp<std::size_t>(size_at_open + 1, 4096, kReadBlockBytes);
            // Left uninitialized, as every byte is read before it is used (the
            // standard library of the BSDs and macOS lacks make_unique_for_overwrite).
            block.reset(new char[block_bytes]);
        }
        const ssize_t got = ReadOnce(block.get(), block_bytes);
        if (got < 0) {
            return errno;
        }
        filled = static_cast<std::size_t>(got);
        return 0;
    }
};

// Made and destroyed where Impl is known, so that impl_ can delete it.
InputFile::InputFile() = default;

InputFile::~InputFile() {
    if (impl_ != nullptr && impl_->fd >= 0) {
        CloseDescriptor(impl_->fd);
    }
}

FileCode InputFile::Open(const HostFileSystem& files, std::string_view path_text) {
    if (impl_ != nullptr && impl_->fd >= 0) {
        return CodeForErrno(EBUSY);
    }
    const std::optional<std::string> path = HostPath(files, path_text);
    if (!path) {
        return WithoutHostError(3);
    }
    // A FIFO or a device would make the open or the reads wait for a writer
    // that may never come: only regular files are opened, and the open itself
    // never waits.
    struct stat info {};
    if (StatPath(files.faults, *path, info, true) == 0 && !S_ISREG(info.st_mode)) {
        return WithoutHostError(5);
    }
    int fd = -1;
    do {
        fd = OpenPath(files.faults, *path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR && !BreakRequested());
    if (fd < 0) {
        return CodeForPathError(errno, *path);
    }
    int error_number = 0;
    if (Injected(files.faults) || fstat(fd, &info) != 0) {
        error_number = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error_number = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
    }
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    if (error_number != 0) {
        CloseDescriptor(fd);
        return CodeForErrno(error_number);
    }
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    impl_->fd = fd;
    impl_->path = *path;
    impl_->faults = files.faults;
    impl_->size_at_open = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    impl_->offset = 0;
    impl_->position = 0;
    impl_->filled = 0;
    return 0;
}

std::string_view InputFile::Path() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->path);
}

std::uint64_t InputFile::Size() const {
    return impl_ == nullptr ? 0 : impl_->size_at_open;
}

FileCode InputFile::Read(void* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    if (impl_ == nullptr || impl_->fd < 0) {
        return WithoutHostError(kNotOpen);
    }
    char* out = static_cast<char*>(buffer);
    while (got < count) {
        if (impl_->position == impl_->filled && count - got >= kReadBlockBytes / 2) {
            // A large read goes straight into the caller's buffer: passing it
            // through the block would copy every byte twice.
            const ssize_t part = impl_->ReadOnce(out + got, count - got);
            if (part < 0) {
                return CodeForErrno(errno);
            }
            if (part == 0) {
                break;
            }
            got += static_cast<std::size_t>(part);
            continue;
        }
        if (impl_->position == impl_->filled) {
            if (const int error_number = impl_->Refill(); error_number != 0) {
                return CodeForErrno(error_number);
            }
            if (impl_->filled == 0) {
                break;
            }
        }
        const std::size_t part = std::min(count - got, impl_->filled - impl_->position);
        std::memcpy(out + got, impl_->block.get() + impl_->position, part);
        impl_->position += part;
        got += part;
    }
    return 0;
}

FileCode InputFile::AtEnd(bool& at_end) {
    at_end = true;
    if (impl_ == nullptr || impl_->fd < 0) {
        return WithoutHostError(kNotOpen);
    }
    if (impl_->position < impl_->filled) {
        at_end = false;
        return 0;
    }
    // With nothing buffered, a regular file is at its end when the offset has
    // reached its size: asking that way keeps the next large read going
    // straight into the caller's buffer.
    struct stat status {};
    if (!Injected(impl_->faults) && fstat(impl_->fd, &status) == 0 && S_ISREG(status.st_mode)) {
        at_end = status.st_size < 0 || impl_->offset >= static_cast<std::uint64_t>(status.st_size);
        return 0;
    }
    if (const int error_number = impl_->Refill(); error_number != 0) {
        return CodeForErrno(error_number);
    }
    at_end = impl_->filled == 0;
    return 0;
}

FileCode InputFile::Close() {
    if (impl_ == nullptr || impl_->fd < 0) {
        return WithoutHostError(kNotOpen);
    }
    const bool injected = Injected(impl_->faults);
    const int injected_errno = errno;
    int error_number = CloseDescriptor(impl_->fd);
    impl_->fd = -1;
    if (injected) {
        error_number = injected_errno;
    }
    return CodeForErrno(error_number);
}

// ---------------------------------------------------------------------------
// BulletinLock

BulletinLock::~BulletinLock() {
    Release();
}

bool BulletinLock::Held() const {
    return fd_ >= 0;
}

void BulletinLock::Release() {
    if (fd_ >= 0) {
        CloseDescriptor(fd_);  // closing the directory drops the lock
        fd_ = -1;
    }
}

FileCode BulletinLock::Acquire(const HostFileSystem& files, std::string_view directory_text) {
    Release();
    faults_ = files.faults;
    const std::optional<std::string> path = HostPath(files, directory_text);
    if (!path) {
        return 0;
    }
    const int fd = OpenPath(faults_, path->empty() ? "." : *path,
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return 0;
    }
    for (;;) {
        if ((Injected(faults_) ? -1 : flock(fd, LOCK_EX | LOCK_NB)) == 0) {
            fd_ = fd;
            return 0;
        }
        const int error_number = errno;
        if (error_number != EWOULDBLOCK && error_number != EINTR) {
            // A file system without locks: go on as before there were any.
            CloseDescriptor(fd);
            return 0;
        }
        if (BreakRequested()) {
            CloseDescriptor(fd);
            return CodeForErrno(EINTR);
        }
        const timespec pause{0, kLockRetry_ns};
        nanosleep(&pause, nullptr);
    }
}

// ---------------------------------------------------------------------------
// BulletinFile

struct BulletinFile::Impl {
    enum class Stage { kWriting, kFinished, kPlaced };

    int fd = -1;
    Stage stage = Stage::kPlaced;
    FileFaults* faults = nullptr;
    int unfinished_slot = -1;
    std::string new_path;     // the new file, beside the bulletin
    std::string final_path;   // where it goes: the bulletin, or its link's target
    std::string failed_path;  // what a failed Create was about, when not the bulletin
    std::string explanation;  // words for the log that a failed Create leaves
    mode_t mode = 0;          // permission bits for the bulletin
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    std::unique_ptr<char[]> block{new char[kWriteBlockBytes]};  // uninitialized, as above
    std::size_t pending = 0;  // bytes of the block not yet written
    std::uint64_t bytes_written = 0;
    std::optional<std::uint64_t> fault_after_bytes;
    int fault_errno = 0;
    int error_number = 0;  // the first write failure; every later write reports it too

    // One write system call, or the fault that stands in for it.
    ssize_t WriteOnce(const char* data, std::size_t count) {
        if (fault_after_bytes) {
            const std::uint64_t room =
                bytes_written >= *fault_after_bytes ? 0 : *fault_after_bytes - bytes_written;
            if (room == 0) {
                errno = fault_errno != 0 && fault_errno != EINTR ? fault_errno : ENOSPC;
                return -1;
            }
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
        }
        if (Injected(faults)) {
            return -1;
        }
        return write(fd, data, count);
    }

    int Flush() {
        WriteFully(block.get(), pending);
        pending = 0;
        return error_number;
    }

    // Writes the pending bytes of the block and then `count` bytes of `data`,
    // together in one system call where the file takes them all: copying the
    // data into the block first would move every byte once more.
    void WriteAfterPending(const char* data, std::size_t count) {
        if (fault_after_bytes || faults != nullptr) {
            // The test seams count and cut single writes.
            Flush();
            WriteFully(data, count);
            return;
        }
        iovec parts[2] = {{block.get(), pending}, {const_cast<char*>(data), count}};
        int first = 0;
        while (error_number == 0 && first < 2) {
            const ssize_t written = writev(fd, parts + first, 2 - first);
            if (written <= 0) {
                if (written == 0) {
                    error_number = ENOSPC;
                } else if (errno != EINTR || BreakRequested()) {
                    error_number = errno;
                }
                continue;
            }
            bytes_written += static_cast<std::uint64_t>(written);
            std::size_t done = static_cast<std::size_t>(written);
            while (first < 2 && done >= parts[first].iov_len) {
                done -= parts[first].iov_len;
                ++first;
            }
            if (first < 2) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
                parts[first].iov_len -= done;
            }
        }
        pending = 0;
    }

    // Writes all of `count` bytes, or records the failure that stopped it.
    void WriteFully(const char* data, std::size_t count) {
        std::size_t done = 0;
        while (error_number == 0 && done < count) {
            const ssize_t written = WriteOnce(data + done, count - done);
            if (written == 0) {
                error_number = ENOSPC;
                continue;
            }
            if (written < 0) {
                if (errno != EINTR || BreakRequested()) {
                    error_number = errno;
                }
                continue;
            }
            done += static_cast<std::size_t>(written);
            bytes_written += static_cast<std::uint64_t>(written);
        }
    }

    // Closes and removes the new file: the bulletin stays as it was.
    void Discard() {
        if (fd >= 0) {
            CloseDescriptor(fd);
            fd = -1;
        }
        if (stage != Stage::kPlaced) {
            unlink(new_path.c_str());
            stage = Stage::kPlaced;
        }
        ForgetUnfinished(unfinished_slot);
    }
};

BulletinFile::BulletinFile() = default;

BulletinFile::~BulletinFile() {
    if (impl_ != nullptr) {
        impl_->Discard();
    }
}

std::string_view BulletinFile::Path() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->final_path);
}

std::string_view BulletinFile::FailedPath() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->failed_path);
}

std::string_view BulletinFile::Explanation() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->explanation);
}

bool BulletinFile::IsOpen() const {
    return impl_ != nullptr && impl_->stage == Impl::Stage::kWriting;
}

FileCode BulletinFile::Create(const HostFileSystem& files, std::string_view path_text,
                              const BulletinLock* lock) {
    if (impl_ != nullptr && impl_->stage != Impl::Stage::kPlaced) {
        return CodeForErrno(EBUSY);
    }
    // Everything that allocates comes before the new file is made, so that a
    // failed allocation cannot leave it behind.
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    Impl& file = *impl_;
    file.failed_path.clear();
    file.explanation.clear();
    const std::optional<std::string> path = HostPath(files, path_text);
    if (!path) {
        return WithoutHostError(3);
    }

    // A bulletin reached through symbolic links is replaced at the last link's
    // target, but only through links that the run's user or root made: anyone
    // else who may write in a directory on the way could otherwise point the
    // bulletin at a file of the run's user. A link to nothing is never
    // followed to create the file it names.
    const uid_t self = geteuid();
    std::string target = *path;
    struct stat info {};
    int depth = 0;
    int lookup = StatPath(files.faults, target, info, false);
    while (lookup == 0 && S_ISLNK(info.st_mode)) {
        if (info.st_uid != self && info.st_uid != 0) {
            file.failed_path = target;
            file.explanation =
                "Symbolic link owned by " + UserName(info.st_uid) + " (only links of " +
                (self == 0 ? std::string() : UserName(self) + " or ") + "root are followed)";
            return WithoutHostError(5);
        }
        if (++depth > kMaxLinkDepth) {
            return CodeForErrno(ELOOP);
        }
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length =
            Injected(files.faults) ? -1 : readlink(target.c_str(), link.data(), link.size());
        if (length < 0) {
            return CodeForErrno(errno);
        }
        link.resize(static_cast<std::size_t>(length));
        const std::string link_path = target;
        target = (!link.empty() && link.front() == '/') ? link : JoinPath(ParentOf(target), link);
        lookup = StatPath(files.faults, target, info, false);
        if (lookup != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            file.failed_path = link_path;
            file.explanation =
                "Symbolic link to " + target +
                ", which does not exist (a bulletin is never created through a link)";
            return WithoutHostError(5);
        }
    }

    const std::string directory = ParentOf(target);
    if (!IsDirectory(directory)) {
        file.failed_path = directory;
        return WithoutHostError(3);
    }

    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    if (StatPath(files.faults, target, info, true) == 0) {
        // Like a read-only attribute, a clear owner-write bit protects the
        // bulletin from everyone; a directory or device in its place is no bulletin.
        if (!S_ISREG(info.st_mode)) {
            file.explanation = "Not a regular file";
            return WithoutHostError(5);
        }
        if ((info.st_mode & S_IWUSR) == 0) {
            file.explanation = "Read-only bulletin (chmod u+w " + target + ")";
            return WithoutHostError(5);
        }
        // Only a bulletin that the run's user could change is replaced: a run
        // never takes a file over from someone else.
        if ((Injected(files.faults) ? -1 : access(target.c_str(), W_OK)) != 0) {
            const int error_number = errno;
            if (error_number == EACCES && info.st_uid != self) {
                const std::string user = UserName(self);
                file.explanation = "owned by " + UserName(info.st_uid) + ", not writable by " +
                                   user + ": chown " + user + ": " + target;
            }
            return CodeForErrno(error_number);
        }
        mode = info.st_mode & 07777;
        owner = info.st_uid;
        group = info.st_gid;
    } else if (errno != ENOENT) {
        return CodeForErrno(errno);
    }

    if (lock != nullptr && lock->Held()) {
        // With the lock held no other run is writing here: any file of the
        // program's own naming is what a killed run left behind.
        RemoveLeftovers(files.faults, directory, NameOf(target));
    }

    impl_->new_path = JoinPath(directory, "." + NameOf(target) + ".XXXXXX");
    impl_->final_path = target;
    const sigset_t held = HeldSignals();
    sigset_t previous;
    // The new file is recorded for removal in the same moment as it is made,
    // so that no signal can come between the two.
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    const int fd = Injected(files.faults) ? -1 : mkostemp(impl_->new_path.data(), O_CLOEXEC);
    const int create_errno = errno;
    if (fd >= 0) {
        impl_->fd = fd;
        impl_->stage = Impl::Stage::kWriting;
        impl_->unfinished_slot = RecordUnfinished(impl_->new_path);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        // Making a file failed in the directory, not at the bulletin.
        file.failed_path = directory;
        return CodeForPathError(create_errno, impl_->new_path);
    }

    impl_->faults = files.faults;
    impl_->mode = mode;
    impl_->owner = owner;
    impl_->group = group;
    impl_->pending = 0;
    impl_->bytes_written = 0;
    impl_->fault_after_bytes = files.write_fault_after_bytes;
    impl_->fault_errno = files.write_fault_errno;
    impl_->error_number = 0;
    return 0;
}

FileCode BulletinFile::Write(const void* data, std::size_t count) {
    if (!IsOpen()) {
        return WithoutHostError(kNotOpen);
    }
    const char* in = static_cast<const char*>(data);
    if (count >= kWriteBlockBytes / 8 && impl_->error_number == 0) {
        // A large write goes straight to the file, after what the block holds.
        impl_->WriteAfterPending(in, count);
        return CodeForErrno(impl_->error_number);
    }
    while (count > 0 && impl_->error_number == 0) {
        const std::size_t part = std::min(count, kWriteBlockBytes - impl_->pending);
        std::memcpy(impl_->block.get() + impl_->pending, in, part);
        impl_->pending += part;
        in += part;
        count -= part;
        if (impl_->pending == kWriteBlockBytes) {
            impl_->Flush();
        }
    }
    return CodeForErrno(impl_->error_number);
}

FileCode BulletinFile::Finish() {
    if (!IsOpen()) {
        return WithoutHostError(kNotOpen);
    }
    Impl& file = *impl_;
    int error_number = file.Flush();
    if (error_number == 0 && (file.owner || file.group)) {
        // Only root may give a file away; anyone else keeps the file as their own.
        if (fchown(file.fd, file.owner.value_or(static_cast<uid_t>(-1)),
                   file.group.value_or(static_cast<gid_t>(-1))) != 0 &&
            fchown(file.fd, static_cast<uid_t>(-1), file.group.value_or(static_cast<gid_t>(-1))) !=
                0) {
            // Neither the owner nor the group could be kept: the bulletin is
            // then the run's user's, in the user's group, as any file the user
            // makes, and readable as its permission bits say. That is no reason
            // to fail the run.
        }
    }
    if (error_number == 0 && (Injected(file.faults) ? -1 : fchmod(file.fd, file.mode)) != 0) {
        error_number = errno;
    }
    if (error_number == 0) {
        // On the disk before it takes the bulletin's place: a file system may
        // write a renamed file's name before its data, and a power cut would
        // then leave an empty bulletin.
        error_number = SyncDescriptor(file.faults, file.fd);
    }
    if (error_number == 0) {
        const bool injected = Injected(file.faults);
        const int injected_errno = errno;
        error_number = CloseDescriptor(file.fd);
        file.fd = -1;
        if (injected) {
            error_number = injected_errno;
        }
    }
    if (error_number != 0) {
        file.Discard();
        return CodeForErrno(error_number);
    }
    file.stage = Impl::Stage::kFinished;
    return 0;
}

FileCode BulletinFile::Close() {
    if (const FileCode code = Finish(); code != 0) {
        return code;
    }
    BulletinFile* self = this;
    return ReplaceBulletins(std::span<BulletinFile* const>(&self, 1));
}

namespace {

// How one bulletin was put in place, so that it can be put back.
enum class Placement {
    kNone,
    kExchanged,  // new and old changed places: the new file's name holds the old bulletin
    kCreated,    // there was no old bulletin
    kReplaced,   // renamed over the old one, which could not be kept
};

// Renames `from` to `to` where nothing is at `to`, and fails with EEXIST where
// something is. A file system that cannot tell (no RENAME_NOREPLACE) gets a
// look at `to` and a plain rename.
int MovePathNoReplace(FileFaults* faults, const std::string& from, const std::string& to) {
    if (Injected(faults)) {
        return -1;
    }
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return -1;
    }
#endif
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

int ExchangePaths(FileFaults* faults, const std::string& a, const std::string& b) {
    if (Injected(faults)) {
        return -1;
    }
#if defined(RENAME_EXCHANGE)
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
#else
    errno = EINVAL;
    return -1;
#endif
}

// Syncs each of the directories once (the same one may hold several
// bulletins).
int SyncDirectories(const std::string* directories, std::size_t count, FileFaults* faults) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(directories, directories + i, directories[i]) != directories + i) {
            continue;
        }
        if (const int error_number = SyncDirectory(faults, directories[i]); error_number != 0) {
            return error_number;
        }
    }
    return 0;
}

}  // namespace

// An old bulletin of this size or more is removed beside the next one.
constexpr off_t kLargeOldBulletinBytes = off_t{16} * 1024 * 1024;

FileCode ReplaceBulletins(std::span<BulletinFile* const> bulletins) {
    for (BulletinFile* bulletin : bulletins) {
        if (bulletin->impl_ == nullptr ||
            bulletin->impl_->stage != BulletinFile::Impl::Stage::kFinished) {
            return WithoutHostError(kNotOpen);
        }
    }
    const sigset_t held = HeldSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &held, &previous);

    constexpr std::size_t kMaxBulletins = 4;
    Placement placed[kMaxBulletins] = {};
    off_t old_sizes[kMaxBulletins] = {};
    std::size_t done = 0;
    int error_number = bulletins.size() > kMaxBulletins ? EINVAL : 0;
    if (error_number == 0 && BreakRequested()) {
        // Interrupted before anything changed: the old bulletins stay.
        error_number = EINTR;
    }
    for (; error_number == 0 && done < bulletins.size(); ++done) {
        BulletinFile::Impl& file = *bulletins[done]->impl_;
        struct stat info {};
        if (StatPath(file.faults, file.final_path, info, false) != 0) {
            if (errno != ENOENT) {
                error_number = errno;
                break;
            }
            // Never over a file that has appeared since (or that was there
            // after all): that one is exchanged, so that it can be put back.
            if (MovePathNoReplace(file.faults, file.new_path, file.final_path) == 0) {
                placed[done] = Placement::kCreated;
                continue;
            }
            if (errno != EEXIST) {
                error_number = errno;
                break;
            }
        }
        if (ExchangePaths(file.faults, file.new_path, file.final_path) == 0) {
            placed[done] = Placement::kExchanged;
            old_sizes[done] = info.st_size;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error_number = errno;
            break;
        }
        // A file system that cannot exchange two names: the new file is renamed
        // over the old one, which cannot then be brought back.
        if (RenamePath(file.faults, file.new_path, file.final_path) != 0) {
            error_number = errno;
            break;
        }
        placed[done] = Placement::kReplaced;
    }

    // Every bulletin is in its place in the directory's cache; the names reach
    // the disk with the directories' syncs. Until then the old bulletins are
    // kept, under the new files' names, so that a failed sync can put them back.
    std::string directories[kMaxBulletins];
    for (std::size_t i = 0; error_number == 0 && i < bulletins.size(); ++i) {
        directories[i] = ParentOf(bulletins[i]->impl_->final_path);
    }
    const bool sync_failed =
        error_number == 0 && (error_number = SyncDirectories(
                                  directories, bulletins.size(),
                                  bulletins.empty() ? nullptr : bulletins[0]->impl_->faults)) != 0;

    if (error_number != 0) {
        // Put back what was placed, the last first.
        while (done > 0) {
            --done;
            BulletinFile::Impl& file = *bulletins[done]->impl_;
            switch (placed[done]) {
                case Placement::kExchanged:
                    ExchangePaths(nullptr, file.new_path, file.final_path);
                    break;
                case Placement::kCreated:
                    rename(file.final_path.c_str(), file.new_path.c_str());
                    break;
                case Placement::kReplaced:
                case Placement::kNone:
                    break;
            }
            if (placed[done] == Placement::kReplaced) {
                file.stage = BulletinFile::Impl::Stage::kPlaced;
                ForgetUnfinished(file.unfinished_slot);
            }
        }
        if (sync_failed) {
            // As far as the disk still takes it, the old names are back there too.
            SyncDirectories(directories, bulletins.size(), nullptr);
        }
        for (BulletinFile* bulletin : bulletins) {
            bulletin->impl_->Discard();
        }
    } else {
        // The old bulletins, now under the new files' names. Should a removal
        // fail, the next run removes the file.
        std::size_t old_files = 0;
        for (std::size_t i = 0; i < bulletins.size(); ++i) {
            old_files += placed[i] == Placement::kExchanged ? 1 : 0;
        }
        std::thread helper;
        std::size_t removed_by_helper = bulletins.size();
        if (old_files > 1 && bulletins[0]->impl_->faults == nullptr &&
            placed[0] == Placement::kExchanged && old_sizes[0] >= kLargeOldBulletinBytes) {
            // Freeing a large file's pages takes the kernel long enough that
            // two are better freed side by side.
            try {
                const std::string& path = bulletins[0]->impl_->new_path;
                helper = StartHelperThread([&path] { unlink(path.c_str()); });
                removed_by_helper = 0;
            } catch (const std::system_error&) {
            }
        }
        for (std::size_t i = 0; i < bulletins.size(); ++i) {
            BulletinFile::Impl& file = *bulletins[i]->impl_;
            if (placed[i] == Placement::kExchanged && i != removed_by_helper) {
                UnlinkPath(file.faults, file.new_path);
            }
        }
        if (helper.joinable()) {
            helper.join();
        }
        for (BulletinFile* bulletin : bulletins) {
            BulletinFile::Impl& file = *bulletin->impl_;
            file.stage = BulletinFile::Impl::Stage::kPlaced;
            ForgetUnfinished(file.unfinished_slot);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return CodeForErrno(error_number);
}

void RemoveUnfinishedBulletins() {
    for (UnfinishedSlot& slot : unfinished) {
        if (slot.used != 0) {
            unlink(slot.path);
            slot.used = 0;
        }
    }
}

}  // namespace quelt::files
