// The file system calls of a POSIX host, and what the file layer needs to know
// of it: DOS path texts are mapped onto its paths, its errors are errno values.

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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "files/host_calls.h"
#include "platform/interrupt.h"

namespace quelt::files::host {

namespace {

// How long a run waiting for another run's bulletin lock waits before it
// looks again.
constexpr long kLockRetry_ns = 20'000'000;

int Fd(Handle handle) {
    return static_cast<int>(handle);
}

// The error of a call that returned `result`: 0 when it succeeded.
int ErrorOf(int result) {
    return result == 0 ? 0 : errno;
}

Status StatusOf(const struct stat& info) {
    Status status;
    if (S_ISREG(info.st_mode)) {
        status.kind = Kind::kRegular;
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = Kind::kDirectory;
    } else if (S_ISLNK(info.st_mode)) {
        status.kind = Kind::kLink;
    } else if (S_ISFIFO(info.st_mode)) {
        status.kind = Kind::kFifo;
    } else if (S_ISCHR(info.st_mode)) {
        status.kind = Kind::kCharacterDevice;
    } else if (S_ISBLK(info.st_mode)) {
        status.kind = Kind::kBlockDevice;
    } else if (S_ISSOCK(info.st_mode)) {
        status.kind = Kind::kSocket;
    } else {
        status.kind = Kind::kOther;
    }
    status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    status.read_only = (info.st_mode & S_IWUSR) == 0;
    status.mode = info.st_mode & 07777;
    status.owner = info.st_uid;
    status.group = info.st_gid;
    status.links = static_cast<std::uint32_t>(info.st_nlink);
    status.volume = static_cast<std::uint64_t>(info.st_dev);
    status.file_number = static_cast<std::uint64_t>(info.st_ino);
    return status;
}

// The entries of a directory open for reading, closed at the end.
int ListOpen(int fd, const std::function<void(const Entry&)>& each) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        each(Entry{entry->d_name, Kind::kUnknown});
    }
    closedir(dir);
    return error;
}

// A held directory opened anew for reading its entries or syncing it.
int OpenReadable(Handle directory, Handle& handle) {
    const int fd = openat(Fd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    handle = fd;
    return fd < 0 ? errno : 0;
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

// What a file in the place of the lock's file is, where it is no regular file.
std::string NotALockFile(Kind kind) {
    switch (kind) {
        case Kind::kDirectory:
            return "A directory in the place of the lock file";
        case Kind::kFifo:
            return "A named pipe (FIFO) in the place of the lock file";
        case Kind::kSocket:
            return "A socket in the place of the lock file";
        default:
            return "A device in the place of the lock file";
    }
}

std::string Octal(unsigned value) {
    char text[16] = {};
    std::snprintf(text, sizeof text, "%04o", value);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The calls

int LookAt(const std::string& path, bool follow, Status& status) {
    struct stat info {};
    const int error = ErrorOf(follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info));
    if (error == 0) {
        status = StatusOf(info);
    }
    return error;
}

int List(const std::string& directory, std::string_view /*prefix*/,
         const std::function<void(const Entry&)>& each) {
    const int fd =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    return ListOpen(fd, each);
}

const bool kLookBeforeOpening = true;

// An input file or a bulletin that is already open.
const int kBusy = EBUSY;

int OpenForReading(const std::string& path, Handle& handle) {
    // O_NONBLOCK stays set: it changes nothing for a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    handle = fd;
    return fd < 0 ? errno : 0;
}

int LookAtOpen(Handle handle, Status& status) {
    struct stat info {};
    const int error = ErrorOf(fstat(Fd(handle), &info));
    if (error == 0) {
        status = StatusOf(info);
    }
    return error;
}

int Read(Handle handle, void* into, std::size_t count, std::size_t& got) {
    const ssize_t result = read(Fd(handle), into, count);
    got = result > 0 ? static_cast<std::size_t>(result) : 0;
    return result < 0 ? errno : 0;
}

// A close interrupted by a signal has still closed the descriptor.
int Close(Handle handle) {
    if (close(Fd(handle)) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

// The directories of a walk, and the entries looked at on the way, are opened
// as paths only (O_PATH): such a descriptor reads nothing and opens no device,
// needs no read permission, and names the same directory or link for as long
// as it is held.
int OpenStart(const std::string& start, Handle& directory) {
    const int fd = open(start.empty() ? "." : start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    directory = fd;
    return fd < 0 ? errno : 0;
}

int OpenEntry(Handle directory, const std::string& name, Handle& entry, Status& status) {
    const int fd = openat(Fd(directory), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    entry = fd;
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        entry = kNoHandle;
        return error;
    }
    status = StatusOf(info);
    return 0;
}

int LookAtEntry(Handle directory, const std::string& name, Status& status) {
    struct stat info {};
    const int error = ErrorOf(fstatat(Fd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW));
    if (error == 0) {
        status = StatusOf(info);
    }
    return error;
}

int ListHeld(Handle directory, std::string_view /*prefix*/,
             const std::function<void(const Entry&)>& each) {
    Handle readable = kNoHandle;
    if (const int error = OpenReadable(directory, readable); error != 0) {
        return error;
    }
    return ListOpen(Fd(readable), each);
}

int Duplicate(Handle directory, Handle& copy) {
    const int fd = fcntl(Fd(directory), F_DUPFD_CLOEXEC, 0);
    copy = fd;
    return fd < 0 ? errno : 0;
}

int CreateNew(Handle directory, const std::string& name, Handle& handle) {
    const int fd = openat(Fd(directory), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    handle = fd;
    return fd < 0 ? errno : 0;
}

// A write that wrote nothing.
const int kDiskFull = ENOSPC;

int Write(Handle handle, const void* data, std::size_t count, std::size_t& written) {
    const ssize_t result = write(Fd(handle), data, count);
    written = result > 0 ? static_cast<std::size_t>(result) : 0;
    return result < 0 ? errno : 0;
}

namespace {

int WriteTwo(Handle handle, const void* first, std::size_t first_count, const void* second,
             std::size_t second_count, std::size_t& written) {
    iovec parts[2] = {{const_cast<void*>(first), first_count},
                      {const_cast<void*>(second), second_count}};
    const ssize_t result = writev(Fd(handle), parts, 2);
    written = result > 0 ? static_cast<std::size_t>(result) : 0;
    return result < 0 ? errno : 0;
}

}  // namespace

int (*const kWriteTwo)(Handle, const void*, std::size_t, const void*, std::size_t,
                       std::size_t&) = WriteTwo;

int Keep(Handle handle, const Kept& kept) {
    const int fd = Fd(handle);
    if (kept.owner || kept.group) {
        // Only root may give a file away; anyone else keeps the file as their own.
        const auto group = kept.group ? static_cast<gid_t>(*kept.group) : static_cast<gid_t>(-1);
        if (fchown(fd, kept.owner ? static_cast<uid_t>(*kept.owner) : static_cast<uid_t>(-1),
                   group) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), group) != 0) {
            // Neither the owner nor the group could be kept: the bulletin is
            // then the run's user's, in the user's group, as any file the user
            // makes, and readable as its permission bits say. That is no reason
            // to fail the run.
        }
    }
    return ErrorOf(fchmod(fd, static_cast<mode_t>(kept.mode)));
}

#if defined(SYNC_FILE_RANGE_WRITE)
namespace {

// Linux starts the write-out of a file's dirty pages without waiting for it;
// the later fsync then finds most of them on their way, or there.
int StartWriteOut(Handle handle, std::uint64_t offset, std::uint64_t count) {
    return ErrorOf(sync_file_range(Fd(handle), static_cast<off_t>(offset),
                                   static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE));
}

}  // namespace

int (*const kStartWriteOut)(Handle, std::uint64_t, std::uint64_t) = StartWriteOut;
#else
// Elsewhere a file's bytes start on their way to the disk at its sync.
int (*const kStartWriteOut)(Handle, std::uint64_t, std::uint64_t) = nullptr;
#endif

int Sync(Handle handle) {
    return ErrorOf(fsync(Fd(handle)));
}

int (*const kOpenDirectory)(Handle, Handle&) = OpenReadable;

// The lock is an advisory lock (flock) on a file of its own in the bulletin
// directory: closing the file gives it up, and so does the end of the process,
// however it ends. Only the run's user or root can hold it: the file is made
// without following a link, of mode 0600, and only such a file, of one name,
// owned by the run's user, by root or by the directory's owner (who may replace
// every file there anyway), is taken. A run as root gives the file it makes to
// the directory's owner, so that the board's own user's runs can take it too.
const char* const kLockName = ".QUELT.LCK";

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the lock's file in the directory is the open file `fd` still.
bool LockIsCurrent(int directory, int fd) {
    struct stat named {};
    struct stat opened {};
    return fstatat(directory, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd, &opened) == 0 && SameFile(named, opened);
}

}  // namespace

namespace {

constexpr int kOpenLockFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Makes the lock's file in a directory where there is none, of mode 0600
// whatever the umask, and the directory's owner's where root makes it: 0 and
// `fd` once it is made, else the error; EAGAIN when another run made it a
// moment ago, so that it is looked at again.
int MakeLockFile(int dir, int& fd) {
    fd = openat(dir, kLockName, kOpenLockFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return errno == EEXIST ? EAGAIN : errno;
    }
    struct stat owner {};
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
        (geteuid() == 0 && fstat(dir, &owner) == 0 && owner.st_uid != 0 &&
         fchown(fd, owner.st_uid, static_cast<gid_t>(-1)) != 0)) {
        // Then it stays root's, which the owner's runs cannot take while this
        // run holds it: they are told so.
    }
    return 0;
}

// Why the lock's file could not be opened, where it is no lock of the run's
// to take: a link in its place, another user's file; else empty.
std::string WhyNotOpened(int dir, int error) {
    if (error == ELOOP) {
        return "A symbolic link in the place of the lock file (a lock is never taken through a "
               "link)";
    }
    struct stat info {};
    if (error == EACCES && fstatat(dir, kLockName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string owner = UserName(info.st_uid);
        return "Lock file of " + owner + ", which " + UserName(geteuid()) +
               " may not open (made by a run of " + owner + "'s: remove it when none is going on)";
    }
    return std::string();
}

// Why an open lock file (`info`) of a directory (`directory`) is not the
// run's to take; empty for one that is.
std::string WhyNotTaken(const struct stat& info, const struct stat& directory) {
    const uid_t self = geteuid();
    if (!S_ISREG(info.st_mode)) {
        return NotALockFile(StatusOf(info).kind);
    }
    if (info.st_nlink != 1) {
        return "A lock file of " + std::to_string(info.st_nlink) +
               " hard links (a lock is only taken in a file of one name)";
    }
    if (info.st_uid != self && info.st_uid != 0 && info.st_uid != directory.st_uid) {
        return "Lock file owned by " + UserName(info.st_uid) + " (only lock files of " +
               (self == 0 ? std::string() : UserName(self) + ", ") +
               "root or the bulletin directory's owner " + UserName(directory.st_uid) +
               " are taken)";
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "Lock file that other users may open (mode " + Octal(info.st_mode & 07777) + ")";
    }
    return std::string();
}

}  // namespace

int OpenLock(Handle directory, bool make, Handle& lock, std::string& refusal) {
    lock = kNoHandle;
    const int dir = Fd(directory);
    int fd = openat(dir, kLockName, kOpenLockFlags);
    int error = fd < 0 ? errno : 0;
    if (error == ENOENT && make) {
        error = MakeLockFile(dir, fd);
        if (error == EAGAIN) {
            return error;
        }
    }
    if (error != 0) {
        refusal = WhyNotOpened(dir, error);
        return error;
    }
    struct stat info {};
    struct stat owner {};
    if (fstat(fd, &info) != 0 || fstat(dir, &owner) != 0) {
        error = errno;
        close(fd);
        return error;
    }
    refusal = WhyNotTaken(info, owner);
    if (!refusal.empty()) {
        close(fd);
        return EACCES;
    }
    lock = fd;
    return 0;
}

// A wait, or a replacement, that a break request ended.
const int kInterrupted = EINTR;

// A lock taken on a file that another run removed (giving its lock up) or
// replaced since this one opened it keeps nobody out: it is opened again.
int TakeLock(Handle directory, Handle lock) {
    if (flock(Fd(lock), LOCK_EX | LOCK_NB) == 0) {
        return LockIsCurrent(Fd(directory), Fd(lock)) ? 0 : ESTALE;
    }
    const int error = errno;
    if (error == EWOULDBLOCK || error == EINTR) {
        const timespec pause{0, kLockRetry_ns};
        nanosleep(&pause, nullptr);
    }
    return error;
}

// The file goes while the lock is still held, so that no run takes a lock on
// it that keeps nobody out.
int GiveLockUp(Handle directory, Handle lock) {
    if (LockIsCurrent(Fd(directory), Fd(lock))) {
        unlinkat(Fd(directory), kLockName, 0);
    }
    return Close(lock);
}

int Remove(Handle directory, const std::string& name) {
    return ErrorOf(unlinkat(Fd(directory), name.c_str(), 0));
}

// More bulletins than are put in place at once.
const int kInvalid = EINVAL;

// Renames `from` to `to`; without `replace`, only where nothing is at `to`
// (EEXIST where something is). A file system that cannot tell (no
// RENAME_NOREPLACE) gets a look at `to` and a plain rename.
int Move(Handle directory, const std::string& from, const std::string& to, bool replace) {
    const int fd = Fd(directory);
    if (replace) {
        return ErrorOf(renameat(fd, from.c_str(), fd, to.c_str()));
    }
#if defined(RENAME_NOREPLACE)
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
#endif
    struct stat info {};
    if (fstatat(fd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ErrorOf(renameat(fd, from.c_str(), fd, to.c_str()));
}

namespace {

int Exchange(Handle directory, const std::string& a, const std::string& b) {
#if defined(RENAME_EXCHANGE)
    const int fd = Fd(directory);
    return ErrorOf(renameat2(fd, a.c_str(), fd, b.c_str(), RENAME_EXCHANGE));
#else
    return EINVAL;
#endif
}

}  // namespace

int (*const kExchange)(Handle, const std::string&, const std::string&) = Exchange;
// A second name is never needed where names can be exchanged.
int (*const kLink)(Handle, const std::string&, const std::string&) = nullptr;

namespace {

// Asked with the run's effective user and groups, as making the file would
// be: a directory without write and search permission gives EACCES (never for
// root), one on a read-only file system EROFS.
int MayCreate(Handle directory) {
    return ErrorOf(faccessat(Fd(directory), ".", W_OK | X_OK, AT_EACCESS));
}

}  // namespace

int (*const kMayCreate)(Handle) = MayCreate;

// Links that do not end.
const int kTooManyLinks = ELOOP;

// The path that a link names, as it stands (taken from the link's directory
// when relative): read from the link opened itself.
int ReadLink(Handle link, std::string& target) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = readlinkat(Fd(link), "", text.data(), text.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            break;
        }
        text.resize(text.size() * 2);
    }
    target = std::move(text);
    return 0;
}

int TrustLink(Handle /*link*/, const Status& status, std::string& refusal) {
    const uid_t self = geteuid();
    if (status.owner != self && status.owner != 0) {
        refusal = "Symbolic link owned by " + UserName(status.owner) + " (only links of " +
                  (self == 0 ? std::string() : UserName(self) + " or ") + "root are followed)";
    }
    return 0;
}

int MayReplace(Handle directory, const std::string& name, const std::string& shown,
               const Status& status, std::string& explanation) {
    if (faccessat(Fd(directory), name.c_str(), W_OK, AT_EACCESS) == 0) {
        return 0;
    }
    const int error = errno;
    const uid_t self = geteuid();
    if (error == EACCES && status.owner != self) {
        const std::string user = UserName(self);
        explanation = "owned by " + UserName(status.owner) + ", not writable by " + user +
                      ": chown " + user + ": " + shown;
    }
    return error;
}

// ---------------------------------------------------------------------------
// Paths: DOS path texts, mapped by the file layer

std::string (*const kSystemPath)(std::string_view) = nullptr;
const char kSeparator = '/';
const char* const kSeparators = "/";
const char* const kRootDirectory = "/";

std::size_t RootLength(std::string_view path) {
    return !path.empty() && path.front() == '/' ? 1 : 0;
}

std::string DirectoryOf(const std::string& path) {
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

std::string Join(const std::string& directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    std::string joined = directory;
    if (joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

bool SameName(std::string_view a, std::string_view b) {
    return a == b;
}

// ---------------------------------------------------------------------------
// Errors

ErrorKind KindOfError(int error) {
    if (error == ENOENT) {
        return ErrorKind::kNoEntry;
    }
    if (error == ENOTDIR) {
        return ErrorKind::kNotThere;
    }
    if (error == EEXIST) {
        return ErrorKind::kExists;
    }
    if (error == EACCES || error == EPERM) {
        return ErrorKind::kAccessDenied;
    }
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP) {
        return ErrorKind::kUnsupported;
    }
    if (error == EINTR) {
        return ErrorKind::kInterrupted;
    }
    if (error == EWOULDBLOCK || error == EAGAIN) {
        return ErrorKind::kWouldBlock;
    }
    if (error == ESTALE) {
        return ErrorKind::kStale;
    }
    return ErrorKind::kOther;
}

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
FileCode CodeForError(int error_number) {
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

std::string ErrorWords(int error_number) {
    return std::strerror(error_number);
}

// ---------------------------------------------------------------------------
// What else the file layer needs of the host

Kept KeptOf(const Status* replaced, bool readable_by_everyone) {
    Kept kept;
    if (replaced != nullptr) {
        // Only who may read and write it: a bulletin is no program, and the
        // set-user-ID, set-group-ID and sticky bits of a file that a run
        // replaces never come to a file of the run's making.
        kept.mode = replaced->mode & 0666;
        kept.owner = replaced->owner;
        kept.group = replaced->group;
        return kept;
    }
    if (readable_by_everyone) {
        kept.mode = 0644;
        return kept;
    }
    const mode_t mask = umask(0);
    umask(mask);
    kept.mode = 0666 & ~mask;
    return kept;
}

std::string WritableCommand(std::string_view shown_path) {
    return "chmod u+w " + std::string(shown_path);
}

std::string OwnerWords(const Status& status) {
    char mode[8] = {};
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.mode & 07777));
    return "owned by " + UserName(static_cast<uid_t>(status.owner)) + ", mode " + mode;
}

std::uint64_t UniqueNumber() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
            static_cast<std::uint64_t>(now.tv_nsec)) *
               0x9e3779b97f4a7c15ULL ^
           (static_cast<std::uint64_t>(getpid()) << 20);
}

// The signals held off while a new file is made and recorded, and while the
// bulletins change places: all of them, SIGSEGV sent by kill too. (A real
// fault of the program in those few lines still ends it at once; the next run
// then removes what is left.)
namespace {
thread_local sigset_t signals_before;
}  // namespace

void HoldSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &signals_before);
}

void LetSignalsThrough() {
    pthread_sigmask(SIG_SETMASK, &signals_before, nullptr);
}

std::string PathForHandler(Handle /*directory*/, const std::string& name) {
    return name;
}

void RemoveFromHandler(Handle directory, const char* path) {
    unlinkat(Fd(directory), path, 0);
}

std::thread StartHelperThread(std::function<void()> work) {
    return platform::StartHelperThread(std::move(work));
}

int WriteDescriptor(int fd, const char* data, std::size_t count, std::size_t& written) {
    const ssize_t result = write(fd, data, count);
    written = result > 0 ? static_cast<std::size_t>(result) : 0;
    return result < 0 ? errno : 0;
}

}  // namespace quelt::files::host
