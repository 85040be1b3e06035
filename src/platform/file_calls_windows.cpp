// The file system calls of Windows, and what the file layer needs to know of
// it: path texts are the system's own paths (drive letters, either separator,
// names without case), its errors are Windows error codes (GetLastError).
//
// Path texts are in the process's ANSI code page, as the environment and the
// command line reach the program. The file layer keeps the paths of the calls
// in UTF-8, which holds any name the system gives back (a link's target, a
// directory's entries); the calls take them through the wide-character
// functions, a long path with the \\?\ prefix.

#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "files/host_calls.h"
#include "platform/interrupt.h"

namespace quelt::files::host {

namespace {

// The most that one ReadFile or WriteFile call is asked for.
constexpr std::size_t kMaxTransferBytes = 1u << 30;
// The quota error, which the compiler's headers do not all name.
constexpr DWORD kDiskQuotaExceeded = 1295;
// How long a run waiting for another run's bulletin lock waits before it looks
// at the break request again.
constexpr DWORD kLockRetry_ms = 20;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The longest path that the system gives back.
constexpr std::size_t kLongestPathChars = 32768;

HANDLE HandleOf(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

Handle ValueOf(HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}

// The error of a call that failed: never 0, even where the system left none.
int LastError(DWORD when_none = ERROR_GEN_FAILURE) {
    const DWORD error = GetLastError();
    return static_cast<int>(error != 0 ? error : when_none);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::wstring Widen(std::string_view text, UINT code_page) {
    std::wstring wide;
    if (text.empty()) {
        return wide;
    }
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return wide;
    }
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    std::string text;
    if (wide.empty()) {
        return text;
    }
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), 0x7fffffff));
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return text;
    }
    text.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// The absolute form of a path, or nothing when the system cannot give it.
std::optional<std::wstring> FullPath(const std::wstring& path) {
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
    return full;
}

// The path as the wide-character calls take it: a path that is too long for
// the classic limit is made absolute and given the \\?\ prefix.
std::wstring CallPath(const std::string& utf8_path) {
    const std::wstring path = Widen(utf8_path, CP_UTF8);
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;  // room for an 8.3 name
    if (path.size() < kClassicLimit || path.rfind(L"\\\\?\\", 0) == 0) {
        return path;
    }
    const std::optional<std::wstring> absolute = FullPath(path);
    if (!absolute) {
        return path;
    }
    const std::wstring& full = *absolute;
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    }
    return L"\\\\?\\" + full;
}

HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
    return CreateFileW(CallPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Where a path's last name starts ("C:" alone is a directory, the current one
// of drive C:).
std::size_t NameStart(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1]) && !(start == 2 && path[1] == ':')) {
        --start;
    }
    return start;
}

Kind KindOfAttributes(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Kind::kDirectory;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Kind::kLink;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return Kind::kCharacterDevice;
    }
    return Kind::kRegular;
}

// What an open handle that is not on a disk is: a pipe, a character device
// (CON, NUL, COM1), or something else.
Kind KindOfType(DWORD type) {
    switch (type) {
        case FILE_TYPE_PIPE:
            return Kind::kFifo;
        case FILE_TYPE_CHAR:
            return Kind::kCharacterDevice;
        default:
            return Kind::kOther;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths: the system's own

// The directory part of a path ("" for the current directory).
std::string DirectoryOf(const std::string& path) {
    const std::size_t start = NameStart(path);
    if (start == 0) {
        return std::string();
    }
    // "C:" alone is the current directory of drive C:, "C:\" and "\" the root.
    if (start == 1 || (start == 2 && path[1] == ':') || (start == 3 && path[1] == ':')) {
        return path.substr(0, start);
    }
    return path.substr(0, start - 1);
}

std::string NameOf(const std::string& path) {
    return path.substr(NameStart(path));
}

std::string Join(const std::string& directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    if (IsSeparator(directory.back()) || (directory.size() == 2 && directory[1] == ':')) {
        return directory + std::string(name);
    }
    return directory + "\\" + std::string(name);
}

namespace {

// The path text in the system's own form: UTF-8 of its wide characters, with
// the system's separator.
std::string SystemPathOf(std::string_view text) {
    std::wstring wide = Widen(text, CP_ACP);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return Utf8(wide);
}

}  // namespace

std::string (*const kSystemPath)(std::string_view) = SystemPathOf;
const char kSeparator = '\\';
const char* const kSeparators = "\\/";
// The root of the current drive.
const char* const kRootDirectory = "\\";

// "\\?\C:\", "\\?\UNC\server\share\", "\\server\share\", "C:\", "C:" and "\"
// begin a path at a root; anything else is relative to the current directory.
std::size_t RootLength(std::string_view path) {
    const auto separator_after = [&](std::size_t from, int names) {
        std::size_t at = from;
        for (int i = 0; i < names; ++i) {
            while (at < path.size() && !IsSeparator(path[at])) {
                ++at;
            }
            if (at < path.size()) {
                ++at;
            }
        }
        return at;
    };
    if (path.starts_with("\\\\?\\UNC\\")) {
        return separator_after(8, 2);
    }
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
        return separator_after(4, 1);
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return separator_after(2, 2);
    }
    if (path.size() >= 2 && path[1] == ':') {
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    }
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// Names without case, as the system compares them.
bool SameName(std::string_view a, std::string_view b) {
    const std::wstring wide_a = Widen(a, CP_UTF8);
    const std::wstring wide_b = Widen(b, CP_UTF8);
    return CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// ---------------------------------------------------------------------------
// The calls

// At the path itself, its attributes; at what its links lead to, what opening
// it for its attributes tells (which no other opener's sharing refuses): a
// file on a disk, a directory, or a device.
int LookAt(const std::string& path, bool follow, Status& status) {
    const std::string at = path.empty() ? std::string(".") : path;
    if (!follow) {
        const DWORD attributes = GetFileAttributesW(CallPath(at).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return LastError();
        }
        status = Status{};
        status.kind = KindOfAttributes(attributes);
        status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        status.mode = attributes;
        return 0;
    }
    HANDLE handle =
        OpenPath(at, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD type = GetFileType(handle);
    const bool disk = type == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    const int error = known ? 0 : LastError();
    CloseHandle(handle);
    if (disk && !known) {
        return error;
    }
    status = Status{};
    status.kind = !disk ? KindOfType(type)
                  : (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? Kind::kDirectory
                      : Kind::kRegular;
    status.size =
        disk ? (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow : 0;
    status.read_only = disk && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.mode = disk ? information.dwFileAttributes : 0;
    return 0;
}

int List(const std::string& directory, std::string_view prefix,
         const std::function<void(const Entry&)>& each) {
    WIN32_FIND_DATAW found{};
    const std::string pattern = Join(directory, std::string(prefix) + "*");
    HANDLE search = FindFirstFileW(CallPath(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    int error = 0;
    for (;;) {
        const std::string name = Utf8(found.cFileName);
        each(Entry{name, KindOfAttributes(found.dwFileAttributes)});
        if (!FindNextFileW(search, &found)) {
            error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
            break;
        }
    }
    FindClose(search);
    return error;
}

// Opening a file never waits: the opened file says what it is.
const bool kLookBeforeOpening = false;

// An input file or a bulletin that is already open.
const int kBusy = ERROR_BUSY;

int OpenForReading(const std::string& path, Handle& handle) {
    // Others may go on reading, writing and even replacing the file meanwhile,
    // as they may on a POSIX system. A directory cannot be opened this way
    // (access denied, code 5).
    HANDLE opened = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    handle = ValueOf(opened);
    return opened == INVALID_HANDLE_VALUE ? LastError() : 0;
}

// Only a file on a disk counts as a regular file: a pipe or a device (CON,
// NUL, COM1) could make a read wait for a writer that never comes. A type or
// size that cannot be had is the host's error.
int LookAtOpen(Handle handle, Status& status) {
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(HandleOf(handle));
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        return LastError();
    }
    status = Status{};
    if (type != FILE_TYPE_DISK) {
        status.kind = KindOfType(type);
        return 0;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HandleOf(handle), &size)) {
        return LastError();
    }
    status.kind = Kind::kRegular;
    status.size = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return 0;
}

int Read(Handle handle, void* into, std::size_t count, std::size_t& got) {
    DWORD part = 0;
    const bool read =
        ReadFile(HandleOf(handle), into, static_cast<DWORD>(std::min(count, kMaxTransferBytes)),
                 &part, nullptr) != 0;
    got = read ? part : 0;
    return read ? 0 : LastError();
}

int Close(Handle handle) {
    return CloseHandle(HandleOf(handle)) ? 0 : LastError();
}

namespace {

// The final path of a held directory or entry, as the system finds it from the
// handle, whatever was renamed since it was opened; empty when it cannot be had.
std::string FinalPath(Handle handle) {
    std::wstring path(kLongestPathChars, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(HandleOf(handle), path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size()) {
        return std::string();
    }
    path.resize(length);
    return Utf8(path);
}

// A name of a held directory as the system's calls take it: joined to the
// directory's final path.
// A final path is never made shorter by the system: ".." is its directory.
int At(Handle directory, const std::string& name, std::string& path) {
    const std::string final_path = FinalPath(directory);
    if (final_path.empty()) {
        return LastError(ERROR_INVALID_HANDLE);
    }
    path = name == "."    ? final_path
           : name == ".." ? DirectoryOf(final_path)
                          : Join(final_path, name);
    return 0;
}

// What an entry opened as it is, a reparse point itself, is. Of the reparse
// points, symbolic links and junctions lead elsewhere; the others (a
// deduplicated or a cloud file) are what their attributes say.
int StatusOfEntry(HANDLE handle, Status& status) {
    status = Status{};
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        status.kind = KindOfType(type);
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return LastError();
    }
    const DWORD attributes = information.dwFileAttributes;
    status.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
            tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
            tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
            status.kind = Kind::kLink;
        }
    }
    status.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.mode = attributes;
    status.links = information.nNumberOfLinks;
    status.volume = information.dwVolumeSerialNumber;
    status.file_number =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return 0;
}

// An entry opened as it is: its attributes and its owner can be read, and
// nothing of it is read or kept from others.
HANDLE OpenAsItIs(const std::string& path) {
    return OpenPath(path, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace

// A drive alone ("C:") is its current directory.
int OpenStart(const std::string& start, Handle& directory) {
    const std::string path = start.empty()                              ? std::string(".")
                             : start.size() == 2 && start.back() == ':' ? start + "."
                                                                        : start;
    HANDLE opened = OpenPath(path, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
    directory = ValueOf(opened);
    return opened == INVALID_HANDLE_VALUE ? LastError() : 0;
}

int OpenEntry(Handle directory, const std::string& name, Handle& entry, Status& status) {
    entry = kNoHandle;
    std::string path;
    if (const int error = At(directory, name, path); error != 0) {
        return error;
    }
    HANDLE opened = OpenAsItIs(path);
    if (opened == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    if (const int error = StatusOfEntry(opened, status); error != 0) {
        CloseHandle(opened);
        return error;
    }
    entry = ValueOf(opened);
    return 0;
}

int LookAtEntry(Handle directory, const std::string& name, Status& status) {
    std::string path;
    if (const int error = At(directory, name, path); error != 0) {
        return error;
    }
    return LookAt(path, false, status);
}

int ListHeld(Handle directory, std::string_view prefix,
             const std::function<void(const Entry&)>& each) {
    const std::string path = FinalPath(directory);
    if (path.empty()) {
        return LastError(ERROR_INVALID_HANDLE);
    }
    return List(path, prefix, each);
}

int Duplicate(Handle directory, Handle& copy) {
    HANDLE made = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), HandleOf(directory), GetCurrentProcess(), &made, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        copy = kNoHandle;
        return LastError();
    }
    copy = ValueOf(made);
    return 0;
}

// The new file is hidden until it is finished, and nobody else opens it.
int CreateNew(Handle directory, const std::string& name, Handle& handle) {
    handle = kNoHandle;
    std::string path;
    if (const int error = At(directory, name, path); error != 0) {
        return error;
    }
    HANDLE created =
        OpenPath(path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    handle = ValueOf(created);
    return created == INVALID_HANDLE_VALUE ? LastError() : 0;
}

// A write that wrote nothing.
const int kDiskFull = ERROR_DISK_FULL;

int Write(Handle handle, const void* data, std::size_t count, std::size_t& written) {
    DWORD part = 0;
    const bool wrote =
        WriteFile(HandleOf(handle), data, static_cast<DWORD>(std::min(count, kMaxTransferBytes)),
                  &part, nullptr) != 0;
    written = wrote ? part : 0;
    return wrote ? 0 : LastError(ERROR_WRITE_FAULT);
}

// One write call a piece.
int (*const kWriteTwo)(Handle, const void*, std::size_t, const void*, std::size_t,
                       std::size_t&) = nullptr;

// The attributes that the new bulletin is to carry, without the hidden one.
int Keep(Handle handle, const Kept& kept) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = kept.mode;
    return SetFileInformationByHandle(HandleOf(handle), FileBasicInfo, &basic, sizeof basic)
               ? 0
               : LastError();
}

// A file's bytes start on their way to the disk at its sync.
int (*const kStartWriteOut)(Handle, std::uint64_t, std::uint64_t) = nullptr;

int Sync(Handle handle) {
    return FlushFileBuffers(HandleOf(handle)) ? 0 : LastError();
}

// A directory's names are the file system's to keep: nothing to sync.
int (*const kOpenDirectory)(Handle, Handle&) = nullptr;

namespace {

// What the system allocated for a call, freed with LocalFree when it goes;
// and a handle, closed when it goes.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Whether `owner` is the account's own: its user, or the owner that it gives
// the objects it makes.
bool IsOwnAccount(PSID owner) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        return false;
    }
    const OwnedHandle token(opened);
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token.get(), kind, nullptr, 0, &size);
        std::vector<unsigned char> information(size);
        if (size > 0 && GetTokenInformation(token.get(), kind, information.data(), size, &size)) {
            const PSID sid = kind == TokenUser
                                 ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
            if (EqualSid(owner, sid) != 0) {
                return true;
            }
        }
    }
    return false;
}

// True when the owner of an object, read through its handle, is the run's own
// account, the administrators or the system. An object with no owner recorded
// (which Windows never makes; wine does) is nobody else's either.
bool OwnedByTrustedAccount(HANDLE object, SE_OBJECT_TYPE type = SE_KERNEL_OBJECT) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &descriptor);
    const LocalMemory held(descriptor);  // `owner` points into it
    if (got != ERROR_SUCCESS) {
        return false;
    }
    return owner == nullptr || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 ||
           IsWellKnownSid(owner, WinLocalSystemSid) != 0 || IsOwnAccount(owner);
}

// The mutex's name for a directory, or nothing when its full path cannot be had.
std::optional<std::wstring> LockName(const std::wstring& directory, const wchar_t* space) {
    std::optional<std::wstring> absolute = FullPath(directory.empty() ? L"." : directory);
    if (!absolute) {
        return std::nullopt;
    }
    std::wstring& full = *absolute;
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) {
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

// The lock is a named mutex whose name comes from the bulletin directory's final
// path without case: the system gives it up when the process ends in any way,
// and files in the directory stay free for everyone. It is taken in the
// machine-wide namespace where the account may create names there (so that a
// scheduled task and a run in a console session keep each other out), else in
// the session's. A mutex of that name that another account made first is not
// taken: only the run's account, the administrators and the system may hold
// the lock, as only they may open a mutex that a run makes.
// A look (`make` false) opens a mutex that is there and makes none, so that
// no run of another account finds one of the look's making.
int OpenLock(Handle directory, bool make, Handle& lock, std::string& refusal) {
    const std::string final_path = FinalPath(directory);
    if (final_path.empty()) {
        return ERROR_INVALID_NAME;  // no lock to be had: the run goes on unlocked
    }
    const std::wstring wide = Widen(final_path, CP_UTF8);
    int error = ERROR_INVALID_NAME;
    for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
        const std::optional<std::wstring> name = LockName(wide, space);
        if (!name) {
            return ERROR_INVALID_NAME;
        }
        HANDLE mutex = make ? CreateMutexW(nullptr, FALSE, name->c_str())
                            : OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, name->c_str());
        if (mutex != nullptr) {
            const bool made_before = !make || GetLastError() == ERROR_ALREADY_EXISTS;
            if (made_before && !OwnedByTrustedAccount(mutex)) {
                CloseHandle(mutex);
                refusal =
                    "Lock of another account (only locks of the run's account or of the "
                    "administrators are taken)";
                return ERROR_ACCESS_DENIED;
            }
            lock = ValueOf(mutex);
            return 0;
        }
        error = LastError();
    }
    return error;
}

// A wait, or a replacement, that a break request ended.
const int kInterrupted = ERROR_OPERATION_ABORTED;

// The named mutex of a directory is never replaced.
const char* const kLockName = nullptr;

int TakeLock(Handle /*directory*/, Handle lock) {
    const DWORD waited = WaitForSingleObject(HandleOf(lock), kLockRetry_ms);
    // An abandoned mutex is one whose run ended without giving it up: it is
    // ours now, and the leftovers of that run are removed.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        return 0;
    }
    return waited == WAIT_TIMEOUT ? static_cast<int>(WAIT_TIMEOUT)
                                  : LastError(ERROR_INVALID_HANDLE);
}

int GiveLockUp(Handle /*directory*/, Handle lock) {
    ReleaseMutex(HandleOf(lock));
    return Close(lock);
}

int Remove(Handle directory, const std::string& name) {
    std::string path;
    if (const int error = At(directory, name, path); error != 0) {
        return error;
    }
    return DeleteFileW(CallPath(path).c_str()) ? 0 : LastError();
}

// More bulletins than are put in place at once.
const int kInvalid = ERROR_INVALID_PARAMETER;

int Move(Handle directory, const std::string& from, const std::string& to, bool replace) {
    std::string from_path;
    std::string to_path;
    if (const int error = At(directory, from, from_path); error != 0) {
        return error;
    }
    if (const int error = At(directory, to, to_path); error != 0) {
        return error;
    }
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(CallPath(from_path).c_str(), CallPath(to_path).c_str(), flags) ? 0
                                                                                      : LastError();
}

namespace {

int Link(Handle directory, const std::string& new_name, const std::string& existing) {
    std::string new_path;
    std::string existing_path;
    if (const int error = At(directory, new_name, new_path); error != 0) {
        return error;
    }
    if (const int error = At(directory, existing, existing_path); error != 0) {
        return error;
    }
    return CreateHardLinkW(CallPath(new_path).c_str(), CallPath(existing_path).c_str(), nullptr)
               ? 0
               : LastError();
}

}  // namespace

// Names are never exchanged in one step: the old bulletin gets a second name.
int (*const kExchange)(Handle, const std::string&, const std::string&) = nullptr;
int (*const kLink)(Handle, const std::string&, const std::string&) = Link;
// Whether a directory's access list lets the account make a file in it is not
// asked: a check (quelt --check) finds out only what making it would meet
// before that.
int (*const kMayCreate)(Handle) = nullptr;

// Links that do not end.
const int kTooManyLinks = ERROR_CANT_RESOLVE_FILENAME;

// A symbolic link or junction leads to the file at the end of all its links,
// as the system finds it from the link's own final path. One that leads to
// nothing (its file, or a directory on the way to it, is not there) gives
// ERROR_FILE_NOT_FOUND; any other failure to follow it (a target that the
// account may not open, a loop of links) gives its own error, so that the run
// says why the link was not followed.
int ReadLink(Handle link, std::string& target) {
    const std::string link_path = FinalPath(link);
    if (link_path.empty()) {
        return LastError(ERROR_INVALID_HANDLE);
    }
    HANDLE opened = OpenPath(link_path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
    if (opened == INVALID_HANDLE_VALUE) {
        const int error = LastError();
        const ErrorKind kind = KindOfError(error);
        return kind == ErrorKind::kNoEntry || kind == ErrorKind::kNotThere ? ERROR_FILE_NOT_FOUND
                                                                           : error;
    }
    const OwnedHandle handle(opened);
    target = FinalPath(ValueOf(opened));
    return target.empty() ? LastError(ERROR_INVALID_HANDLE) : 0;
}

// A link is followed when its owner, read from the link itself as it was
// opened, is the run's own account, the administrators or the system.
int TrustLink(Handle link, const Status& /*status*/, std::string& refusal) {
    if (!OwnedByTrustedAccount(HandleOf(link), SE_FILE_OBJECT)) {
        refusal =
            "Symbolic link of another account (only links of the run's account or of the "
            "administrators are followed)";
    }
    return 0;
}

// The bulletin must be free to be replaced: a reader that holds it open
// without letting it be deleted, or an access list that forbids it, fails the
// run here, before anything is written.
int MayReplace(Handle directory, const std::string& name, const std::string& /*shown*/,
               const Status& /*status*/, std::string& /*explanation*/) {
    std::string path;
    if (const int error = At(directory, name, path); error != 0) {
        return error;
    }
    HANDLE probe = OpenPath(path, DELETE, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (probe == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    CloseHandle(probe);
    return 0;
}

// ---------------------------------------------------------------------------
// Errors

namespace {

// The one table of the Windows errors that the file layer tells apart or
// maps onto a code of their own: what the layer takes each one for, and the
// run's failure code. Most of the system's error codes below 100 are the DOS
// codes already: an error that is not here passes through as its own code
// below 100, and is 31 (general failure) from 100 on, of no kind of its own.
struct ErrorEntry {
    DWORD error;
    ErrorKind kind;
    FileCode code;
};

constexpr ErrorEntry kErrors[] = {
    {ERROR_SUCCESS, ErrorKind::kOther, 0},
    {ERROR_FILE_NOT_FOUND, ErrorKind::kNoEntry, 2},
    // Path not found: nothing can be there, so a look finds the file absent.
    // A bad path name is a name that no file can have, as an invalid one.
    {ERROR_PATH_NOT_FOUND, ErrorKind::kNotThere, 3},
    {ERROR_INVALID_DRIVE, ErrorKind::kNotThere, 3},
    {ERROR_INVALID_NAME, ErrorKind::kNotThere, 3},
    {ERROR_BAD_PATHNAME, ErrorKind::kNotThere, 3},
    {ERROR_DIRECTORY, ErrorKind::kNotThere, 3},
    {ERROR_BAD_NETPATH, ErrorKind::kNotThere, 3},
    {ERROR_BAD_NET_NAME, ErrorKind::kNotThere, 3},
    // Path not found too, but no absence: a name too long to look up and a
    // loop of links may hide a file that is there, and a look that cannot
    // tell fails the run, as a POSIX host's ENAMETOOLONG and ELOOP do.
    {ERROR_FILENAME_EXCED_RANGE, ErrorKind::kOther, 3},
    {ERROR_CANT_RESOLVE_FILENAME, ErrorKind::kOther, 3},
    // A drive without its medium holds nothing, as a drive without a disk:
    // a look finds the file absent. A file opened or made there fails with
    // DOS's own code, drive not ready, as ENXIO does on a POSIX host.
    {ERROR_NOT_READY, ErrorKind::kNotThere, 21},
    {ERROR_ACCESS_DENIED, ErrorKind::kAccessDenied, 5},
    {ERROR_NETWORK_ACCESS_DENIED, ErrorKind::kOther, 5},
    {ERROR_DELETE_PENDING, ErrorKind::kOther, 5},
    {ERROR_PRIVILEGE_NOT_HELD, ErrorKind::kOther, 5},
    {ERROR_CANT_ACCESS_FILE, ErrorKind::kOther, 5},
    {ERROR_OUTOFMEMORY, ErrorKind::kOther, 8},        // not enough memory
    {ERROR_USER_MAPPED_FILE, ErrorKind::kOther, 32},  // sharing violation
    {ERROR_FILE_EXISTS, ErrorKind::kExists, 80},
    {ERROR_ALREADY_EXISTS, ErrorKind::kExists, 80},
    {ERROR_INVALID_FUNCTION, ErrorKind::kUnsupported, 1},
    {ERROR_NOT_SUPPORTED, ErrorKind::kUnsupported, 50},
    {WAIT_TIMEOUT, ErrorKind::kWouldBlock, 31},  // another run holds the lock
    {ERROR_HANDLE_DISK_FULL, ErrorKind::kOther, 101},
    {ERROR_DISK_FULL, ErrorKind::kOther, 101},
    {kDiskQuotaExceeded, ErrorKind::kOther, 101},
    {ERROR_FILE_TOO_LARGE, ErrorKind::kOther, 101},
    {ERROR_WRITE_PROTECT, ErrorKind::kOther, 150},  // write-protected disk
    // General read or write fault.
    {ERROR_CRC, ErrorKind::kOther, 162},
    {ERROR_SECTOR_NOT_FOUND, ErrorKind::kOther, 162},
    {ERROR_WRITE_FAULT, ErrorKind::kOther, 162},
    {ERROR_READ_FAULT, ErrorKind::kOther, 162},
    {ERROR_IO_DEVICE, ErrorKind::kOther, 162},
};

const ErrorEntry* EntryOf(int error) {
    for (const ErrorEntry& entry : kErrors) {
        if (entry.error == static_cast<DWORD>(error)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

ErrorKind KindOfError(int error) {
    const ErrorEntry* entry = EntryOf(error);
    return entry == nullptr ? ErrorKind::kOther : entry->kind;
}

// Every Windows error that reaches the run goes through this one table.
FileCode CodeForError(int error_number) {
    if (const ErrorEntry* entry = EntryOf(error_number); entry != nullptr) {
        return entry->code;
    }
    return error_number > 0 && error_number < 100 ? error_number : 31;
}

std::string ErrorWords(int error_number) {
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

// ---------------------------------------------------------------------------
// What else the file layer needs of the host

// The new bulletin keeps the old one's attributes, but never hidden. Who may
// read a new one is its directory's access list's business.
Kept KeptOf(const Status* replaced, bool /*readable_by_everyone*/) {
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    Kept kept;
    kept.mode = replaced != nullptr && (replaced->mode & kKept) != 0 ? replaced->mode & kKept
                                                                     : FILE_ATTRIBUTE_NORMAL;
    return kept;
}

std::string OwnerWords(const Status& status) {
    return (status.mode & FILE_ATTRIBUTE_READONLY) != 0 ? "read-only" : "writable";
}

std::string WritableCommand(std::string_view shown_path) {
    std::string shown(shown_path);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return "attrib -r " + shown;
}

std::uint64_t UniqueNumber() {
    return GetTickCount64() * 0x9e3779b97f4a7c15ULL ^
           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20);
}

// The console's control handler runs on a thread of its own: nothing to hold off.
void HoldSignals() {}

void LetSignalsThrough() {}

std::string PathForHandler(Handle directory, const std::string& name) {
    std::string path;
    return At(directory, name, path) == 0 ? path : name;
}

void RemoveFromHandler(Handle /*directory*/, const char* path) {
    static wchar_t wide[kLongestPathChars];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, static_cast<int>(kLongestPathChars)) > 0) {
        DeleteFileW(wide);
    }
}

std::thread StartHelperThread(std::function<void()> work) {
    return platform::StartHelperThread(std::move(work));
}

// Straight to the handle: the C run-time's text mode would add a carriage
// return before every line feed.
int WriteDescriptor(int fd, const char* data, std::size_t count, std::size_t& written) {
    written = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    DWORD part = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(std::min(count, kMaxTransferBytes)), &part,
                   nullptr)) {
        return LastError(ERROR_WRITE_FAULT);
    }
    written = part;
    return 0;
}

}  // namespace quelt::files::host
