// The host's error codes on a POSIX host: errno values.

#include <cerrno>

#include "support/host_errors.h"

namespace quelt::testing {

std::vector<HostErrorClass> FileErrorClasses() {
    // A bulletin said to be absent is renamed over whatever is there: a false
    // "not there" ends no run.
    return {
        {ENOENT, 2, true},   {ENOTDIR, 3, true},  {EMFILE, 4, false},  {EACCES, 5, false},
        {EBADF, 6, false},   {ENOMEM, 8, false},  {EXDEV, 17, false},  {ENXIO, 21, false},
        {EBUSY, 32, false},  {EEXIST, 80, false}, {EINVAL, 87, false}, {ENOSPC, 101, false},
        {EROFS, 150, false}, {EIO, 162, false},   {ELOOP, 3, false},
    };
}

int DiskFullError() {
    return ENOSPC;
}

int FileNotFoundError() {
    return ENOENT;
}

std::string DriveWithoutDisk() {
    return "Q:";  // the tests' environments have no QUELT_DRIVE_ variables
}

std::string ReadOnlyBulletinWords(const std::string& file) {
    return "Read-only bulletin (chmod u+w " + file + ")";
}

}  // namespace quelt::testing
