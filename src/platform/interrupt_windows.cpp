// Break and termination requests on Windows: the console's control handler
// runs on a thread of its own and only records the request; the run acts on it
// at its next check.

#include <windows.h>

#include <utility>

#include "files/files.h"
#include "platform/interrupt.h"

namespace quelt::platform {

namespace {

// How long a closing console, a logoff or a shutdown gives the run to notice
// the request and put everything back before the system ends the process (it
// waits about five seconds for a closing console).
constexpr DWORD kClosingGrace_ms = 4000;

BOOL WINAPI OnConsoleControl(DWORD event) {
    RequestBreak();
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;  // the run goes on to its next check
        default:
            // The process ends when this handler returns: the run gets a moment
            // to end on its own (its exit ends this thread too), and whatever it
            // could not finish leaves no new bulletin behind.
            Sleep(kClosingGrace_ms);
            files::RemoveUnfinishedBulletins();
            return TRUE;
    }
}

}  // namespace

void InstallBreakHandlers() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Console control events reach the handler thread that the system starts,
// not this one: a helper thread needs nothing held off.
std::thread StartHelperThread(std::function<void()> work) {
    return std::thread(std::move(work));
}

}  // namespace quelt::platform
