// The fatal signals on a POSIX host. The handler runs on its own stack with
// every other signal blocked, runs the registered actions once, puts back what
// the signal did before it was installed, and lets the signal end the process:
// a fault is left to happen again when the handler returns, any other signal is
// raised again.

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/fatal_signals.h"

namespace quelt::platform {

namespace {

constexpr std::array kFatalSignals = {SIGQUIT,   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                      SIGABRT,   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                      SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP, SIGPIPE};

// What each signal did before the handler was installed; written before the
// handler can run, read only by it.
std::array<struct sigaction, kFatalSignals.size()> previous{};
std::atomic<bool> installed{false};

// Large enough for the actions and a runtime's crash reporter.
constexpr std::size_t kAlternateStackBytes = 64 * 1024;
alignas(16) unsigned char alternate_stack[kAlternateStackBytes];

std::size_t IndexOf(int signal_number) {
    for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
        if (kFatalSignals[index] == signal_number) {
            return index;
        }
    }
    return kFatalSignals.size();
}

bool IsHandler(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        return action.sa_sigaction != nullptr;
    }
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// A fault raised by the kernel for the instruction that was running: returning
// runs the instruction again, which faults again with the signal's own action.
bool IsRepeatingFault(int signal_number, const siginfo_t* info) {
    const bool fault_signal = signal_number == SIGSEGV || signal_number == SIGBUS ||
                              signal_number == SIGFPE || signal_number == SIGILL;
    return fault_signal && info != nullptr && info->si_code > 0;
}

extern "C" void OnFatalSignal(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    RunFatalSignalActions();
    const std::size_t index = IndexOf(signal_number);
    if (index < kFatalSignals.size() && IsHandler(previous[index])) {
        // Another handler was there first: it is put back and called, as the
        // signal would have called it.
        const struct sigaction before = previous[index];
        sigaction(signal_number, &before, nullptr);
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(signal_number, info, context);
        } else {
            before.sa_handler(signal_number);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    if (IsRepeatingFault(signal_number, info)) {
        errno = saved_errno;
        return;
    }
    raise(signal_number);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the signal ends the process here
    errno = saved_errno;
}

}  // namespace

void InstallFatalSignalHandlers() {
    if (installed.exchange(true)) {
        return;
    }
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t own{};
        own.ss_sp = alternate_stack;
        own.ss_size = sizeof alternate_stack;
        own.ss_flags = 0;
        sigaltstack(&own, nullptr);
    }
    struct sigaction handler {};
    handler.sa_sigaction = OnFatalSignal;
    sigfillset(&handler.sa_mask);
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
        const int signal_number = kFatalSignals[index];
        if (sigaction(signal_number, nullptr, &previous[index]) != 0) {
            continue;
        }
        // An ignored signal ends nothing: it stays ignored (SIGPIPE, which the
        // program ignores so that a write reports the broken pipe, or a signal
        // that the parent chose to have ignored).
        if ((previous[index].sa_flags & SA_SIGINFO) == 0 && previous[index].sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal_number, &handler, nullptr);
    }
}

}  // namespace quelt::platform
