#pragma once
// The host under the file layer: a table of the file system calls that the
// layer makes, one table for each kind of host, and the few facts and services
// of the host that no test fails. The file layer (files.h) is written once over
// them; a host defines them in its own file (platform/file_calls_*.cpp) and
// nothing else.
//
// Files that are only read are named by their paths. The bulletins are not:
// the way to their directory is opened one directory after another, a link
// itself never followed by the host, and the directory is then held open; every
// call that makes, renames, syncs or removes a file there names it relative to
// that handle, so that nothing renamed or linked on the way meanwhile can lead
// a call elsewhere. (A POSIX host gives the handle to the *at calls; Windows
// names the file by the handle's final path.)
//
// Every call returns the host's own error code, 0 for success: an errno value
// on a POSIX host, a Windows error code (GetLastError) on Windows. A call that
// a host does not offer is left empty, and the layer goes the other way that
// the other host's calls offer (an exchange of names or a second name by a
// hard link, say). Tests give the layer a copy of the table in which single
// calls are swapped by name (ForEachCall): that copy is the fault seam.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "files/files.h"

namespace quelt::files {

// An open file, directory or lock: a POSIX descriptor or a Windows handle.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Kind : std::uint8_t {
    kUnknown,  // not told (a directory listing that does not say)
    kRegular,
    kDirectory,
    kLink,  // a symbolic link (a reparse point on Windows), looked at itself
    kFifo,  // a named pipe
    kCharacterDevice,
    kBlockDevice,
    kSocket,
    kOther,  // anything else that is no regular file
};

// What a look at a path or an open file tells.
struct Status {
    Kind kind = Kind::kUnknown;
    std::uint64_t size = 0;  // of a regular file, where the look tells it
    // The host's mark that protects a file from everyone: a clear owner-write
    // bit, the read-only attribute.
    bool read_only = false;
    std::uint32_t mode = 0;   // the host's own: permission bits, attributes
    std::uint32_t owner = 0;  // the owning user, where the host has one
    std::uint32_t group = 0;
    std::uint32_t links = 1;  // the names of the file (hard links), where the look tells it
    // Which file it is, where the look tells it (0 and 0 where not): the
    // file system that holds it and its number there.
    std::uint64_t volume = 0;
    std::uint64_t file_number = 0;
};

// An entry of a directory listing; its name is valid during the visit only.
struct Entry {
    std::string_view name;
    Kind kind = Kind::kUnknown;
};

// What a new bulletin takes over from the one it replaces, or gets as a new file.
struct Kept {
    std::uint32_t mode = 0;  // permission bits, or attributes
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> group;
};

struct FileCalls {
    // Looks at a path: at what its links lead to (`follow`), or at the path itself.
    std::function<int(const std::string& path, bool follow, Status& status)> status;
    // Calls `each` for the entries of a directory; a host that can narrows
    // the listing to the names that begin with `prefix`.
    std::function<int(const std::string& directory, std::string_view prefix,
                      const std::function<void(const Entry&)>& each)>
        list;
    // Opens a file for reading; the open itself never waits.
    std::function<int(const std::string& path, Handle& handle)> open_read;
    // Looks at an open file.
    std::function<int(Handle handle, Status& status)> status_of;
    std::function<int(Handle handle, void* into, std::size_t count, std::size_t& got)> read;
    // A failed close has still released the handle.
    std::function<int(Handle handle)> close;

    // Opens the directory where a walk to a bulletin's directory begins: the
    // root directory (see RootLength), or the current one for "".
    std::function<int(const std::string& start, Handle& directory)> open_start;
    // Opens an entry of a held directory as it is (a link itself, not what it
    // leads to) and tells what the opened entry is, so that what was looked at
    // is what is used.
    std::function<int(Handle directory, const std::string& name, Handle& entry, Status& status)>
        open_entry;
    // Looks at an entry of a held directory, a link itself.
    std::function<int(Handle directory, const std::string& name, Status& status)> status_at;
    // Calls `each` for the entries of a held directory, as `list` does.
    std::function<int(Handle directory, std::string_view prefix,
                      const std::function<void(const Entry&)>& each)>
        list_at;
    // Where a link that open_entry opened leads: a path taken from the link's
    // directory unless it begins at a root, or, on a host that resolves every
    // link at once, the final path of what it leads to. A link that leads to
    // nothing gives an error of ErrorKind::kNoEntry.
    std::function<int(Handle link, std::string& target)> read_link;
    // Whether a link that open_entry opened is one that the run may follow
    // (the run's user's or root's, the administrators'): `refusal` is left
    // empty for one, and says whose link it is for any other.
    std::function<int(Handle link, const Status& status, std::string& refusal)> trust_link;
    // Whether the run may replace an existing bulletin (write it, delete
    // it); `explanation` may say what keeps it from doing so, naming the
    // bulletin as `shown`.
    std::function<int(Handle directory, const std::string& name, const std::string& shown,
                      const Status& status, std::string& explanation)>
        may_replace;
    // Makes a new file that no other file has the name of, for writing; the
    // new file is hidden where the host has such a mark.
    std::function<int(Handle directory, const std::string& name, Handle& handle)> create_new;
    std::function<int(Handle handle, const void* data, std::size_t count, std::size_t& written)>
        write;
    // Writes two pieces in one call; empty where the host has no such call.
    std::function<int(Handle handle, const void* first, std::size_t first_count, const void* second,
                      std::size_t second_count, std::size_t& written)>
        write_two;
    // Gives a new file what it keeps of the replaced one (or a new file's
    // own), and takes the hidden mark off.
    std::function<int(Handle handle, const Kept& kept)> keep;
    // Starts writing to the disk what was written to a file from `offset` on,
    // `count` bytes of it (0: all from there), and returns without waiting
    // for the disk; empty where the host has no such call. A failure here
    // changes nothing: the file's sync says whether its bytes are on the disk.
    std::function<int(Handle handle, std::uint64_t offset, std::uint64_t count)> start_write_out;
    // Makes what was written to a file, or the names changed in a directory,
    // durable on the disk.
    std::function<int(Handle handle)> sync;
    // Opens a held directory to be synced; empty where names need no sync.
    std::function<int(Handle directory, Handle& handle)> open_directory;
    // Opens the lock that keeps runs apart in a held directory, one that only
    // the run's user or root can hold (on a POSIX host a lock file there, made
    // where there is none when `make` says so; else an error of
    // ErrorKind::kNoEntry). `refusal` says why a lock that is there is not
    // the run's to take (another user's, or no lock of this program's).
    std::function<int(Handle directory, bool make, Handle& lock, std::string& refusal)> open_lock;
    // Takes it: a lock that another run holds gives an error of
    // ErrorKind::kWouldBlock after a moment's wait, and one whose file was
    // replaced meanwhile an error of ErrorKind::kStale (it is opened again).
    std::function<int(Handle directory, Handle lock)> take_lock;
    // Gives a lock that is held up, removing its file where it has one, and
    // releases its handle.
    std::function<int(Handle directory, Handle lock)> give_lock_up;
    std::function<int(Handle directory, const std::string& name)> remove;
    // Renames `from` to `to` in a held directory: over a file already at `to`
    // only when `replace` says so, and otherwise failing with an error of
    // ErrorKind::kExists.
    std::function<int(Handle directory, const std::string& from, const std::string& to,
                      bool replace)>
        move;
    // Exchanges two names of a held directory in one step; empty where the
    // host has no such call.
    std::function<int(Handle directory, const std::string& a, const std::string& b)> exchange;
    // Gives an existing file of a held directory a second name there (a hard
    // link); empty where the host has no such call.
    std::function<int(Handle directory, const std::string& new_name, const std::string& existing)>
        link;
    // Whether the run may make a new file in a held directory, asked without
    // making one: the error that making one would give; empty where the host
    // cannot tell.
    std::function<int(Handle directory)> may_create;
};

// The calls of a table one by one, with their names: `visit(name, call)`.
template <typename Visit>
void ForEachCall(FileCalls& calls, Visit&& visit) {
    visit("status", calls.status);
    visit("list", calls.list);
    visit("open_read", calls.open_read);
    visit("status_of", calls.status_of);
    visit("read", calls.read);
    visit("close", calls.close);
    visit("open_start", calls.open_start);
    visit("open_entry", calls.open_entry);
    visit("status_at", calls.status_at);
    visit("list_at", calls.list_at);
    visit("read_link", calls.read_link);
    visit("trust_link", calls.trust_link);
    visit("may_replace", calls.may_replace);
    visit("create_new", calls.create_new);
    visit("write", calls.write);
    visit("write_two", calls.write_two);
    visit("keep", calls.keep);
    visit("start_write_out", calls.start_write_out);
    visit("sync", calls.sync);
    visit("open_directory", calls.open_directory);
    visit("open_lock", calls.open_lock);
    visit("take_lock", calls.take_lock);
    visit("give_lock_up", calls.give_lock_up);
    visit("remove", calls.remove);
    visit("move", calls.move);
    visit("exchange", calls.exchange);
    visit("link", calls.link);
    visit("may_create", calls.may_create);
}

// What the file layer tells apart in a host's errors.
enum class ErrorKind {
    kOther,
    kNoEntry,       // no such file
    kNotThere,      // a directory on the way is missing or no directory, no such drive
    kExists,        // a file of that name is there
    kAccessDenied,  // the user may not
    kUnsupported,   // the file system has no such call
    kInterrupted,   // a signal cut the call short
    kWouldBlock,    // another run holds the lock
    kStale,         // the lock's file was replaced since it was opened
};

// The host's own calls, in a table (made of the functions below).
const FileCalls& HostCalls();

// What each host defines in its own file (platform/file_calls_posix.cpp,
// platform/file_calls_windows.cpp): its file system calls, as FileCalls
// describes them, and what the layer needs to know of its paths and errors.
namespace host {

int LookAt(const std::string& path, bool follow, Status& status);
int List(const std::string& directory, std::string_view prefix,
         const std::function<void(const Entry&)>& each);
int OpenForReading(const std::string& path, Handle& handle);
int LookAtOpen(Handle handle, Status& status);
int Read(Handle handle, void* into, std::size_t count, std::size_t& got);
int Close(Handle handle);
int OpenStart(const std::string& start, Handle& directory);
int OpenEntry(Handle directory, const std::string& name, Handle& entry, Status& status);
int LookAtEntry(Handle directory, const std::string& name, Status& status);
int ListHeld(Handle directory, std::string_view prefix,
             const std::function<void(const Entry&)>& each);
int ReadLink(Handle link, std::string& target);
int TrustLink(Handle link, const Status& status, std::string& refusal);
int MayReplace(Handle directory, const std::string& name, const std::string& shown,
               const Status& status, std::string& explanation);
int CreateNew(Handle directory, const std::string& name, Handle& handle);
int Write(Handle handle, const void* data, std::size_t count, std::size_t& written);
int Keep(Handle handle, const Kept& kept);
int Sync(Handle handle);
int OpenLock(Handle directory, bool make, Handle& lock, std::string& refusal);
int TakeLock(Handle directory, Handle lock);
int GiveLockUp(Handle directory, Handle lock);
// The name of the lock's file in a held directory; null where the lock is no file.
extern const char* const kLockName;
int Remove(Handle directory, const std::string& name);
int Move(Handle directory, const std::string& from, const std::string& to, bool replace);
// The calls that only some hosts offer: null where the host has none.
extern int (*const kWriteTwo)(Handle handle, const void* first, std::size_t first_count,
                              const void* second, std::size_t second_count, std::size_t& written);
extern int (*const kStartWriteOut)(Handle handle, std::uint64_t offset, std::uint64_t count);
extern int (*const kOpenDirectory)(Handle directory, Handle& handle);
extern int (*const kExchange)(Handle directory, const std::string& a, const std::string& b);
extern int (*const kLink)(Handle directory, const std::string& new_name,
                          const std::string& existing);
// A second handle of a held directory, which stays held when the first is
// closed.
int Duplicate(Handle directory, Handle& copy);
extern int (*const kMayCreate)(Handle directory);

// Paths. A host whose path texts are the system's own paths gives the
// system's path of a text, as its calls take it; on one without
// (kSystemPath null) path texts are DOS paths that the layer maps onto the
// host's own (drive letters through QUELT_DRIVE_ entries, either separator,
// names looked up without case) and names files by those host paths.
extern std::string (*const kSystemPath)(std::string_view text);
extern const char kSeparator;
// Every character that separates the names of the host's own paths: "/", or
// on Windows "\" and "/".
extern const char* const kSeparators;
// Where a DOS path text that begins with a separator starts.
extern const char* const kRootDirectory;
// How long the root at the start of one of the host's own paths is: "/", or
// on Windows "C:\", "\\server\share\" or "\" and the like; 0 for a path
// relative to the current directory.
std::size_t RootLength(std::string_view path);
// A path's directory and last name, and a name joined to a directory.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);
std::string Join(const std::string& directory, std::string_view name);
// Whether two names of a directory's entries name the same file.
bool SameName(std::string_view a, std::string_view b);
// True where opening a FIFO or a device, or reading it, may wait for a
// writer: a file is then looked at before it is opened for reading.
extern const bool kLookBeforeOpening;

// Errors.
ErrorKind KindOfError(int error);
// The run's failure code for an error: the host's one table.
FileCode CodeForError(int error);
std::string ErrorWords(int error);
// The host's errors for what the layer itself refuses: an object that is
// already open, a break request, a write that wrote nothing, too many
// bulletins at once, links that do not end.
extern const int kBusy;
extern const int kInterrupted;
extern const int kDiskFull;
extern const int kInvalid;
extern const int kTooManyLinks;

// What a new bulletin keeps of `replaced`; for a bulletin made anew (none
// replaced), what any file of the run's user gets, or, with
// `readable_by_everyone`, a file that only its owner may write and everyone
// may read.
Kept KeptOf(const Status* replaced, bool readable_by_everyone);
// The host's command that makes a read-only bulletin writable.
std::string WritableCommand(std::string_view shown_path);
// A file's owner and permissions in the host's words ("owned by bbs, mode 0644").
std::string OwnerWords(const Status& status);
// A different number at every call, to name new files with.
std::uint64_t UniqueNumber();
// Hold off and let through the signals that could end the process while a
// new file is made and recorded, and while the bulletins change places.
void HoldSignals();
void LetSignalsThrough();
// What a signal handler or a console control handler is given to remove a new
// file of a held directory by (a POSIX host: the name itself, for the
// directory's handle; Windows: the full path).
std::string PathForHandler(Handle directory, const std::string& name);
// Removes such a file from a handler: nothing allocated, nothing locked.
void RemoveFromHandler(Handle directory, const char* path);
std::thread StartHelperThread(std::function<void()> work);
// Writes to a standard descriptor, for WriteAll.
int WriteDescriptor(int fd, const char* data, std::size_t count, std::size_t& written);

}  // namespace host

}  // namespace quelt::files
