// The fatal ends of a process on Windows: an exception that nothing handles
// (an access violation, a stack overflow...) and abort(). The registered
// actions run once, and the process then ends as it would have without them.

#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/fatal_signals.h"

namespace quelt::platform {

namespace {

std::atomic<bool> installed{false};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    RunFatalSignalActions();
    // A filter that was there first (a crash reporter) still gets the exception.
    if (previous_filter != nullptr) {
        return previous_filter(exception);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

extern "C" void OnAbort(int signal_number) {
    RunFatalSignalActions();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void InstallFatalSignalHandlers() {
    if (installed.exchange(true)) {
        return;
    }
    previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
    std::signal(SIGABRT, OnAbort);
}

}  // namespace quelt::platform
