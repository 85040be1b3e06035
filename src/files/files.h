#pragma once
// The host's files, as the program sees them: path texts, files read, the pair
// of bulletins and the lock, and the operating system's errors turned into the
// run's failure codes. Written once over the host's calls (files/host_calls.h).
//
// Path texts on a POSIX host are DOS paths:
// - "/" and "\" both separate directories;
// - a leading drive letter and colon (C:, c:\RA) names the host directory given
//   by the environment entry QUELT_DRIVE_<LETTER>; a drive without one does not
//   exist (absent files, code 3 on open or create);
// - a leading separator without a drive is rooted at the host's root directory;
//   anything else is relative to the current directory;
// - each component is looked up exactly first, then case-insensitively (ASCII
//   letters folded, first match in byte order of names).
// On Windows they are the system's own paths.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quelt::files {

// Outcome of a file operation in the run's failure codes: 0 is success;
// 2 no such file, 3 path not found, 4 too many open files, 5 access denied,
// 101 disk full, 150 read-only file system, 162 input/output error, and the
// documented table of CodeForErrno for the rest.
using FileCode = int;

// Maps an errno value onto the run's failure codes (the one table), and
// leaves it in errno: every failed file operation returns through here or
// clears errno, so that the run can name the host's error.
FileCode CodeForErrno(int error_number);

// The host's words for an error number that a failed file operation left in
// errno ("No such file or directory").
std::string HostErrorWords(int error_number);

struct FileCalls;

// What the file layer needs to know of the host: the process environment (for
// the QUELT_DRIVE_<LETTER> entries) and the calls that it makes.
struct HostFileSystem {
    std::vector<std::string> environment;  // "NAME=value" entries
    // The file system calls that the layer makes: the host's own when null,
    // else a table of them in which a test has swapped calls that fail (not
    // owned). The steps that put things back after a failure always make the
    // host's own calls.
    const FileCalls* calls = nullptr;
};

// The host path that a path text names (drive mapped, separators and case
// resolved as far as entries exist). Empty when the drive does not exist.
std::optional<std::string> HostPath(const HostFileSystem& files, std::string_view path_text);

// Tells whether the path names a regular file (symbolic links followed). A
// path that has no entry (or runs through a file as if it were a directory), or
// is on a drive that does not exist, is absent, and so is a directory. A FIFO,
// a device or a socket is refused with code 5, `refusal` saying which it is, and
// any other reason why the answer cannot be had (a directory on the way that
// may not be searched, an I/O error) is a failure too: `exists` is false and
// the code says why.
[[nodiscard]] FileCode FileExists(const HostFileSystem& files, std::string_view path_text,
                                  bool& exists, std::string& refusal);
[[nodiscard]] FileCode FileExists(const HostFileSystem& files, std::string_view path_text,
                                  bool& exists);

// What a path text names, so that a run can say what is wrong with a directory
// that should hold its data files.
enum class PathKind {
    kNothing,    // no entry (or the path runs through a file)
    kNoDrive,    // a drive letter without its QUELT_DRIVE_ entry
    kDirectory,  // symbolic links followed
    kFile,       // a regular file
    kOther,      // a FIFO, a device, a socket
};

// Tells what the path names; a failure as for FileExists.
[[nodiscard]] FileCode KindOfPath(const HostFileSystem& files, std::string_view path_text,
                                  PathKind& kind);

// The environment entry through which a path text's drive letter is looked
// up ("QUELT_DRIVE_C" for C:\RA), where path texts are DOS paths and the text
// begins with a drive letter; empty otherwise. The entry may be unset.
std::string DriveVariable(std::string_view path_text);

// A file opened for reading only, read in blocks through a buffer of its own.
class InputFile {
  public:
    InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Only a regular file is opened: anything else (a FIFO, a device, a
    // socket, a directory) is refused at once with code 5, so that no open or
    // read waits, and Explanation says what it is.
    [[nodiscard]] FileCode Open(const HostFileSystem& files, std::string_view path_text);
    // Reads up to `count` bytes into `buffer`; `got` tells how many came. A short
    // read at the end of the file is no failure.
    [[nodiscard]] FileCode Read(void* buffer, std::size_t count, std::size_t& got);
    // The end-of-file test.
    [[nodiscard]] FileCode AtEnd(bool& at_end);
    [[nodiscard]] FileCode Close();
    // The host path of the open file (empty before it is opened), to name it
    // when an operation on it fails.
    std::string_view Path() const;
    // How large the open file is (0 when that cannot be told): a guide to how
    // much there is to do, never a limit to what is read.
    std::uint64_t Size() const;
    // After a failed Open: what the file is when it is no regular file ("A
    // named pipe (FIFO), not a regular file"), else empty.
    std::string_view Explanation() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How long a run waits for another run's lock, unless told otherwise: a run
// holds it for a second or two even on a board of millions of records.
inline constexpr std::uint32_t kDefaultLockWait_s = 60;
// The longest wait that may be asked for: a day.
inline constexpr std::uint32_t kLongestLockWait_s = 86400;
// The code of a run that gave up waiting for another run's lock: DOS's lock
// violation.
inline constexpr FileCode kLockHeldCode = 33;

// Keeps other runs out of a bulletin directory from before the new bulletins
// are created until they have replaced the old ones (or been removed), so that
// two runs at once never leave a pair of bulletins from two different runs.
// Only the run's user or root can hold it (on a POSIX host a lock file of its
// own in the directory, which goes when the lock is given up). A run waits for
// another run's lock `wait_s` seconds at most, then gives up with
// kLockHeldCode; the wait ends early on a break request. A lock that is there
// but not the run's to take (another user's file) fails with code 5 at once.
// Where the directory cannot be opened or its file system has no locks, the
// run goes on unlocked and creating the bulletins reports what is wrong with
// the directory.
class BulletinLock {
  public:
    BulletinLock();
    BulletinLock(const BulletinLock&) = delete;
    BulletinLock& operator=(const BulletinLock&) = delete;
    ~BulletinLock();

    // Walks to the directory as BulletinFile::Create does and holds it: the
    // bulletins created in that same directory text under the lock are made
    // in the directory that the lock was taken in.
    [[nodiscard]] FileCode Acquire(const HostFileSystem& files, std::string_view directory_text,
                                   std::uint32_t wait_s = kDefaultLockWait_s);
    // What Acquire would meet there before any wait, for a check (quelt
    // --check): a lock that is not the run's to take fails as Acquire fails.
    // Nothing is made, taken or held: no run is kept waiting by a look, nor a
    // look by a run.
    [[nodiscard]] FileCode LookAt(const HostFileSystem& files, std::string_view directory_text);
    void Release();
    bool Held() const;
    // After a failed Acquire: the lock's file (or its directory, where the
    // lock is no file), and the words for the run's log, as for BulletinFile.
    std::string_view FailedPath() const;
    std::string_view Explanation() const;

  private:
    friend class BulletinFile;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What BulletinFile::Create makes: the new file, or nothing at all, only
// looking at everything that making it would meet (quelt --check).
enum class CreateMode {
    kMake,
    kLookOnly,
};

// Who may read a bulletin that Create makes anew (a replaced one keeps its
// own read and write bits): whom the run's file creation mask lets, as for
// any file of the run's user, or everyone (mode 0644: a web page that a web
// server's user reads).
enum class NewFileReaders {
    kAsMasked,
    kEveryone,
};

// What a bulletin's Create found in the bulletin's place, as far as it looked.
struct BulletinPlace {
    std::string path;       // where the new bulletin goes, as the run names it
    bool replaces = false;  // an old bulletin is there, and is replaced
    // The old bulletin's mode and owner, as the host keeps them: put into
    // words by OwnerWords only where they are shown, since naming a user can
    // take a look-up in the user database.
    std::uint32_t old_mode = 0;
    std::uint32_t old_owner = 0;
};

// The old bulletin's owner and mode, in the host's words.
std::string OwnerWords(const BulletinPlace& place);

// A bulletin being written. Create makes a new hidden file beside the bulletin;
// Finish completes it (every byte written, the replaced file's permission bits
// given to it); ReplaceBulletins then puts the finished bulletins in their
// places as one unit. A bulletin reached through a symbolic link is replaced at
// the link's target when every link on the way is the run's user's or root's;
// any other link, and a link to nothing, fail Create with code 5. A bulletin
// that is never put in place leaves the previous file untouched: the
// destructor removes the new file.
class BulletinFile {
  public:
    BulletinFile();
    BulletinFile(const BulletinFile&) = delete;
    BulletinFile& operator=(const BulletinFile&) = delete;
    ~BulletinFile();

    // An existing bulletin whose owner-write bit is clear counts as read-only:
    // code 5, whoever runs the program; so does one that the run's user may not
    // write, even where the directory would let it be replaced. While `lock`
    // is held, hidden files of this program's own naming that an earlier run
    // left behind when it was killed are removed first: in the lock's own
    // directory, or in any other where the run makes a file that only runs
    // under that lock make (the board's web page).
    //
    // With CreateMode::kLookOnly nothing is made, removed or changed: every
    // check up to the making of the new file is made, then whether the
    // directory would take a new file is asked (where the host can tell), and
    // the outcome is what making it would have given. The bulletin then takes
    // writes and discards them, and is never put in place, whatever the outcome.
    [[nodiscard]] FileCode Create(const HostFileSystem& files, std::string_view path_text,
                                  const BulletinLock* lock = nullptr,
                                  CreateMode mode = CreateMode::kMake,
                                  NewFileReaders readers = NewFileReaders::kAsMasked);
    [[nodiscard]] FileCode Write(const void* data, std::size_t count);
    // Hands every byte written from now on to `copy` too, in order, before
    // it is written (a web page made from the bulletin reads them); null:
    // nobody. `copy` is called by whichever thread writes.
    void CopyWritesTo(std::function<void(std::string_view bytes)> copy);
    // Writes what is left and gives the new file what it keeps of the old one:
    // the bulletin takes no more writes, and all of it is on its way to the
    // disk where the host can start that without waiting (its writing starts
    // the bytes on their way as it goes).
    [[nodiscard]] FileCode Complete();
    // Completes the bulletin and syncs the new file to the disk, so that it is
    // whole there before it can take the bulletin's place.
    [[nodiscard]] FileCode Finish();
    // Finish and put this bulletin alone in its place.
    [[nodiscard]] FileCode Close();
    bool IsOpen() const;
    // Where the bulletin goes (empty before it is created), to name it when an
    // operation on it fails.
    std::string_view Path() const;
    // After a failed Create: the host path that the failure is about when it is
    // not the bulletin itself (its directory, or a symbolic link on the way to
    // it), else empty; and the words for the run's log where the code and the
    // host's error alone would not say what is wrong and what to do (whose file
    // it is and who may not write it, a read-only bulletin, a link not
    // followed), else empty.
    std::string_view FailedPath() const;
    std::string_view Explanation() const;
    // What the last Create found in the bulletin's place.
    const BulletinPlace& Place() const;
    // Whether this bulletin and `other`, both created (or looked at), go to
    // the same file: of one name in one directory, however the path texts
    // named it.
    bool SamePlaceAs(const BulletinFile& other) const;

  private:
    friend FileCode ReplaceBulletins(std::span<BulletinFile* const> bulletins);
    friend bool SyncedBesideOthers(const BulletinFile& bulletin);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What finishing a bulletin came to: its code, and the host's error (errno)
// that came with a failure.
struct FinishOutcome {
    FileCode code = 0;
    int host_error = 0;
};

// Finishes each of the bulletins (BulletinFile::Finish), telling in
// `outcomes` (as many as there are bulletins) what each came to. The sync of
// a bulletin of 32 MiB or more is made beside the others', on a helper
// thread, so that the disk may take the last bytes of both and their file
// system's records in one go; smaller ones are synced one after the other, as
// a thread would cost more than it saves. Either way each is whole on the
// disk, or failed, when this returns.
void FinishBulletins(std::span<BulletinFile* const> bulletins, std::span<FinishOutcome> outcomes);

// Puts finished bulletins in their places, all or none (bulletins that were
// only looked at are left where they are, and none is placed): when one cannot be put
// in place, those already placed are put back as they were and every new file
// is removed. They are placed directory by directory, in the order in which
// their directories first come in `bulletins`, and each directory is synced
// before the next one's bulletins are placed, and before the old files are
// removed: after a power cut the disk holds in each directory the previous
// bulletins or the new ones, whole, and a directory's new ones only with the
// new ones of every directory before it. A failed sync puts the old ones back.
// Signals are held off while the bulletins change places, and a break request
// that came before is obeyed by placing none.
[[nodiscard]] FileCode ReplaceBulletins(std::span<BulletinFile* const> bulletins);

// Removes the new files of the bulletins that are being written, and the file
// of a lock that the run holds. Safe to call from a signal handler: it is what
// a fatal signal does before the process ends.
void RemoveUnfinishedBulletins();

// Starts a thread that helps the run with its files. It takes none of the
// signals that come from outside the process, so that a break or termination
// request is always seen by the run's own thread, at its next check. Throws
// std::system_error as std::thread does when no thread can be started.
std::thread StartHelperThread(std::function<void()> work);

// Writes bytes to a file descriptor in full (the run-time failure line goes to
// standard output this way). Errors are ignored: there is nowhere left to report them.
void WriteAll(int fd, std::string_view bytes);

}  // namespace quelt::files
