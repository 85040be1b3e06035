// Break and termination requests on a POSIX host: the signal handler only
// records the request; the run acts on it at its next check.

#include <signal.h>

#include <csignal>
#include <initializer_list>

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

}  // namespace quelt::platform
