#pragma once
// The host's own error codes, as the file layer's fault seam takes them
// (support/file_faults.h): errno values on a POSIX host, Windows error codes
// (GetLastError) on Windows. Each host's file layer reads them as it reads the
// errors of its own calls, so a test names the host's errors through these and
// never spells one host's numbers for the other.

#include <string>
#include <vector>

namespace quelt::testing {

struct HostErrorClass {
    int error_number;  // the host's code, as the seams take it
    int code;          // the failure code a run ends with when this error stops it
    // The file layer takes this error for a file or directory that is not
    // there, which may change what a run finds rather than end it.
    bool absence;
    // The failure code a run may end with instead when this error was a false
    // "not there" and the file is found there after all; 0 for none.
    int found_after_all = 0;
};

// One error of each class that the file layer tells apart, with the failure
// code that the host's table gives it. Exactly one class has code 162 (an
// input/output error).
std::vector<HostErrorClass> FileErrorClasses();

// A full disk: ENOSPC, ERROR_DISK_FULL.
int DiskFullError();

// A file that is not there: ENOENT, ERROR_FILE_NOT_FOUND.
int FileNotFoundError();

// A drive letter and colon ("Q:") that names no drive for the run: on a POSIX
// host one without its QUELT_DRIVE_ variable, on Windows one without a disk;
// empty when every letter names a drive.
std::string DriveWithoutDisk();

// The words of the job's log for a read-only bulletin at `file`, with the
// host's command that makes it writable.
std::string ReadOnlyBulletinWords(const std::string& file);

}  // namespace quelt::testing
