// The file layer on a POSIX host: path texts resolved with drive letters,
// either separator and case-insensitive names; buffered reading; bulletins
// written to a new file and renamed into place.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace quelt::platform {

namespace {

constexpr std::size_t kReadBlockBytes = 256 * 1024;
constexpr std::size_t kWriteBlockBytes = 256 * 1024;
// Links followed before a symbolically linked bulletin counts as a loop.
constexpr int kMaxLinkDepth = 40;

// The code for an operation on a file that is not open.
constexpr FileCode kNotOpen = 6;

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

std::optional<std::string> EnvironmentValue(const HostFileSystem& files, std::string_view name) {
    for (const std::string& entry : files.environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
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
// folded, else nothing.
std::optional<std::string> LookUpEntry(const std::string& directory, const std::string& name) {
    struct stat info {};
    if (lstat(JoinPath(directory, name).c_str(), &info) == 0) {
        return name;
    }
    if (errno != ENOENT) {
        return std::nullopt;
    }
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        if (EqualFolded(candidate, name) && (!best || candidate < *best)) {
            best = std::string(candidate);
        }
    }
    closedir(dir);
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
        return 3;
    }
    return CodeForErrno(error_number);
}

// Closes a descriptor; a close interrupted by a signal has still closed it.
int CloseDescriptor(int fd) {
    if (close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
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

std::optional<std::string> HostPath(const HostFileSystem& files, std::string_view path_text) {
    std::string resolved;
    std::string_view rest = path_text;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        const std::string name = std::string("QUELT_DRIVE_") + FoldAscii(rest[0]);
        const std::optional<std::string> root = EnvironmentValue(files, name);
        if (!root || root->empty()) {
            return std::nullopt;
        }
        resolved = *root;
        rest.remove_prefix(2);
    } else if (!rest.empty() && IsSeparator(rest.front())) {
        resolved = "/";
    }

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
            entry = LookUpEntry(resolved, component);
            looking_up = entry.has_value();
        }
        resolved = JoinPath(resolved, entry ? *entry : component);
    }
    return resolved;
}

bool FileExists(const HostFileSystem& files, std::string_view path_text) {
    const std::optional<std::string> path = HostPath(files, path_text);
    struct stat info {};
    return path && !path->empty() && stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
    std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kReadBlockBytes);
    std::size_t position = 0;  // next unread byte of the block
    std::size_t filled = 0;    // bytes of the block that hold file data

    // Reads the next block; `filled` is 0 at the end of the file.
    int Refill() {
        position = 0;
        filled = 0;
        for (;;) {
            const ssize_t got = read(fd, block.get(), kReadBlockBytes);
            if (got >= 0) {
                filled = static_cast<std::size_t>(got);
                return 0;
            }
            if (errno != EINTR) {
                return errno;
            }
        }
    }
};

InputFile::~InputFile() {
    if (impl_ != nullptr && impl_->fd >= 0) {
        CloseDescriptor(impl_->fd);
    }
    delete impl_;
}

FileCode InputFile::Open(const HostFileSystem& files, std::string_view path_text) {
    if (impl_ != nullptr && impl_->fd >= 0) {
        return CodeForErrno(EBUSY);
    }
    const std::optional<std::string> path = HostPath(files, path_text);
    if (!path) {
        return 3;
    }
    int fd = -1;
    do {
        fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return CodeForPathError(errno, *path);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error_number = S_ISDIR(info.st_mode) ? EISDIR : errno;
        CloseDescriptor(fd);
        return CodeForErrno(error_number);
    }
    if (impl_ == nullptr) {
        impl_ = new Impl;
    }
    impl_->fd = fd;
    impl_->position = 0;
    impl_->filled = 0;
    return 0;
}

FileCode InputFile::Read(void* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    if (impl_ == nullptr || impl_->fd < 0) {
        return kNotOpen;
    }
    char* out = static_cast<char*>(buffer);
    while (got < count) {
        if (impl_->position == impl_->filled && count - got >= kReadBlockBytes / 2) {
            // A large read goes straight into the caller's buffer: passing it
            // through the block would copy every byte twice.
            const ssize_t part = read(impl_->fd, out + got, count - got);
            if (part < 0) {
                if (errno == EINTR) {
                    continue;
                }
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
        return kNotOpen;
    }
    if (impl_->position < impl_->filled) {
        at_end = false;
        return 0;
    }
    // With nothing buffered, a regular file is at its end when the offset has
    // reached its size: asking that way keeps the next large read going
    // straight into the caller's buffer.
    struct stat status {};
    if (fstat(impl_->fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t offset = lseek(impl_->fd, 0, SEEK_CUR);
        if (offset >= 0) {
            at_end = offset >= status.st_size;
            return 0;
        }
    }
    if (const int error_number = impl_->Refill(); error_number != 0) {
        return CodeForErrno(error_number);
    }
    at_end = impl_->filled == 0;
    return 0;
}

FileCode InputFile::Close() {
    if (impl_ == nullptr || impl_->fd < 0) {
        return kNotOpen;
    }
    const int error_number = CloseDescriptor(impl_->fd);
    impl_->fd = -1;
    return CodeForErrno(error_number);
}

// ---------------------------------------------------------------------------
// BulletinFile

struct BulletinFile::Impl {
    int fd = -1;
    std::string new_path;    // the new file, beside the bulletin
    std::string final_path;  // where it goes: the bulletin, or its link's target
    mode_t mode = 0;         // permission bits for the bulletin
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kWriteBlockBytes);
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
        return write(fd, data, count);
    }

    int Flush() {
        WriteFully(block.get(), pending);
        pending = 0;
        return error_number;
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
                if (errno != EINTR) {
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
            unlink(new_path.c_str());
        }
    }
};

BulletinFile::~BulletinFile() {
    if (impl_ != nullptr) {
        impl_->Discard();
    }
    delete impl_;
}

bool BulletinFile::IsOpen() const {
    return impl_ != nullptr && impl_->fd >= 0;
}

FileCode BulletinFile::Create(const HostFileSystem& files, std::string_view path_text) {
    if (IsOpen()) {
        return CodeForErrno(EBUSY);
    }
    const std::optional<std::string> path = HostPath(files, path_text);
    if (!path) {
        return 3;
    }

    // A bulletin reached through symbolic links is replaced at the last link's target.
    std::string target = *path;
    struct stat info {};
    int depth = 0;
    while (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (++depth > kMaxLinkDepth) {
            return CodeForErrno(ELOOP);
        }
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0) {
            return CodeForErrno(errno);
        }
        link.resize(static_cast<std::size_t>(length));
        target = (!link.empty() && link.front() == '/') ? link : JoinPath(ParentOf(target), link);
    }

    const std::string directory = ParentOf(target);
    if (!IsDirectory(directory)) {
        return 3;
    }

    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    if (stat(target.c_str(), &info) == 0) {
        // Like a read-only attribute, a clear owner-write bit protects the
        // bulletin from everyone; a directory or device in its place is no bulletin.
        if (!S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) == 0) {
            return 5;
        }
        if (access(target.c_str(), W_OK) != 0) {
            return CodeForErrno(errno);
        }
        mode = info.st_mode & 07777;
        owner = info.st_uid;
        group = info.st_gid;
    } else if (errno != ENOENT) {
        return CodeForErrno(errno);
    }

    std::string new_path = JoinPath(directory, "." + NameOf(target) + ".XXXXXX");
    const int fd = mkostemp(new_path.data(), O_CLOEXEC);
    if (fd < 0) {
        return CodeForPathError(errno, new_path);
    }

    if (impl_ == nullptr) {
        impl_ = new Impl;
    }
    impl_->fd = fd;
    impl_->new_path = std::move(new_path);
    impl_->final_path = target;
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
        return kNotOpen;
    }
    const char* in = static_cast<const char*>(data);
    if (impl_->pending == 0 && count >= kWriteBlockBytes / 8) {
        // A large write goes straight to the file: copying it into the block
        // first would gain nothing.
        impl_->WriteFully(in, count);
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

FileCode BulletinFile::Close() {
    if (!IsOpen()) {
        return kNotOpen;
    }
    Impl& file = *impl_;
    // The rename makes the new bulletin appear whole or not at all to readers
    // and to a run that fails. The new file is not synced to the disk first: a
    // sync costs more than writing the bulletin, and keeping the data of a file
    // renamed over another across a system crash is left to the file system.
    int error_number = file.Flush();
    if (error_number == 0 && (file.owner || file.group)) {
        // Only root may give a file away; anyone else keeps the file as their own.
        if (fchown(file.fd, file.owner.value_or(static_cast<uid_t>(-1)),
                   file.group.value_or(static_cast<gid_t>(-1))) != 0) {
            static_cast<void>(fchown(file.fd, static_cast<uid_t>(-1),
                                     file.group.value_or(static_cast<gid_t>(-1))));
        }
    }
    if (error_number == 0 && fchmod(file.fd, file.mode) != 0) {
        error_number = errno;
    }
    if (error_number != 0) {
        file.Discard();
        return CodeForErrno(error_number);
    }
    error_number = CloseDescriptor(file.fd);
    file.fd = -1;
    if (error_number == 0 && rename(file.new_path.c_str(), file.final_path.c_str()) != 0) {
        error_number = errno;
    }
    if (error_number != 0) {
        unlink(file.new_path.c_str());
        return CodeForErrno(error_number);
    }
    return 0;
}

}  // namespace quelt::platform
