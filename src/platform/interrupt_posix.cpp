// Break and termination requests on a POSIX host: the signal handler only
// records the request; the run acts on it at its next check.

#include <signal.h>

#include <csignal>
#include <initializer_list>
#include <utility>

#include "platform/interrupt.h"

namespace quelt::platform {

namespace {

extern "C" void RecordBreak(int) {
    RequestBreak();
}

}  // namespace

void InstallBreakHandlers() {
    struct sigaction action {};
    action.sa_handler = RecordBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns early
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A write over the file size limit then fails with EFBIG, and the run ends
    // with the disk-full code and its failure line instead of being killed with
    // its new bulletins left behind.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

std::thread StartHelperThread(std::function<void()> work) {
    // A new thread starts with its creator's signal mask: everything but the
    // signals of a fault in the thread itself is held off while it is made.
    sigset_t held;
    sigfillset(&held);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&held, signal_number);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    struct RestoreMask {
        const sigset_t& mask;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    return std::thread(std::move(work));
}

}  // namespace quelt::platform
