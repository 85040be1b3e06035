// The fatal ends of a process on Windows: an exception that nothing handles
// (an access violation, a stack overflow...) and abort(). The registered
// actions run once, and the process then ends as it would have without them.

#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/fatal_signals.h"

namespace quelt::platform {

namespace {

std::array<std::atomic<FatalSignalAction>, kMaxFatalSignalActions> actions{};
std::atomic<int> actions_added{0};
std::atomic<bool> actions_ran{false};
std::atomic<bool> installed{false};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

void RunActions() {
    if (actions_ran.exchange(true)) {
        return;
    }
    const int count = actions_added.load();
    for (int slot = 0; slot < count && slot < kMaxFatalSignalActions; ++slot) {
        const FatalSignalAction action = actions[static_cast<std::size_t>(slot)].load();
        if (action != nullptr) {
            action();
        }
    }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    RunActions();
    // A filter that was there first (a crash reporter) still gets the exception.
    if (previous_filter != nullptr) {
        return previous_filter(exception);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

extern "C" void OnAbort(int signal_number) {
    RunActions();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void AddFatalSignalAction(FatalSignalAction action) {
    const int slot = actions_added.fetch_add(1);
    if (slot >= kMaxFatalSignalActions) {
        std::abort();
    }
    actions[static_cast<std::size_t>(slot)].store(action);
}

void InstallFatalSignalHandlers() {
    if (installed.exchange(true)) {
        return;
    }
    previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
    std::signal(SIGABRT, OnAbort);
}

}  // namespace quelt::platform
