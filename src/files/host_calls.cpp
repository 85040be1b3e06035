// The host's table of calls, made of the functions that its file defines.

#include "files/host_calls.h"

namespace quelt::files {

const FileCalls& HostCalls() {
    static const FileCalls calls = [] {
        FileCalls made;
        made.status = host::LookAt;
        made.list = host::List;
        made.open_read = host::OpenForReading;
        made.status_of = host::LookAtOpen;
        made.read = host::Read;
        made.close = host::Close;
        made.open_start = host::OpenStart;
        made.open_entry = host::OpenEntry;
        made.status_at = host::LookAtEntry;
        made.list_at = host::ListHeld;
        made.read_link = host::ReadLink;
        made.trust_link = host::TrustLink;
        made.may_replace = host::MayReplace;
        made.create_new = host::CreateNew;
        made.write = host::Write;
        made.write_two = host::kWriteTwo;
        made.keep = host::Keep;
        made.start_write_out = host::kStartWriteOut;
        made.sync = host::Sync;
        made.open_directory = host::kOpenDirectory;
        made.open_lock = host::OpenLock;
        made.take_lock = host::TakeLock;
        made.give_lock_up = host::GiveLockUp;
        made.remove = host::Remove;
        made.move = host::Move;
        made.exchange = host::kExchange;
        made.link = host::kLink;
        made.may_create = host::kMayCreate;
        return made;
    }();
    return calls;
}

}  // namespace quelt::files
