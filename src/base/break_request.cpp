// The recorded break request.

#include "base/break_request.h"

#include <csignal>

namespace quelt {

namespace {

volatile std::sig_atomic_t break_requested = 0;

}  // namespace

bool BreakRequested() {
    return break_requested != 0;
}

void RequestBreak() {
    break_requested = 1;
}

void ClearBreakRequest() {
    break_requested = 0;
}

}  // namespace quelt
