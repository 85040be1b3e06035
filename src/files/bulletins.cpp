// The bulletins: each written to a new hidden file beside the one it replaces,
// finished and synced, then put in the old ones' places as one unit, while a
// lock keeps other runs out of the directory; the new files of a run that ends
// before that are removed, by the run or by the next one.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/break_request.h"
#include "files/files.h"
#include "files/host_calls.h"
#include "files/internal.h"

namespace quelt::files {

namespace {

constexpr std::size_t kWriteBlockBytes = 256 * 1024;
// The bulletins that are put in place together, at most.
constexpr std::size_t kMaxBulletins = 4;
// What a bulletin's writing gathers before it starts those bytes on their way
// to the disk, where the host can (FileCalls::start_write_out): the disk then
// takes them while the run works on, and the final sync waits for the rest.
constexpr std::uint64_t kWriteOutBytes = std::uint64_t{4} * 1024 * 1024;
// A new bulletin of at least this many bytes is synced beside the others
// (FinishBulletins). Below it a helper thread costs more than it saves: the
// bytes written out as the bulletin was written are on the disk by then, and
// waking another processor for a sync that has nothing left to wait for made
// a run of two 6 MB bulletins on a tmpfs 4% slower.
constexpr std::uint64_t kSyncBesideOthersBytes = std::uint64_t{32} * 1024 * 1024;
// An old bulletin of this size or more is removed beside the next one.
constexpr std::uint64_t kLargeOldBulletinBytes = std::uint64_t{16} * 1024 * 1024;
// Names tried for a new file before its directory counts as full of them.
constexpr int kNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;

// The new files of the bulletins being written, kept where a signal handler
// (or the console's control handler) can remove them without allocating.
constexpr std::size_t kUnfinishedSlots = 4;
constexpr std::size_t kUnfinishedPathBytes = 32768;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
struct UnfinishedSlot {
    std::atomic<int> used{0};
    Handle directory = kNoHandle;  // held until the slot is forgotten
    char path[kUnfinishedPathBytes] = {};
};
UnfinishedSlot unfinished[kUnfinishedSlots];

// Records a new file of a held directory; -1 when there is no room (the file is
// then only removed by the run itself, or by the next one).
int RecordUnfinished(const HeldDirectory& directory, const std::string& name) {
    const std::string path = host::PathForHandler(directory.handle(), name);
    if (path.size() >= kUnfinishedPathBytes) {
        return -1;
    }
    for (std::size_t i = 0; i < kUnfinishedSlots; ++i) {
        if (unfinished[i].used.load() == 0) {
            unfinished[i].directory = directory.handle();
            std::memcpy(unfinished[i].path, path.c_str(), path.size() + 1);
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

// While one exists, the signals that could end the process wait: a new file is
// made and recorded, or the bulletins change places, in one moment.
class SignalsHeld {
  public:
    SignalsHeld() { host::HoldSignals(); }
    ~SignalsHeld() { host::LetSignalsThrough(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// A name of the program's own naming beside the bulletin `name` that no file
// has yet, most likely: "." + name + "." + six letters or digits.
std::string CandidateName(const std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t seed = host::UniqueNumber() ^ (counter.fetch_add(1) * 0xbf58476d1ce4e5b9ULL);
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i) {
        seed ^= seed >> 31;
        seed *= 0x94d049bb133111ebULL;
        suffix += kLetters[seed % 36];
    }
    return "." + name + "." + suffix;
}

// Makes something under a new name of the program's own beside the bulletin
// `bulletin_name` (`make(name)`), with another name while the one tried is
// taken, kNameAttempts names at most: 0 once one is made, else the error of
// the last try. `name` is left with the name tried last.
template <typename Make>
int UnderFreeName(const std::string& bulletin_name, std::string& name, const Make& make) {
    int error = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = CandidateName(bulletin_name);
        error = make(name);
        if (error == 0 || KindOf(error) != ErrorKind::kExists) {
            break;
        }
    }
    return error;
}

// True for the name of a new bulletin file (or of a replaced bulletin kept for
// a moment) that this program makes beside `bulletin_name`: "." +
// bulletin_name + "." + six letters or digits.
bool IsOwnNewFileName(std::string_view entry, std::string_view bulletin_name) {
    if (entry.size() != bulletin_name.size() + 2 + kSuffixLength || entry.front() != '.' ||
        entry[1 + bulletin_name.size()] != '.' ||
        !host::SameName(entry.substr(1, bulletin_name.size()), bulletin_name)) {
        return false;
    }
    const std::string_view suffix = entry.substr(entry.size() - kSuffixLength);
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Removes the new files that a killed run left beside the bulletin `name` in
// `directory`. Only regular files of the program's own naming are touched; a
// failure here is no reason to fail the run.
void RemoveLeftovers(const FileCalls& calls, const HeldDirectory& directory,
                     const std::string& name) {
    struct Leftover {
        std::string name;
        Kind kind = Kind::kUnknown;
    };
    std::vector<Leftover> leftovers;
    // What was listed before a failed listing is removed all the same.
    calls.list_at(directory.handle(), "." + name + ".", [&](const Entry& entry) {
        if (IsOwnNewFileName(entry.name, name)) {
            leftovers.push_back({std::string(entry.name), entry.kind});
        }
    });
    for (const Leftover& leftover : leftovers) {
        Kind kind = leftover.kind;
        if (kind == Kind::kUnknown) {
            Status status;
            kind = calls.status_at(directory.handle(), leftover.name, status) == 0 ? status.kind
                                                                                   : Kind::kUnknown;
        }
        if (kind == Kind::kRegular) {
            calls.remove(directory.handle(), leftover.name);
        }
    }
}

// The directory part of a path text (up to its last separator), to name a
// directory that is not there.
std::string_view DirectoryText(std::string_view path_text) {
    const std::size_t separator = path_text.find_last_of("/\\");
    return path_text.substr(0, separator == std::string_view::npos ? 0 : separator);
}

// Where the directory of a path text ends: after its last separator, or after
// a drive letter's colon (C:QUELT.ANS); 0 for a name alone.
std::size_t NameStartOf(std::string_view path_text) {
    const std::size_t separator = path_text.find_last_of("/\\");
    if (separator != std::string_view::npos) {
        return separator + 1;
    }
    return path_text.size() >= 2 && path_text[1] == ':' ? 2 : 0;
}

// Syncs an open file or directory to the disk. A file system that cannot sync
// keeps nothing that a sync would make durable: that is no failure, and costs
// no more than the asking.
int Sync(const FileCalls& calls, Handle handle) {
    for (;;) {
        const int error = calls.sync(handle);
        if (error == 0) {
            return 0;
        }
        if (KindOf(error) == ErrorKind::kInterrupted && !BreakRequested()) {
            continue;
        }
        return KindOf(error) == ErrorKind::kUnsupported ? 0 : error;
    }
}

// Syncs a held directory, so that the names changed in it are on the disk
// (where the host's names need a sync). A directory that the user may write in
// but not list cannot be opened to be synced: its new files are on the disk
// already, so that a power cut leaves it the old bulletins or the new ones all
// the same.
int SyncDirectory(const FileCalls& calls, const HeldDirectory& directory) {
    if (!calls.open_directory) {
        return 0;
    }
    Handle handle = kNoHandle;
    if (const int error = calls.open_directory(directory.handle(), handle); error != 0) {
        return KindOf(error) == ErrorKind::kAccessDenied ? 0 : error;
    }
    const int error = Sync(calls, handle);
    HostCalls().close(handle);
    return error;
}

// Syncs each of the directories once (the same one, by its path, may hold
// several bulletins).
int SyncDirectories(const FileCalls& calls, std::span<const HeldDirectory* const> directories) {
    for (std::size_t i = 0; i < directories.size(); ++i) {
        if (std::any_of(directories.begin(), directories.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const HeldDirectory* before) {
                            return before->path() == directories[i]->path();
                        })) {
            continue;
        }
        if (const int error = SyncDirectory(calls, *directories[i]); error != 0) {
            return error;
        }
    }
    return 0;
}

// How one bulletin was put in place, so that it can be put back.
enum class Placement {
    kNone,       // not in place (yet)
    kCreated,    // there was no old bulletin
    kExchanged,  // new and old changed places: the new file's name holds the old bulletin
    kReplaced,   // renamed over the old one, which could not be kept
    kLinked,     // the old bulletin kept under a second name, the new one renamed over it
    kMovedAway,  // the old bulletin renamed away first (no second names here)
};

// Where the old bulletins are while the new ones are put in place.
struct Placed {
    Placement how = Placement::kNone;
    std::uint64_t old_size = 0;
    std::string kept_name;  // the old bulletin's second name (linked or moved away)
};

}  // namespace

// ---------------------------------------------------------------------------
// BulletinLock

namespace {

// The lock that the run holds, where a signal handler can remove its file.
std::atomic<int> lock_recorded{0};
Handle recorded_lock_directory = kNoHandle;

}  // namespace

struct BulletinLock::Impl {
    Handle lock = kNoHandle;
    // The directory that the lock is for, held from the walk on; the bulletins
    // created in it under the lock take it from here.
    HeldDirectory directory;
    std::string directory_text;
    std::string failed_path;
    std::string explanation;

    // One try at the lock: 0 once it is taken, else the host's error, or a
    // `refusal` of a lock that is not the run's to take. It is taken and
    // recorded in one moment, so that a fatal signal that comes after finds
    // the lock to remove.
    int TryOnce(const FileCalls& calls, std::string& refusal) {
        const SignalsHeld signals;
        Handle opened = kNoHandle;
        int error = calls.open_lock(directory.handle(), true, opened, refusal);
        if (error != 0 || !refusal.empty()) {
            return error;
        }
        error = calls.take_lock(directory.handle(), opened);
        if (error != 0) {
            HostCalls().close(opened);
            return error;
        }
        lock = opened;
        recorded_lock_directory = directory.handle();
        lock_recorded.store(1);
        return 0;
    }

    // The lock's file as the run names it, or its directory where the lock is no file.
    std::string LockPath() const {
        return host::kLockName == nullptr ? directory.path()
                                          : host::Join(directory.path(), host::kLockName);
    }

    // Gives up on the lock: the directory is no longer held for it.
    FileCode GiveUp(FileCode code) {
        const int host_error = errno;
        directory.Close();
        errno = host_error;
        return code;
    }
};

BulletinLock::BulletinLock() = default;

BulletinLock::~BulletinLock() {
    Release();
}

bool BulletinLock::Held() const {
    return impl_ != nullptr && impl_->lock != kNoHandle;
}

std::string_view BulletinLock::FailedPath() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->failed_path);
}

std::string_view BulletinLock::Explanation() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->explanation);
}

void BulletinLock::Release() {
    if (impl_ == nullptr) {
        return;
    }
    if (impl_->lock != kNoHandle) {
        // Forgotten first: a handler must never remove a lock file that
        // another run may have made since.
        lock_recorded.store(0);
        HostCalls().give_lock_up(impl_->directory.handle(), impl_->lock);
        impl_->lock = kNoHandle;
    }
    impl_->directory.Close();
}

FileCode BulletinLock::Acquire(const HostFileSystem& files, std::string_view directory_text,
                               std::uint32_t wait_s) {
    Release();
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    Impl& held = *impl_;
    held.failed_path.clear();
    held.explanation.clear();
    const FileCalls& calls = CallsOf(files);
    // A directory that cannot be walked to is the bulletins' to report.
    WalkStop stop;
    if (WalkToDirectory(calls, files, directory_text, held.directory, stop) != 0) {
        return WithoutHostError(0);
    }
    held.directory_text = std::string(directory_text);
    const std::string lock_path = held.LockPath();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(std::min(wait_s, kLongestLockWait_s));
    for (;;) {
        std::string refusal;
        const int error = held.TryOnce(calls, refusal);
        if (error == 0 && refusal.empty()) {
            return 0;
        }
        if (!refusal.empty()) {
            held.failed_path = lock_path;
            held.explanation = std::move(refusal);
            return held.GiveUp(WithoutHostError(kAccessDeniedCode));
        }
        const ErrorKind kind = KindOf(error);
        if (kind != ErrorKind::kWouldBlock && kind != ErrorKind::kInterrupted &&
            kind != ErrorKind::kStale) {
            // No lock to be had here (a directory that the user may not
            // write in, a file system without locks): the run goes on as
            // before there were any.
            return WithoutHostError(0);
        }
        if (BreakRequested()) {
            return held.GiveUp(CodeForErrno(host::kInterrupted));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            held.failed_path = lock_path;
            held.explanation = "Held by another run for " + std::to_string(wait_s) +
                               " s, as long as QUELT_LOCK_WAIT lets a run wait";
            return held.GiveUp(WithoutHostError(kLockHeldCode));
        }
    }
}

FileCode BulletinLock::LookAt(const HostFileSystem& files, std::string_view directory_text) {
    Release();
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    Impl& looked = *impl_;
    looked.failed_path.clear();
    looked.explanation.clear();
    const FileCalls& calls = CallsOf(files);
    WalkStop stop;
    if (WalkToDirectory(calls, files, directory_text, looked.directory, stop) != 0) {
        return WithoutHostError(0);
    }
    Handle lock = kNoHandle;
    std::string refusal;
    const int error = calls.open_lock(looked.directory.handle(), false, lock, refusal);
    if (error == 0 && refusal.empty()) {
        HostCalls().close(lock);
    }
    const std::string lock_path = looked.LockPath();
    looked.directory.Close();
    if (!refusal.empty()) {
        looked.failed_path = lock_path;
        looked.explanation = std::move(refusal);
        return WithoutHostError(kAccessDeniedCode);
    }
    // No lock there yet (a run makes it), or none to be had: a run goes on.
    return WithoutHostError(0);
}

// ---------------------------------------------------------------------------
// BulletinFile

struct BulletinFile::Impl {
    enum class Stage {
        kIdle,       // no new file: none made yet, or it took its place, or it was removed
        kWriting,    // the new file is open and takes writes
        kCompleted,  // every byte written, on its way to the disk, the file still open
        kFinished,   // the new file is whole on the disk and closed, waiting to take its place
        kLookedAt,   // made by a Create that only looked (CreateMode::kLookOnly): writes are
                     // discarded, and nothing is ever placed or removed
    };

    Handle handle = kNoHandle;
    Stage stage = Stage::kIdle;
    const FileCalls* calls = nullptr;
    int unfinished_slot = -1;
    // The directory of the bulletin, or of its link's target: the new file is
    // made there, and every later step names its files relative to it.
    HeldDirectory directory;
    std::string new_name;     // the new file, beside the bulletin
    std::string final_name;   // where it goes: the bulletin, or its link's target
    std::string shown_path;   // the bulletin as the run names it
    std::string failed_path;  // what a failed Create was about, when not the bulletin
    std::string explanation;  // words for the log that a failed Create leaves
    BulletinPlace place;      // what Create found in the bulletin's place
    Kept kept;                // what the bulletin is to keep of the one it replaces
    std::unique_ptr<char[]> block{new char[kWriteBlockBytes]};  // uninitialized, as for reading
    std::size_t pending = 0;       // bytes of the block not yet written
    int error = 0;                 // the first write failure; every later write reports it too
    std::uint64_t file_bytes = 0;  // bytes that the file holds
    std::uint64_t out_bytes = 0;   // of them, those started on their way to the disk
    std::function<void(std::string_view)> copy;  // who reads the bytes written, if anyone

    // -- Create's steps, in their order

    // Forgets what an earlier Create found.
    void Begin(const HostFileSystem& files, std::string_view path_text, bool look_only) {
        // Looked at, whatever the outcome: it takes the writes of a check that goes on.
        stage = look_only ? Stage::kLookedAt : Stage::kIdle;
        calls = &CallsOf(files);
        failed_path.clear();
        explanation.clear();
        place = BulletinPlace{std::string(path_text), false, {}};
        directory.Close();
        copy = nullptr;
    }

    // Holds the bulletin's directory: a second hold on `locked`, the lock's
    // directory, where the lock is held for it, so that the bulletin is made
    // in the directory that the lock keeps other runs out of; else walked to.
    FileCode HoldDirectory(const HostFileSystem& files, std::string_view path_text,
                           std::string_view directory_text, const HeldDirectory* locked) {
        if (locked != nullptr) {
            const int duplicated = locked->Duplicate(directory);
            return duplicated == 0 ? 0 : CodeForErrno(duplicated);
        }
        WalkStop stop;
        const FileCode code = WalkToDirectory(*calls, files, directory_text, directory, stop);
        if (code == 0) {
            return 0;
        }
        if (stop.absent) {
            const std::optional<std::string> path = SystemPath(files, path_text);
            failed_path = ShownPath(DirectoryText(path_text),
                                    path ? host::DirectoryOf(*path) : std::string());
            return WithoutHostError(kPathNotFoundCode);
        }
        return Refused(stop, code);
    }

    // Removes what a killed run left beside the bulletin: with the lock held
    // no other run is writing here, so any file of the program's own naming is
    // such a leftover (among them the second name that Windows keeps of a
    // replaced bulletin for a moment, which counts as a hard link of it until
    // it is gone). The bulletin's names are then counted again.
    FileCode RemoveLeftoversOfKilledRuns(Status& status, bool& exists) {
        RemoveLeftovers(*calls, directory, final_name);
        if (!exists || status.links <= 1) {
            return 0;
        }
        Handle entry = kNoHandle;
        std::string found;
        if (const int looked =
                LookUpHeld(*calls, directory, final_name, false, found, entry, status, exists);
            looked != 0) {
            return CodeForErrno(looked);
        }
        if (entry != kNoHandle) {
            HostCalls().close(entry);
        }
        return 0;
    }

    // Refuses an old bulletin that the run may not replace, with words for
    // the log. A directory or device in its place is no bulletin. A second
    // name of the file could be anyone's way to a file of the run's user: only
    // a bulletin of one name is replaced. Like a read-only attribute, a clear
    // owner-write bit protects the bulletin from everyone. And only a bulletin
    // that the run's user could change is replaced: a run never takes a file
    // over from someone else.
    FileCode CheckReplaceable(const Status& status, const std::string& shown) {
        if (status.kind != Kind::kRegular) {
            explanation = NotARegularFile(status.kind);
            return WithoutHostError(kAccessDeniedCode);
        }
        if (status.links > 1) {
            explanation = "A file of " + std::to_string(status.links) +
                          " hard links (a bulletin that has another name is never replaced)";
            return WithoutHostError(kAccessDeniedCode);
        }
        if (status.read_only) {
            explanation = "Read-only bulletin (" + host::WritableCommand(shown) + ")";
            return WithoutHostError(kAccessDeniedCode);
        }
        const int refused =
            calls->may_replace(directory.handle(), final_name, shown, status, explanation);
        return refused == 0 ? 0 : CodeForErrno(refused);
    }

    // What making the new file would meet, asked without making it: the
    // directory's permission, where the host can tell.
    FileCode AskMayCreate(std::string_view path_text) {
        const int refused = calls->may_create ? calls->may_create(directory.handle()) : 0;
        return refused == 0 ? 0 : CannotMakeFile(refused, path_text);
    }

    // Makes the new file beside the bulletin, under a free name of the
    // program's own, and records it for removal in the same moment, so that no
    // signal can come between the two.
    FileCode MakeNewFile(std::string_view path_text) {
        int made = 0;
        {
            const SignalsHeld held;
            made = UnderFreeName(final_name, new_name, [this](const std::string& name) {
                return calls->create_new(directory.handle(), name, handle);
            });
            if (made == 0) {
                stage = Stage::kWriting;
                unfinished_slot = RecordUnfinished(directory, new_name);
            }
        }
        if (made != 0) {
            handle = kNoHandle;
            return CannotMakeFile(made, path_text);
        }
        pending = 0;
        error = 0;
        file_bytes = 0;
        out_bytes = 0;
        return 0;
    }

    // A new file that the directory does not take: the failure is the
    // directory's, not the bulletin's, and a directory gone meanwhile is no
    // path.
    FileCode CannotMakeFile(int refused, std::string_view path_text) {
        failed_path = DosPaths() ? directory.path() : std::string(DirectoryText(path_text));
        directory.Close();
        if (KindOf(refused) == ErrorKind::kNoEntry) {
            errno = refused;
            return kPathNotFoundCode;
        }
        return CodeForErrno(refused);
    }

    // A Create that stops before the new file is made: the directory is no
    // longer held, and the failure's host error is kept.
    FileCode Abandon(FileCode code) {
        const int host_error = errno;
        directory.Close();
        errno = host_error;
        return code;
    }

    // A failure that a walk's stop explains: the link that the run does not
    // follow, and why.
    FileCode Refused(const WalkStop& stop, FileCode code) {
        failed_path = stop.refused_path;
        explanation = stop.refusal;
        return code;
    }

    // -- Finding what the bulletin is

    // Finds the file that the bulletin `name` of `directory` is: the bulletin
    // itself, or the file that its symbolic links lead to, followed only
    // through links that the run's user or root made and that have no second
    // name: anyone else who may write in a directory on the way could
    // otherwise point the bulletin at a file of the run's user. A link to
    // nothing is never followed to create the file it names. On return
    // `directory` holds the file's directory and `final_name` is its name;
    // `exists` tells whether it is there, and `status` what it is.
    FileCode FindFinal(std::string name, bool fold, Status& status, bool& exists) {
        int links = 0;
        std::string last_link;  // the last link followed, as the run names it
        for (;;) {
            std::string found;
            Handle entry = kNoHandle;
            if (const int looked =
                    LookUpHeld(*calls, directory, name, fold, found, entry, status, exists);
                looked != 0) {
                return CodeForErrno(looked);
            }
            if (!exists) {
                if (!last_link.empty()) {
                    return LinkToNothing(last_link, host::Join(directory.path(), name));
                }
                final_name = name;
                return 0;
            }
            if (status.kind != Kind::kLink) {
                if (entry != kNoHandle) {
                    HostCalls().close(entry);  // a directory's, which is no bulletin
                }
                final_name = found;
                return 0;
            }
            const HeldDirectory link(entry, host::Join(directory.path(), found));
            if (const FileCode code = FollowLink(link, status, links, name); code != 0) {
                return code;
            }
            fold = false;
            last_link = link.path();
        }
    }

    // Follows a link of `directory`, once it is checked: `directory` is left
    // holding the directory of its target, and `name` the target's name.
    FileCode FollowLink(const HeldDirectory& link, const Status& status, int& links,
                        std::string& name) {
        WalkStop stop;
        if (const FileCode code = CheckLink(*calls, link.handle(), status, link.path(), stop);
            code != 0) {
            return Refused(stop, code);
        }
        std::string target;
        if (const int unread = calls->read_link(link.handle(), target); unread != 0) {
            if (KindOf(unread) != ErrorKind::kNoEntry) {
                return CodeForErrno(unread);
            }
            failed_path = link.path();
            explanation =
                "Symbolic link to a file that does not exist (a bulletin is never created "
                "through a link)";
            return WithoutHostError(kAccessDeniedCode);
        }
        HeldDirectory target_directory;
        std::string target_name;
        if (const FileCode code =
                WalkToTarget(*calls, directory, target, links, target_directory, target_name, stop);
            code != 0) {
            return stop.absent ? LinkToNothing(link.path(), target) : Refused(stop, code);
        }
        if (target_name.empty()) {
            failed_path = link.path();
            explanation = NotARegularFile(Kind::kDirectory);
            return WithoutHostError(kAccessDeniedCode);
        }
        directory = std::move(target_directory);
        name = target_name;
        return 0;
    }

    FileCode LinkToNothing(const std::string& link, const std::string& target) {
        failed_path = link;
        explanation = "Symbolic link to " + target +
                      ", which does not exist (a bulletin is never created through a link)";
        return WithoutHostError(kAccessDeniedCode);
    }

    // -- Writing

    int Flush() {
        WriteFully(block.get(), pending);
        pending = 0;
        StartWriteOut(kWriteOutBytes);
        return error;
    }

    // Records what a write call that wrote `written` bytes and failed with
    // `call_error` means: false when the write is to be made again.
    bool Failed(int call_error, std::size_t written) {
        if (call_error != 0) {
            if (KindOf(call_error) != ErrorKind::kInterrupted || BreakRequested()) {
                error = call_error;
            }
            return true;
        }
        if (written == 0) {
            error = host::kDiskFull;
            return true;
        }
        return false;
    }

    // Writes the pending bytes of the block and then `count` bytes of `data`,
    // together in one call where the host has one: copying the data into the
    // block first would move every byte once more.
    void WriteAfterPending(const char* data, std::size_t count) {
        if (!calls->write_two) {
            Flush();
            WriteFully(data, count);
            return;
        }
        const char* parts[2] = {block.get(), data};
        std::size_t sizes[2] = {pending, count};
        int first = 0;
        while (error == 0 && first < 2) {
            std::size_t written = 0;
            const int call_error = first == 0 ? calls->write_two(handle, parts[0], sizes[0],
                                                                 parts[1], sizes[1], written)
                                              : calls->write(handle, parts[1], sizes[1], written);
            if (Failed(call_error, written)) {
                continue;
            }
            file_bytes += written;
            while (first < 2 && written >= sizes[first]) {
                written -= sizes[first];
                ++first;
            }
            if (first < 2) {
                parts[first] += written;
                sizes[first] -= written;
            }
        }
        pending = 0;
        StartWriteOut(kWriteOutBytes);
    }

    // Writes all of `count` bytes, or records the failure that stopped it.
    void WriteFully(const char* data, std::size_t count) {
        std::size_t done = 0;
        while (error == 0 && done < count) {
            std::size_t written = 0;
            const int call_error = calls->write(handle, data + done, count - done, written);
            if (Failed(call_error, written)) {
                continue;
            }
            done += written;
            file_bytes += written;
        }
    }

    // Starts the bytes written since the last write-out on their way to the
    // disk once there are `at_least` of them, where the host can; what that
    // fails at is no failure (the sync decides).
    void StartWriteOut(std::uint64_t at_least) {
        if (!calls->start_write_out || file_bytes - out_bytes < at_least ||
            file_bytes == out_bytes) {
            return;
        }
        calls->start_write_out(handle, out_bytes, file_bytes - out_bytes);
        out_bytes = file_bytes;
    }

    // Writes what is left, gives the new file what it keeps of the old one,
    // and starts all of it on its way to the disk.
    int Complete() {
        int failure = Flush();
        if (failure == 0) {
            // What the bulletin keeps of the old one, and the hidden mark off,
            // before it takes the bulletin's place.
            failure = calls->keep(handle, kept);
        }
        if (failure != 0) {
            Discard();
            return failure;
        }
        StartWriteOut(0);
        stage = Stage::kCompleted;
        return 0;
    }

    // Closes a completed file once `synced` tells how its sync went: whole on
    // the disk, it waits to take the bulletin's place.
    int CloseSynced(int synced) {
        int failure = synced;
        if (failure == 0) {
            failure = calls->close(handle);
            handle = kNoHandle;
        }
        if (failure != 0) {
            Discard();
            return failure;
        }
        stage = Stage::kFinished;
        return 0;
    }

    // Closes and removes the new file: the bulletin stays as it was.
    void Discard() {
        if (stage == Stage::kLookedAt) {
            stage = Stage::kIdle;
            return;
        }
        if (handle != kNoHandle) {
            HostCalls().close(handle);
            handle = kNoHandle;
        }
        if (stage != Stage::kIdle) {
            HostCalls().remove(directory.handle(), new_name);
        }
        Forget();
    }

    // The new file is no longer the run's to remove: it has taken its place,
    // or is gone.
    void Forget() {
        stage = Stage::kIdle;
        ForgetUnfinished(unfinished_slot);
    }

    // -- The ways of putting a bulletin in its place

    // Puts one finished bulletin in its place, in the way that the host's
    // calls allow; `placed` says how, as far as it got.
    int Place(Placed& placed) {
        Status old;
        if (const int looked = calls->status_at(directory.handle(), final_name, old); looked != 0) {
            if (KindOf(looked) != ErrorKind::kNoEntry) {
                return looked;
            }
            // Never over a file that has appeared since (or that was there after
            // all): that one is replaced as any other, so that it can be put back.
            const int moved = PlaceWhereNoneIs(placed);
            if (moved == 0 || KindOf(moved) != ErrorKind::kExists) {
                return moved;
            }
        }
        if (calls->exchange) {
            return ExchangeWithOld(old, placed);
        }
        if (calls->link) {
            const int linked = RenameOverSecondName(placed);
            if (KindOf(linked) != ErrorKind::kUnsupported) {
                return linked;
            }
        }
        return MoveOldAway(placed);
    }

    // There is no old bulletin: the new file takes the free name.
    int PlaceWhereNoneIs(Placed& placed) {
        const int moved = calls->move(directory.handle(), new_name, final_name, false);
        if (moved == 0) {
            placed.how = Placement::kCreated;
        }
        return moved;
    }

    // New and old change places in one step. A file system that cannot
    // exchange two names gets the new file renamed over the old one.
    int ExchangeWithOld(const Status& old, Placed& placed) {
        const int exchanged = calls->exchange(directory.handle(), new_name, final_name);
        if (exchanged == 0) {
            placed.how = Placement::kExchanged;
            placed.old_size = old.size;
            return 0;
        }
        return KindOf(exchanged) == ErrorKind::kUnsupported ? RenameOverOld(placed) : exchanged;
    }

    // The new file renamed over the old one, which cannot then be brought back.
    int RenameOverOld(Placed& placed) {
        const int moved = calls->move(directory.handle(), new_name, final_name, true);
        if (moved == 0) {
            placed.how = Placement::kReplaced;
        }
        return moved;
    }

    // The old bulletin gets a second name first, so that the new one takes its
    // place in one rename and no reader ever finds the bulletin missing.
    int RenameOverSecondName(Placed& placed) {
        const Handle dir = directory.handle();
        if (const int linked = UnderFreeName(
                final_name, placed.kept_name,
                [&](const std::string& name) { return calls->link(dir, name, final_name); });
            linked != 0) {
            return linked;
        }
        if (const int moved = calls->move(dir, new_name, final_name, true); moved != 0) {
            HostCalls().remove(dir, placed.kept_name);
            return moved;
        }
        placed.how = Placement::kLinked;
        return 0;
    }

    // A file system without second names: the old bulletin is renamed away,
    // and the new one takes its name a moment later.
    int MoveOldAway(Placed& placed) {
        const Handle dir = directory.handle();
        placed.kept_name = CandidateName(final_name);
        if (const int moved = calls->move(dir, final_name, placed.kept_name, false); moved != 0) {
            return moved;
        }
        if (const int moved = calls->move(dir, new_name, final_name, false); moved != 0) {
            HostCalls().move(dir, placed.kept_name, final_name, false);
            return moved;
        }
        placed.how = Placement::kMovedAway;
        return 0;
    }

    // Puts back a bulletin that was placed, with the host's own calls. One
    // renamed over the old bulletin stays: there is nothing to put back.
    void PutBack(const Placed& placed) {
        const FileCalls& own = HostCalls();
        switch (placed.how) {
            case Placement::kExchanged:
                own.exchange(directory.handle(), new_name, final_name);
                break;
            case Placement::kCreated:
                own.move(directory.handle(), final_name, new_name, false);
                break;
            case Placement::kLinked:
            case Placement::kMovedAway:
                own.move(directory.handle(), placed.kept_name, final_name, true);
                break;
            case Placement::kReplaced:
                Forget();
                break;
            case Placement::kNone:
                break;
        }
    }

    // Removes the old bulletin of one that was placed, now under another name.
    // One exchanged to the new file's name is removed like any file (should
    // that fail, the next run removes it); the second name of one linked or
    // moved away is dropped with the host's own call.
    void RemoveOld(const Placed& placed) const {
        switch (placed.how) {
            case Placement::kExchanged:
                calls->remove(directory.handle(), new_name);
                break;
            case Placement::kLinked:
            case Placement::kMovedAway:
                HostCalls().remove(directory.handle(), placed.kept_name);
                break;
            case Placement::kCreated:
            case Placement::kReplaced:
            case Placement::kNone:
                break;
        }
    }

    // -- The replacement of a unit of bulletins, step by step

    // Puts the finished bulletins in their places, all or none, and removes
    // the old ones (see ReplaceBulletins).
    static int Replace(std::span<Impl* const> files) {
        const SignalsHeld held;
        if (BreakRequested()) {
            // Interrupted before anything changed: the old bulletins stay.
            PutBackAll(files, {}, false);
            return host::kInterrupted;
        }
        if (files.empty()) {
            return 0;
        }
        Placed placed[kMaxBulletins];
        std::size_t count = 0;
        // Directory by directory (`files` come grouped by their directory):
        // its bulletins are placed, in its cache, and their names reach the
        // disk with its sync, before the next directory's are placed. Until
        // all are synced the old bulletins are kept, under other names, so
        // that a failure can put them back.
        bool synced = false;
        for (std::size_t first = 0; first < files.size();) {
            std::size_t end = first + 1;
            while (end < files.size() && SameDirectory(*files[first], *files[end])) {
                ++end;
            }
            std::size_t placed_here = 0;
            const int error =
                PlaceAll(files.subspan(first, end - first), placed + first, placed_here);
            count += placed_here;
            if (error != 0) {
                PutBackAll(files, std::span<const Placed>(placed, count), synced);
                return error;
            }
            if (const int sync_error =
                    SyncDirectoriesOf(*files.front()->calls, files.subspan(first, end - first));
                sync_error != 0) {
                PutBackAll(files, std::span<const Placed>(placed, count), true);
                return sync_error;
            }
            synced = true;
            first = end;
        }
        RemoveOldBulletins(files, placed);
        for (Impl* file : files) {
            file->Forget();
        }
        return 0;
    }

    // Places each bulletin in turn, up to the first that cannot be placed:
    // `count` tells how many were.
    static int PlaceAll(std::span<Impl* const> files, Placed* placed, std::size_t& count) {
        for (count = 0; count < files.size(); ++count) {
            if (const int error = files[count]->Place(placed[count]); error != 0) {
                return error;
            }
        }
        return 0;
    }

    static bool SameDirectory(const Impl& a, const Impl& b) {
        return a.directory.path() == b.directory.path();
    }

    static int SyncDirectoriesOf(const FileCalls& calls, std::span<Impl* const> files) {
        const HeldDirectory* directories[kMaxBulletins] = {};
        for (std::size_t i = 0; i < files.size(); ++i) {
            directories[i] = &files[i]->directory;
        }
        return SyncDirectories(calls,
                               std::span<const HeldDirectory* const>(directories, files.size()));
    }

    // Puts back what was placed, the last first, and removes every new file.
    // Where a directory was synced, or a sync failed, the old names are synced
    // again too, as far as the disk still takes it.
    static void PutBackAll(std::span<Impl* const> files, std::span<const Placed> placed,
                           bool synced) {
        for (std::size_t i = placed.size(); i > 0; --i) {
            files[i - 1]->PutBack(placed[i - 1]);
        }
        if (synced) {
            SyncDirectoriesOf(HostCalls(), files);
        }
        for (Impl* file : files) {
            file->Discard();
        }
    }

    // Removes the old bulletins. Freeing a large file's pages takes the kernel
    // long enough that large ones are better freed side by side: each of them
    // but the last old file is then removed on a helper thread of its own.
    static void RemoveOldBulletins(std::span<Impl* const> files, const Placed* placed) {
        std::size_t last_exchanged = files.size();
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (placed[i].how == Placement::kExchanged) {
                last_exchanged = i;
            }
        }
        std::thread helpers[kMaxBulletins];
        bool by_helper[kMaxBulletins] = {};
        for (std::size_t i = 0; i < last_exchanged; ++i) {
            const Impl& file = *files[i];
            const Placed& file_placed = placed[i];
            if (file_placed.how != Placement::kExchanged || file.calls != &HostCalls() ||
                file_placed.old_size < kLargeOldBulletinBytes) {
                continue;
            }
            try {
                helpers[i] =
                    StartHelperThread([&file, &file_placed] { file.RemoveOld(file_placed); });
                by_helper[i] = true;
            } catch (const std::system_error&) {
            }
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!by_helper[i]) {
                files[i]->RemoveOld(placed[i]);
            }
        }
        for (std::thread& helper : helpers) {
            if (helper.joinable()) {
                helper.join();
            }
        }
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

const BulletinPlace& BulletinFile::Place() const {
    static const BulletinPlace kNothingFound;
    return impl_ == nullptr ? kNothingFound : impl_->place;
}

bool BulletinFile::SamePlaceAs(const BulletinFile& other) const {
    if (impl_ == nullptr || other.impl_ == nullptr || !impl_->directory.Held() ||
        !other.impl_->directory.Held() ||
        !host::SameName(impl_->final_name, other.impl_->final_name)) {
        return false;
    }
    if (impl_->directory.path() == other.impl_->directory.path()) {
        return true;
    }
    // One directory by two names (a relative and a whole path, a drive
    // letter, a link on the way) is told by what the host says it is.
    Status mine;
    Status theirs;
    return impl_->calls->status_of(impl_->directory.handle(), mine) == 0 &&
           impl_->calls->status_of(other.impl_->directory.handle(), theirs) == 0 &&
           mine.file_number != 0 && mine.volume == theirs.volume &&
           mine.file_number == theirs.file_number;
}

void BulletinFile::CopyWritesTo(std::function<void(std::string_view bytes)> copy) {
    if (impl_ != nullptr) {
        impl_->copy = std::move(copy);
    }
}

bool BulletinFile::IsOpen() const {
    return impl_ != nullptr && impl_->stage == Impl::Stage::kWriting;
}

FileCode BulletinFile::Create(const HostFileSystem& files, std::string_view path_text,
                              const BulletinLock* lock, CreateMode mode, NewFileReaders readers) {
    if (impl_ != nullptr && impl_->stage != Impl::Stage::kIdle &&
        impl_->stage != Impl::Stage::kLookedAt) {
        return CodeForErrno(host::kBusy);
    }
    // Everything that allocates comes before the new file is made, so that a
    // failed allocation cannot leave it behind.
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    Impl& file = *impl_;
    const bool look_only = mode == CreateMode::kLookOnly;
    file.Begin(files, path_text, look_only);
    const std::size_t name_start = NameStartOf(path_text);
    const std::string_view directory_text = path_text.substr(0, name_start);
    const std::string name(path_text.substr(name_start));
    if (name.empty() || (DosPaths() && !SystemPath(files, path_text))) {
        return WithoutHostError(kPathNotFoundCode);
    }

    // The directory is walked to once: the lock's, where the lock is held for
    // it, is the one that the lock keeps other runs out of.
    const bool locked = !look_only && lock != nullptr && lock->Held();
    const bool in_lock_directory =
        locked && lock->impl_->directory.Held() && lock->impl_->directory_text == directory_text;
    if (const FileCode code =
            file.HoldDirectory(files, path_text, directory_text,
                               in_lock_directory ? &lock->impl_->directory : nullptr);
        code != 0) {
        return code;
    }
    Status status;
    bool exists = false;
    if (const FileCode code = file.FindFinal(name, DosPaths(), status, exists); code != 0) {
        return file.Abandon(code);
    }
    if (locked) {
        if (const FileCode code = file.RemoveLeftoversOfKilledRuns(status, exists); code != 0) {
            return file.Abandon(code);
        }
    }

    const std::string shown =
        DosPaths() ? host::Join(file.directory.path(), file.final_name) : std::string(path_text);
    file.place.path = shown;
    if (exists) {
        file.place.replaces = true;
        file.place.old_mode = status.mode;
        file.place.old_owner = status.owner;
        if (const FileCode code = file.CheckReplaceable(status, shown); code != 0) {
            return file.Abandon(code);
        }
    }
    file.kept = host::KeptOf(exists ? &status : nullptr, readers == NewFileReaders::kEveryone);
    file.shown_path = shown;
    return look_only ? file.AskMayCreate(path_text) : file.MakeNewFile(path_text);
}

std::string OwnerWords(const BulletinPlace& place) {
    Status status;
    status.mode = place.old_mode;
    status.owner = place.old_owner;
    return host::OwnerWords(status);
}

FileCode BulletinFile::Write(const void* data, std::size_t count) {
    if (impl_ != nullptr && impl_->stage == Impl::Stage::kLookedAt) {
        return 0;
    }
    if (!IsOpen()) {
        return WithoutHostError(kNotOpenCode);
    }
    const char* in = static_cast<const char*>(data);
    if (impl_->copy && count > 0) {
        impl_->copy(std::string_view(in, count));
    }
    if (count >= kWriteBlockBytes / 8 && impl_->error == 0) {
        // A large write goes straight to the file, after what the block holds.
        impl_->WriteAfterPending(in, count);
        return CodeForErrno(impl_->error);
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
    return CodeForErrno(impl_->error);
}

FileCode BulletinFile::Complete() {
    if (impl_ != nullptr && impl_->stage == Impl::Stage::kLookedAt) {
        return 0;
    }
    if (impl_ != nullptr && impl_->stage == Impl::Stage::kCompleted) {
        return 0;
    }
    if (!IsOpen()) {
        return WithoutHostError(kNotOpenCode);
    }
    const int failure = impl_->Complete();
    return failure == 0 ? 0 : CodeForErrno(failure);
}

FileCode BulletinFile::Finish() {
    if (const FileCode code = Complete(); code != 0) {
        return code;
    }
    if (impl_->stage == Impl::Stage::kLookedAt) {
        return 0;
    }
    // On the disk before it takes the bulletin's place: a file system may
    // write a renamed file's name before its data, and a power cut would then
    // leave an empty bulletin.
    Impl& file = *impl_;
    const int failure = file.CloseSynced(Sync(*file.calls, file.handle));
    return failure == 0 ? 0 : CodeForErrno(failure);
}

FileCode BulletinFile::Close() {
    if (const FileCode code = Finish(); code != 0) {
        return code;
    }
    BulletinFile* self = this;
    return ReplaceBulletins(std::span<BulletinFile* const>(&self, 1));
}

bool SyncedBesideOthers(const BulletinFile& bulletin) {
    using Impl = BulletinFile::Impl;
    const Impl* file = bulletin.impl_.get();
    // Only the host's own calls: the tests' tables of calls count and fail
    // calls in the order they come, on one thread.
    return file != nullptr && file->stage == Impl::Stage::kCompleted &&
           file->calls == &HostCalls() && file->file_bytes >= kSyncBesideOthersBytes;
}

void FinishBulletins(std::span<BulletinFile* const> bulletins, std::span<FinishOutcome> outcomes) {
    const auto finish = [&](std::size_t i) {
        errno = 0;
        outcomes[i].code = bulletins[i]->Finish();
        outcomes[i].host_error = outcomes[i].code == 0 ? 0 : errno;
    };
    // Each large one but the last on a helper; the last, and any that no
    // helper took, on this thread meanwhile.
    std::thread helpers[kMaxBulletins];
    for (std::size_t i = 0; i + 1 < bulletins.size() && i < kMaxBulletins; ++i) {
        if (!SyncedBesideOthers(*bulletins[i])) {
            continue;
        }
        try {
            helpers[i] = StartHelperThread([&finish, i] { finish(i); });
        } catch (const std::system_error&) {
        }
    }
    for (std::size_t i = 0; i < bulletins.size(); ++i) {
        if (i >= kMaxBulletins || !helpers[i].joinable()) {
            finish(i);
        }
    }
    for (std::thread& helper : helpers) {
        if (helper.joinable()) {
            helper.join();
        }
    }
}

FileCode ReplaceBulletins(std::span<BulletinFile* const> bulletins) {
    using Impl = BulletinFile::Impl;
    const auto looked_at = [](const BulletinFile* bulletin) {
        return bulletin->impl_ != nullptr && bulletin->impl_->stage == Impl::Stage::kLookedAt;
    };
    if (!bulletins.empty() && std::all_of(bulletins.begin(), bulletins.end(), looked_at)) {
        return 0;
    }
    for (BulletinFile* bulletin : bulletins) {
        if (bulletin->impl_ == nullptr || bulletin->impl_->stage != Impl::Stage::kFinished) {
            return WithoutHostError(kNotOpenCode);
        }
    }
    if (bulletins.size() > kMaxBulletins) {
        for (BulletinFile* bulletin : bulletins) {
            bulletin->impl_->Discard();
        }
        return CodeForErrno(host::kInvalid);
    }
    // Grouped by their directories, in the order in which each directory
    // first comes, and in their own order within it.
    Impl* files[kMaxBulletins] = {};
    std::size_t grouped = 0;
    for (std::size_t i = 0; i < bulletins.size(); ++i) {
        const Impl* first = bulletins[i]->impl_.get();
        const bool seen = std::any_of(bulletins.begin(), bulletins.begin() + i, [&](auto* before) {
            return Impl::SameDirectory(*before->impl_, *first);
        });
        if (seen) {
            continue;
        }
        for (std::size_t j = i; j < bulletins.size(); ++j) {
            if (Impl::SameDirectory(*bulletins[j]->impl_, *first)) {
                files[grouped++] = bulletins[j]->impl_.get();
            }
        }
    }
    const int error = Impl::Replace(std::span<Impl* const>(files, bulletins.size()));
    return error == 0 ? 0 : CodeForErrno(error);
}

void RemoveUnfinishedBulletins() {
    if (lock_recorded.load() != 0 && host::kLockName != nullptr) {
        host::RemoveFromHandler(recorded_lock_directory, host::kLockName);
        lock_recorded.store(0);
    }
    for (UnfinishedSlot& slot : unfinished) {
        if (slot.used.load() != 0) {
            host::RemoveFromHandler(slot.directory, slot.path);
            slot.used.store(0);
        }
    }
}

}  // namespace quelt::files
