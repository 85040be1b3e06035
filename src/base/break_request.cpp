// The recorded break request.

#include "base/break_request.h"

#include <atomic>

namespace quelt {

namespace {

// Lock-free, so that a signal handler may set it, and so may a handler that
// the host runs on a thread of its own (the Windows console's control handler).
std::atomic<int> break_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

bool BreakRequested() {
    return break_requested.load() != 0;
}

void RequestBreak() {
    break_requested.store(1);
}

void ClearBreakRequest() {
    break_requested.store(0);
}

}  // namespace quelt
