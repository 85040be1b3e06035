// The host's error codes on Windows: the system's error codes.

#include <windows.h>

#include <string_view>

#include "support/host_errors.h"

namespace quelt::testing {

std::vector<HostErrorClass> FileErrorClasses() {
    return {
        // A bulletin said to be absent is put in its place without replacing
        // anything; one that is there after all is replaced as any other.
        {ERROR_FILE_NOT_FOUND, 2, true},
        {ERROR_PATH_NOT_FOUND, 3, true},
        {ERROR_TOO_MANY_OPEN_FILES, 4, false},
        {ERROR_ACCESS_DENIED, 5, false},
        {ERROR_INVALID_HANDLE, 6, false},
        {ERROR_NOT_ENOUGH_MEMORY, 8, false},
        {ERROR_NOT_SAME_DEVICE, 17, false},
        {ERROR_NOT_READY, 21, true},  // a drive without its medium: nothing there
        {ERROR_SHARING_VIOLATION, 32, false},
        {ERROR_FILE_EXISTS, 80, false},
        {ERROR_INVALID_PARAMETER, 87, false},
        {ERROR_HANDLE_DISK_FULL, 101, false},
        {ERROR_DISK_FULL, 101, false},
        {ERROR_WRITE_PROTECT, 150, false},
        {ERROR_CRC, 162, false},
        {ERROR_CANT_RESOLVE_FILENAME, 3, false},  // a loop of symbolic links
    };
}

int DiskFullError() {
    return ERROR_DISK_FULL;
}

int FileNotFoundError() {
    return ERROR_FILE_NOT_FOUND;
}

std::string DriveWithoutDisk() {
    const DWORD drives = GetLogicalDrives();
    for (const char letter : std::string_view("QRSTUVWXYBDEFGHIJKLMNOP")) {
        if ((drives & (DWORD{1} << (letter - 'A'))) == 0) {
            return std::string(1, letter) + ":";
        }
    }
    return std::string();  // every letter names a drive
}

std::string ReadOnlyBulletinWords(const std::string& file) {
    return "Read-only bulletin (attrib -r " + file + ")";
}

}  // namespace quelt::testing
