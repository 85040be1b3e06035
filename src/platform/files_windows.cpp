// The file layer on Windows: path texts are the system's own (drive letters,
// either separator, names without case), opened through the wide-character
// calls; buffered reading; bulletins written to new hidden files and put in
// place of the old ones as one unit.
//
// Path texts are in the process's ANSI code page, as the environment and the
// command line reach the program; long paths get the \\?\ prefix.
//
// In the fault seam and the write fault of HostFileSystem, an error number is a
// Windows error code (GetLastError).

#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "platform/interrupt.h"

namespace quelt::files {

namespace {

constexpr std::size_t kReadBlockBytes = 256 * 1024;
constexpr std::size_t kWriteBlockBytes = 256 * 1024;
// The most that one ReadFile or WriteFile call is asked for.
constexpr std::size_t kMaxTransferBytes = 1u << 30;

// The code for an operation on a file that is not open.
constexpr FileCode kNotOpen = 6;

// A failure that no host error stands behind (a read-only bulletin, a file
// that is not open): errno is cleared, so that the run names the failure by
// its code rather than by a stale error.
FileCode WithoutHostError(FileCode code) {
    errno = 0;
    return code;
}
// The quota error, which the compiler's headers do not all name.
constexpr DWORD kDiskQuotaExceeded = 1295;
// How long a run waiting for another run's bulletin lock waits before it looks
// at the break request again.
constexpr DWORD kLockRetry_ms = 20;

// Counts one file system call for the tests' fault seam; true when this call
// is the one to fail (the last error is then set to its error).
bool Injected(FileFaults* faults) {
    if (faults == nullptr) {
        return false;
    }
    ++faults->calls;
    if (faults->calls == faults->fail_at) {
        SetLastError(static_cast<DWORD>(faults->error_number));
        return true;
    }
    if (faults->calls == faults->also_fail_at) {
        SetLastError(static_cast<DWORD>(faults->also_error_number));
        return true;
    }
    return false;
}

bool IsSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// The path text in UTF-16, with the system's separator.
std::wstring Widen(std::string_view text) {
    std::wstring wide;
    if (text.empty()) {
        return wide;
    }
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return wide;
    }
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

// The path as the wide-character calls take it: a path that is too long for
// the classic limit is made absolute and given the \\?\ prefix.
std::wstring CallPath(const std::wstring& path) {
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;  // room for an 8.3 name
    if (path.size() < kClassicLimit || path.rfind(L"\\\\?\\", 0) == 0) {
        return path;
    }
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return path;
    }
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    }
    return L"\\\\?\\" + full;
}

// The directory part of a path ("" for the current directory) and its last name.
std::size_t NameStart(const std::wstring& path) {
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1]) && !(start == 2 && path[1] == L':')) {
        --start;
    }
    return start;
}

std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t start = NameStart(path);
    if (start == 0) {
        return std::wstring();
    }
    // "C:" alone is the current directory of drive C:, "C:\" and "\" the root.
    if (start == 1 || (start == 2 && path[1] == L':') || (start == 3 && path[1] == L':')) {
        return path.substr(0, start);
    }
    return path.substr(0, start - 1);
}

std::wstring NameOf(const std::wstring& path) {
    return path.substr(NameStart(path));
}

std::wstring JoinPath(const std::wstring& directory, const std::wstring& name) {
    if (directory.empty()) {
        return name;
    }
    if (IsSeparator(directory.back()) || (directory.size() == 2 && directory[1] == L':')) {
        return directory + name;
    }
    return directory + L"\\" + name;
}

DWORD Attributes(FileFaults* faults, const std::wstring& path) {
    if (Injected(faults)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(CallPath(path.empty() ? L"." : path).c_str());
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(CallPath(path.empty() ? L"." : path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An error that means the file (or a directory on its way) is not there.
bool IsAbsence(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY:
        case ERROR_NOT_READY:
            return true;
        default:
            return false;
    }
}

HANDLE OpenPath(FileFaults* faults, const std::wstring& path, DWORD access, DWORD share,
                DWORD disposition, DWORD flags) {
    if (Injected(faults)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(CallPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The code for a failed open or create: a missing file is 2, but a missing
// directory on the way to it is 3.
FileCode CodeForPathError(DWORD error, const std::wstring& path) {
    if (error == ERROR_FILE_NOT_FOUND && !IsDirectory(DirectoryOf(path))) {
        errno = static_cast<int>(error);
        return 3;
    }
    return CodeForErrno(static_cast<int>(error));
}

// The new files of the bulletins being written, kept where the console's
// control handler can remove them without allocating.
constexpr std::size_t kUnfinishedSlots = 4;
constexpr std::size_t kUnfinishedPathChars = 32768;
struct UnfinishedSlot {
    std::atomic<int> used{0};
    wchar_t path[kUnfinishedPathChars] = {};
};
UnfinishedSlot unfinished[kUnfinishedSlots];

int RecordUnfinished(const std::wstring& path) {
    if (path.size() >= kUnfinishedPathChars) {
        return -1;
    }
    for (std::size_t i = 0; i < kUnfinishedSlots; ++i) {
        if (unfinished[i].used.load() == 0) {
            std::wmemcpy(unfinished[i].path, path.c_str(), path.size() + 1);
            unfinished[i].used.store(1);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ForgetUnfinished(int& slot) {
    if (slot >= 0) {
        unfinished[slot].used.store(0);
        slot = -1;
    }
}

bool IsLetterOrDigit(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// True for the name of a new bulletin file (or of a replaced bulletin kept for
// a moment) that this program makes beside `bulletin_name`:
// "." + bulletin_name + "." + six letters or digits, in any case.
bool IsOwnNewFileName(const std::wstring& entry, const std::wstring& bulletin_name) {
    constexpr std::size_t kSuffix = 6;
    if (entry.size() != bulletin_name.size() + 2 + kSuffix || entry.front() != L'.' ||
        entry[1 + bulletin_name.size()] != L'.') {
        return false;
    }
    if (CompareStringOrdinal(entry.c_str() + 1, static_cast<int>(bulletin_name.size()),
                             bulletin_name.c_str(), static_cast<int>(bulletin_name.size()),
                             TRUE) != CSTR_EQUAL) {
        return false;
    }
    return std::all_of(entry.end() - kSuffix, entry.end(), IsLetterOrDigit);
}

// A name of the program's own naming beside the bulletin that no file has yet.
std::wstring CandidateName(const std::wstring& directory, const std::wstring& name) {
    static std::atomic<std::uint64_t> counter{0};
    constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t seed = GetTickCount64() * 0x9e3779b97f4a7c15ULL ^
                         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) ^
                         (counter.fetch_add(1) * 0xbf58476d1ce4e5b9ULL);
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        seed ^= seed >> 31;
        seed *= 0x94d049bb133111ebULL;
        suffix += kLetters[seed % 36];
    }
    return JoinPath(directory, L"." + name + L"." + suffix);
}

// Removes the files of the program's own naming that a killed run left beside
// the bulletin `name` in `directory`. A failure here is no reason to fail the run.
void RemoveLeftovers(FileFaults* faults, const std::wstring& directory, const std::wstring& name) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = JoinPath(directory, L"." + name + L".*");
    HANDLE search =
        Injected(faults) ? INVALID_HANDLE_VALUE : FindFirstFileW(CallPath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::wstring> leftovers;
    do {
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            IsOwnNewFileName(found.cFileName, name)) {
            leftovers.emplace_back(found.cFileName);
        }
    } while (!Injected(faults) && FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& leftover : leftovers) {
        const std::wstring path = JoinPath(directory, leftover);
        if (!Injected(faults)) {
            DeleteFileW(CallPath(path).c_str());
        }
    }
}

// The file that a bulletin path reaches: a symbolic link or junction is
// followed to its target; anything else is itself.
std::wstring FinalTarget(FileFaults* faults, const std::wstring& path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    HANDLE handle = OpenPath(faults, path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring target(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()), 0);
    CloseHandle(handle);
    if (length == 0 || length >= target.size()) {
        return path;
    }
    target.resize(length);
    return target;
}

// True when a symbolic link was made by the run's own account, by the
// administrators or by the system: only such a link is followed to the file
// that it names. Anyone else who may make a link in the bulletin's directory
// could otherwise point the bulletin at a file of the run's account.
bool LinkIsTrusted(FileFaults* faults, const std::wstring& link) {
    HANDLE handle = OpenPath(faults, link, READ_CONTROL, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
    CloseHandle(handle);
    if (got != ERROR_SUCCESS || owner == nullptr) {
        return false;
    }
    bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 ||
                   IsWellKnownSid(owner, WinLocalSystemSid) != 0;
    HANDLE token = nullptr;
    if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
            trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return trusted;
}

}  // namespace

// Every Windows error that reaches the run goes through this one table. Most
// of the system's error codes below 100 are the DOS codes already and pass
// through as they are; these are mapped:
//
//   error                                           code  meaning
//   0                                                 0   success
//   ERROR_INVALID_DRIVE, ERROR_INVALID_NAME,          3   path not found
//     ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE,
//     ERROR_DIRECTORY, ERROR_BAD_NETPATH,
//     ERROR_BAD_NET_NAME, ERROR_CANT_RESOLVE_FILENAME
//   ERROR_NETWORK_ACCESS_DENIED, ERROR_DELETE_PENDING, 5   access denied
//     ERROR_PRIVILEGE_NOT_HELD, ERROR_CANT_ACCESS_FILE
//   ERROR_OUTOFMEMORY                                 8   not enough memory
//   ERROR_USER_MAPPED_FILE                           32   sharing violation
//   ERROR_ALREADY_EXISTS                             80   file exists
//   ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL,        101   disk full
//     ERROR_DISK_QUOTA_EXCEEDED, ERROR_FILE_TOO_LARGE
//   ERROR_WRITE_PROTECT                             150   write-protected disk
//   ERROR_CRC, ERROR_SECTOR_NOT_FOUND,              162   general read or write fault
//     ERROR_WRITE_FAULT, ERROR_READ_FAULT, ERROR_IO_DEVICE
//   any other of 100 or more                         31   general failure
FileCode CodeForErrno(int error_number) {
    // Left for the caller, as on POSIX: the run names the host's error when it
    // fails. Here the number is a Windows error code.
    errno = error_number;
    switch (static_cast<DWORD>(error_number)) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_CANT_RESOLVE_FILENAME:
            return 3;
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_DELETE_PENDING:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_CANT_ACCESS_FILE:
            return 5;
        case ERROR_OUTOFMEMORY:
            return 8;
        case ERROR_USER_MAPPED_FILE:
            return 32;
        case ERROR_ALREADY_EXISTS:
            return 80;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
        case kDiskQuotaExceeded:
        case ERROR_FILE_TOO_LARGE:
            return 101;
        case ERROR_WRITE_PROTECT:
            return 150;
        case ERROR_CRC:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_WRITE_FAULT:
        case ERROR_READ_FAULT:
        case ERROR_IO_DEVICE:
            return 162;
        default:
            return error_number > 0 && error_number < 100 ? error_number : 31;
    }
}

std::string HostErrorWords(int error_number) {
    char words[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error_number), 0, words, sizeof words, nullptr);
    std::string text(words, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "Error " + std::to_string(error_number) : text;
}

std::optional<std::string> HostPath(const HostFileSystem& /*files*/, std::string_view path_text) {
    std::string path(path_text);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

FileCode FileExists(const HostFileSystem& files, std::string_view path_text, bool& exists) {
    exists = false;
    const std::wstring path = Widen(path_text);
    if (path.empty()) {
        return 0;
    }
    // Opened for its attributes only, which no other opener's sharing refuses;
    // a link is followed to its target.
    HANDLE handle = OpenPath(files.faults, path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return IsAbsence(error) ? 0 : CodeForErrno(static_cast<int>(error));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (disk && !known) {
        return CodeForErrno(static_cast<int>(error));
    }
    exists = disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return 0;
}

void WriteAll(int fd, std::string_view bytes) {
    // Straight to the handle: the C run-time's text mode would add a carriage
    // return before every line feed.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min(bytes.size(), kMaxTransferBytes));
        if (!WriteFile(handle, bytes.data(), part, &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// ---------------------------------------------------------------------------
// InputFile

struct InputFile::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;  // the path text, once opened
    FileFaults* faults = nullptr;
    std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kReadBlockBytes);
    std::size_t position = 0;  // next unread byte of the block
    std::size_t filled = 0;    // bytes of the block that hold file data

    // One read call; false with the last error set when it fails.
    bool ReadOnce(char* into, std::size_t count, std::size_t& got) {
        got = 0;
        if (Injected(faults)) {
            return false;
        }
        DWORD part = 0;
        if (!ReadFile(handle, into, static_cast<DWORD>(std::min(count, kMaxTransferBytes)), &part,
                      nullptr)) {
            return false;
        }
        got = part;
        return true;
    }

    // Reads the next block; `filled` is 0 at the end of the file.
    DWORD Refill() {
        position = 0;
        filled = 0;
        return ReadOnce(block.get(), kReadBlockBytes, filled) ? 0 : GetLastError();
    }
};

// Made and destroyed where Impl is known, so that impl_ can delete it.
InputFile::InputFile() = default;

InputFile::~InputFile() {
    if (impl_ != nullptr && impl_->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(impl_->handle);
    }
}

FileCode InputFile::Open(const HostFileSystem& files, std::string_view path_text) {
    if (impl_ != nullptr && impl_->handle != INVALID_HANDLE_VALUE) {
        return CodeForErrno(ERROR_BUSY);
    }
    const std::wstring path = Widen(path_text);
    // Others may go on reading, writing and even replacing the file meanwhile,
    // as they may on a POSIX system. A directory cannot be opened this way
    // (access denied, code 5).
    HANDLE handle = OpenPath(files.faults, path, GENERIC_READ, kShareAll, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return CodeForPathError(error, path);
    }
    // Only a file on a disk is read: a pipe or a device (CON, NUL, COM1) could
    // make a read wait for a writer that never comes. A type that cannot be
    // had is the host's error.
    DWORD type = FILE_TYPE_UNKNOWN;
    DWORD type_error = NO_ERROR;
    if (Injected(files.faults)) {
        type_error = GetLastError();
    } else {
        SetLastError(NO_ERROR);
        type = GetFileType(handle);
        type_error = type == FILE_TYPE_UNKNOWN ? GetLastError() : NO_ERROR;
    }
    if (type != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return type_error != NO_ERROR ? CodeForErrno(static_cast<int>(type_error))
                                      : WithoutHostError(5);
    }
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    impl_->handle = handle;
    impl_->path = std::string(path_text);
    impl_->faults = files.faults;
    impl_->position = 0;
    impl_->filled = 0;
    return 0;
}

std::string_view InputFile::Path() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->path);
}

std::uint64_t InputFile::Size() const {
    LARGE_INTEGER size{};
    if (impl_ == nullptr || impl_->handle == INVALID_HANDLE_VALUE ||
        !GetFileSizeEx(impl_->handle, &size) || size.QuadPart < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

FileCode InputFile::Read(void* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    if (impl_ == nullptr || impl_->handle == INVALID_HANDLE_VALUE) {
        return WithoutHostError(kNotOpen);
    }
    char* out = static_cast<char*>(buffer);
    while (got < count) {
        if (impl_->position == impl_->filled && count - got >= kReadBlockBytes / 2) {
            // A large read goes straight into the caller's buffer.
            std::size_t part = 0;
            if (!impl_->ReadOnce(out + got, count - got, part)) {
                return CodeForErrno(static_cast<int>(GetLastError()));
            }
            if (part == 0) {
                break;
            }
            got += part;
            continue;
        }
        if (impl_->position == impl_->filled) {
            if (const DWORD error = impl_->Refill(); error != 0) {
                return CodeForErrno(static_cast<int>(error));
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
    if (impl_ == nullptr || impl_->handle == INVALID_HANDLE_VALUE) {
        return WithoutHostError(kNotOpen);
    }
    if (impl_->position < impl_->filled) {
        at_end = false;
        return 0;
    }
    // With nothing buffered, the file is at its end when the offset has reached
    // its size.
    LARGE_INTEGER size{};
    LARGE_INTEGER offset{};
    if (!Injected(impl_->faults) && GetFileSizeEx(impl_->handle, &size) &&
        SetFilePointerEx(impl_->handle, LARGE_INTEGER{}, &offset, FILE_CURRENT)) {
        at_end = offset.QuadPart >= size.QuadPart;
        return 0;
    }
    if (const DWORD error = impl_->Refill(); error != 0) {
        return CodeForErrno(static_cast<int>(error));
    }
    at_end = impl_->filled == 0;
    return 0;
}

FileCode InputFile::Close() {
    if (impl_ == nullptr || impl_->handle == INVALID_HANDLE_VALUE) {
        return WithoutHostError(kNotOpen);
    }
    const bool injected = Injected(impl_->faults);
    const DWORD injected_error = GetLastError();
    DWORD error = CloseHandle(impl_->handle) ? 0 : GetLastError();
    impl_->handle = INVALID_HANDLE_VALUE;
    if (injected) {
        error = injected_error;
    }
    return CodeForErrno(static_cast<int>(error));
}

// ---------------------------------------------------------------------------
// BulletinLock
//
// The lock is a named mutex whose name comes from the bulletin directory's full
// path without case: the system gives it up when the process ends in any way,
// and files in the directory stay free for everyone. It is taken in the
// machine-wide namespace where the account may create names there (so that a
// scheduled task and a run in a console session keep each other out), else in
// the session's.
//
// The mutex handle is kept in the descriptor field: the system's handles are
// 32-bit values sign-extended, on 64-bit Windows too.

namespace {

HANDLE HandleOf(int value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

int ValueOf(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// The mutex's name for a directory, or nothing when its full path cannot be had.
std::optional<std::wstring> LockName(const std::wstring& directory, const wchar_t* space) {
    const std::wstring path = directory.empty() ? L"." : directory;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    full.resize(length);
    while (full.size() > 3 && IsSeparator(full.back())) {
        full.pop_back();
    }
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a over the UTF-16 units
    for (const wchar_t unit : full) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 0x100000001b3ULL;
    }
    wchar_t digits[17] = {};
    for (int i = 15; i >= 0; --i) {
        digits[i] = L"0123456789abcdef"[hash & 0xf];
        hash >>= 4;
    }
    return std::wstring(space) + L"QuElT bulletins " + digits;
}

}  // namespace

BulletinLock::~BulletinLock() {
    Release();
}

bool BulletinLock::Held() const {
    return fd_ != -1;
}

void BulletinLock::Release() {
    if (fd_ != -1) {
        ReleaseMutex(HandleOf(fd_));
        CloseHandle(HandleOf(fd_));
        fd_ = -1;
    }
}

FileCode BulletinLock::Acquire(const HostFileSystem& files, std::string_view directory_text) {
    Release();
    faults_ = files.faults;
    const std::wstring directory = Widen(directory_text);
    HANDLE mutex = nullptr;
    for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
        const std::optional<std::wstring> name = LockName(directory, space);
        if (!name) {
            return 0;  // no lock to be had: the run goes on unlocked
        }
        mutex = Injected(faults_) ? nullptr : CreateMutexW(nullptr, FALSE, name->c_str());
        if (mutex != nullptr) {
            break;
        }
    }
    if (mutex == nullptr) {
        return 0;
    }
    for (;;) {
        const DWORD waited =
            Injected(faults_) ? WAIT_FAILED : WaitForSingleObject(mutex, kLockRetry_ms);
        // An abandoned mutex is one whose run ended without giving it up: it
        // is ours now, and RemoveLeftovers clears what that run left behind.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            fd_ = ValueOf(mutex);
            return 0;
        }
        if (waited != WAIT_TIMEOUT) {
            CloseHandle(mutex);
            return 0;
        }
        if (BreakRequested()) {
            CloseHandle(mutex);
            return CodeForErrno(ERROR_OPERATION_ABORTED);
        }
    }
}

// ---------------------------------------------------------------------------
// BulletinFile

struct BulletinFile::Impl {
    enum class Stage { kWriting, kFinished, kPlaced };

    HANDLE handle = INVALID_HANDLE_VALUE;
    Stage stage = Stage::kPlaced;
    FileFaults* faults = nullptr;
    int unfinished_slot = -1;
    std::wstring new_path;    // the new file, beside the bulletin
    std::wstring final_path;  // where it goes: the bulletin, or its link's target
    std::string shown_path;   // the bulletin's path text
    std::string failed_path;  // what a failed Create was about, when not the bulletin
    std::string explanation;  // words for the log that a failed Create leaves
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // what the bulletin is to carry
    std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kWriteBlockBytes);
    std::size_t pending = 0;  // bytes of the block not yet written
    std::uint64_t bytes_written = 0;
    std::optional<std::uint64_t> fault_after_bytes;
    DWORD fault_error = 0;
    DWORD error = 0;  // the first write failure; every later write reports it too

    // One write call, or the fault that stands in for it; false with the last
    // error set when it fails.
    bool WriteOnce(const char* data, std::size_t count, std::size_t& written) {
        written = 0;
        if (fault_after_bytes) {
            const std::uint64_t room =
                bytes_written >= *fault_after_bytes ? 0 : *fault_after_bytes - bytes_written;
            if (room == 0) {
                SetLastError(fault_error != 0 ? fault_error : ERROR_DISK_FULL);
                return false;
            }
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
        }
        if (Injected(faults)) {
            return false;
        }
        DWORD part = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(std::min(count, kMaxTransferBytes)), &part,
                       nullptr)) {
            return false;
        }
        written = part;
        return true;
    }

    DWORD Flush() {
        WriteFully(block.get(), pending);
        pending = 0;
        return error;
    }

    void WriteFully(const char* data, std::size_t count) {
        std::size_t done = 0;
        while (error == 0 && done < count) {
            std::size_t written = 0;
            if (!WriteOnce(data + done, count - done, written)) {
                error = GetLastError();
                if (error == 0) {
                    error = ERROR_WRITE_FAULT;
                }
                continue;
            }
            if (written == 0) {
                error = ERROR_DISK_FULL;
                continue;
            }
            done += written;
            bytes_written += written;
        }
    }

    // Closes and removes the new file: the bulletin stays as it was.
    void Discard() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (stage != Stage::kPlaced) {
            DeleteFileW(CallPath(new_path).c_str());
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
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->shown_path);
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
        return CodeForErrno(ERROR_BUSY);
    }
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    Impl& file = *impl_;
    file.failed_path.clear();
    file.explanation.clear();
    const std::wstring path = Widen(path_text);
    if (path.empty() || NameOf(path).empty()) {
        return WithoutHostError(3);
    }
    DWORD existing = Attributes(files.faults, path);
    const DWORD lookup_error = existing == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    const bool linked = existing != INVALID_FILE_ATTRIBUTES &&
                        (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        (existing & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (linked && !LinkIsTrusted(files.faults, path)) {
        file.explanation =
            "Symbolic link of another account (only links of the run's account or of the "
            "administrators are followed)";
        return WithoutHostError(5);
    }
    const std::wstring target = FinalTarget(files.faults, path, existing);
    if (linked && target == path) {
        // The link could not be followed: it names nothing, and a bulletin is
        // never created through a link.
        file.explanation =
            "Symbolic link to a file that does not exist (a bulletin is never created through a "
            "link)";
        return WithoutHostError(5);
    }
    if (target != path) {
        existing = Attributes(files.faults, target);
    }
    const std::wstring directory = DirectoryOf(target);
    const std::size_t separator = path_text.find_last_of("/\\");
    const std::string directory_text(
        path_text.substr(0, separator == std::string_view::npos ? 0 : separator));
    if (!IsDirectory(directory)) {
        file.failed_path = directory_text;
        return WithoutHostError(3);
    }

    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // The read-only attribute protects the bulletin from everyone; a
        // directory or device in its place is no bulletin.
        if ((existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
            file.explanation = "Not a regular file";
            return WithoutHostError(5);
        }
        if ((existing & FILE_ATTRIBUTE_READONLY) != 0) {
            std::string shown(path_text);
            std::replace(shown.begin(), shown.end(), '/', '\\');
            file.explanation = "Read-only bulletin (attrib -r " + shown + ")";
            return WithoutHostError(5);
        }
        // The bulletin must be free to be replaced: a reader that holds it open
        // without letting it be deleted, or an access list that forbids it,
        // fails the run here, before anything is written.
        HANDLE probe = OpenPath(files.faults, target, DELETE, kShareAll, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS);
        if (probe == INVALID_HANDLE_VALUE) {
            return CodeForErrno(static_cast<int>(GetLastError()));
        }
        CloseHandle(probe);
        // The new bulletin keeps the old one's attributes, but never hidden.
        constexpr DWORD kKept =
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        attributes = (existing & kKept) != 0 ? existing & kKept : FILE_ATTRIBUTE_NORMAL;
    } else if (!IsAbsence(lookup_error)) {
        return CodeForErrno(static_cast<int>(lookup_error));
    }

    const std::wstring name = NameOf(target);
    if (lock != nullptr && lock->Held()) {
        // With the lock held no other run is writing here: any file of the
        // program's own naming is what a killed run left behind.
        RemoveLeftovers(files.faults, directory, name);
    }

    impl_->final_path = target;
    impl_->shown_path = std::string(path_text);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD create_error = 0;
    // The new file is hidden until it is finished, and nobody else opens it.
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        impl_->new_path = CandidateName(directory, name);
        handle = OpenPath(files.faults, impl_->new_path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                          CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
        create_error = GetLastError();
        if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // Making a file failed in the directory, not at the bulletin.
        file.failed_path = directory_text;
        return CodeForPathError(create_error, impl_->new_path);
    }
    impl_->handle = handle;
    impl_->stage = Impl::Stage::kWriting;
    impl_->unfinished_slot = RecordUnfinished(impl_->new_path);
    impl_->faults = files.faults;
    impl_->attributes = attributes;
    impl_->pending = 0;
    impl_->bytes_written = 0;
    impl_->fault_after_bytes = files.write_fault_after_bytes;
    impl_->fault_error = static_cast<DWORD>(files.write_fault_errno);
    impl_->error = 0;
    return 0;
}

FileCode BulletinFile::Write(const void* data, std::size_t count) {
    if (!IsOpen()) {
        return WithoutHostError(kNotOpen);
    }
    const char* in = static_cast<const char*>(data);
    if (impl_->pending == 0 && count >= kWriteBlockBytes / 8) {
        impl_->WriteFully(in, count);
        return CodeForErrno(static_cast<int>(impl_->error));
    }
    while (count > 0 && impl_->error == 0) {
        const std::size_t part = std::min(count, kWriteBlockBytes - impl_->pending);
        std::memcpy(impl_->block.get() + impl_->pending, in, part);
        impl_->pending += part;
        in += part;
        count -= part;
        if (impl_->pending == kWriteBlockBytes) {
            impl_->Flush();
        }
    }
    return CodeForErrno(static_cast<int>(impl_->error));
}

FileCode BulletinFile::Finish() {
    if (!IsOpen()) {
        return WithoutHostError(kNotOpen);
    }
    Impl& file = *impl_;
    DWORD error = file.Flush();
    if (error == 0) {
        // The hidden attribute goes before the file takes the bulletin's place.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = file.attributes;
        if (Injected(file.faults) ||
            !SetFileInformationByHandle(file.handle, FileBasicInfo, &basic, sizeof basic)) {
            error = GetLastError();
        }
    }
    if (error == 0 && (Injected(file.faults) || !FlushFileBuffers(file.handle))) {
        // On the disk before it takes the bulletin's place, so that a power
        // cut never leaves a bulletin without its contents. A file system that
        // cannot flush has nothing to make durable.
        error = GetLastError();
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
            error = 0;
        }
    }
    if (error == 0) {
        const bool injected = Injected(file.faults);
        const DWORD injected_error = GetLastError();
        error = CloseHandle(file.handle) ? 0 : GetLastError();
        file.handle = INVALID_HANDLE_VALUE;
        if (injected) {
            error = injected_error;
        }
    }
    if (error != 0) {
        file.Discard();
        return CodeForErrno(static_cast<int>(error));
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
    kLinked,     // the old bulletin kept under a second name, the new one renamed over it
    kMovedAway,  // the old bulletin renamed away first (no hard links here)
    kCreated,    // there was no old bulletin
};

bool MovePath(FileFaults* faults, const std::wstring& from, const std::wstring& to, bool replace) {
    if (Injected(faults)) {
        return false;
    }
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(CallPath(from).c_str(), CallPath(to).c_str(), flags) != 0;
}

}  // namespace

FileCode ReplaceBulletins(std::span<BulletinFile* const> bulletins) {
    for (BulletinFile* bulletin : bulletins) {
        if (bulletin->impl_ == nullptr ||
            bulletin->impl_->stage != BulletinFile::Impl::Stage::kFinished) {
            return WithoutHostError(kNotOpen);
        }
    }
    constexpr std::size_t kMaxBulletins = 4;
    Placement placed[kMaxBulletins] = {};
    std::wstring kept[kMaxBulletins];  // where each old bulletin is kept meanwhile
    std::size_t done = 0;
    DWORD error = bulletins.size() > kMaxBulletins ? ERROR_INVALID_PARAMETER : 0;
    if (error == 0 && BreakRequested()) {
        // Interrupted before anything changed: the old bulletins stay.
        error = ERROR_OPERATION_ABORTED;
    }
    for (; error == 0 && done < bulletins.size(); ++done) {
        BulletinFile::Impl& file = *bulletins[done]->impl_;
        if (Attributes(file.faults, file.final_path) == INVALID_FILE_ATTRIBUTES) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                error = GetLastError();
                break;
            }
            if (!MovePath(file.faults, file.new_path, file.final_path, false)) {
                error = GetLastError();
                break;
            }
            placed[done] = Placement::kCreated;
            continue;
        }
        const std::wstring directory = DirectoryOf(file.final_path);
        const std::wstring name = NameOf(file.final_path);
        // The old bulletin gets a second name first, so that the new one takes
        // its place in one rename and no reader ever finds the bulletin missing.
        bool linked = false;
        DWORD link_error = 0;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            kept[done] = CandidateName(directory, name);
            linked = !Injected(file.faults) &&
                     CreateHardLinkW(CallPath(kept[done]).c_str(),
                                     CallPath(file.final_path).c_str(), nullptr) != 0;
            link_error = linked ? 0 : GetLastError();
            if (link_error != ERROR_ALREADY_EXISTS && link_error != ERROR_FILE_EXISTS) {
                break;
            }
        }
        if (linked) {
            if (!MovePath(file.faults, file.new_path, file.final_path, true)) {
                error = GetLastError();
                DeleteFileW(CallPath(kept[done]).c_str());
                break;
            }
            placed[done] = Placement::kLinked;
            continue;
        }
        if (link_error != ERROR_NOT_SUPPORTED && link_error != ERROR_INVALID_FUNCTION) {
            error = link_error;
            break;
        }
        // A file system without hard links: the old bulletin is renamed away,
        // and the new one takes its name a moment later.
        if (!MovePath(file.faults, file.final_path, kept[done], false)) {
            error = GetLastError();
            break;
        }
        if (!MovePath(file.faults, file.new_path, file.final_path, false)) {
            error = GetLastError();
            MovePath(nullptr, kept[done], file.final_path, false);
            break;
        }
        placed[done] = Placement::kMovedAway;
    }

    if (error != 0) {
        // Put back what was placed, the last first.
        while (done > 0) {
            --done;
            BulletinFile::Impl& file = *bulletins[done]->impl_;
            switch (placed[done]) {
                case Placement::kLinked:
                case Placement::kMovedAway:
                    MovePath(nullptr, kept[done], file.final_path, true);
                    break;
                case Placement::kCreated:
                    MovePath(nullptr, file.final_path, file.new_path, false);
                    break;
                case Placement::kNone:
                    break;
            }
        }
        for (BulletinFile* bulletin : bulletins) {
            bulletin->impl_->Discard();
        }
    } else {
        for (std::size_t i = 0; i < bulletins.size(); ++i) {
            BulletinFile::Impl& file = *bulletins[i]->impl_;
            if (placed[i] == Placement::kLinked || placed[i] == Placement::kMovedAway) {
                // The old bulletin under its second name. Should this fail, the
                // next run removes it.
                DeleteFileW(CallPath(kept[i]).c_str());
            }
            file.stage = BulletinFile::Impl::Stage::kPlaced;
            ForgetUnfinished(file.unfinished_slot);
        }
    }
    return CodeForErrno(static_cast<int>(error));
}

void RemoveUnfinishedBulletins() {
    for (UnfinishedSlot& slot : unfinished) {
        if (slot.used.load() != 0) {
            DeleteFileW(slot.path);
            slot.used.store(0);
        }
    }
}

}  // namespace quelt::files
