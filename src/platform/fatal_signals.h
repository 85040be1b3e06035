#pragma once
// The signals that end the process without a word (QUIT, SEGV, BUS, FPE, ILL,
// ABRT, USR1, USR2, ALRM, XCPU, VTALRM, PROF, SYS, TRAP, and PIPE unless it is
// ignored): one handler runs the registered actions, which put back what the
// program has changed outside itself, and then lets the signal end the process
// as it would have without the handler, with the same status.

#include "base/fatal_actions.h"

namespace quelt::platform {

// The actions that the handler runs (base/fatal_actions.h).
using quelt::AddFatalSignalAction;
using quelt::FatalSignalAction;
using quelt::kMaxFatalSignalActions;

// Installs the handler, on an alternate stack so that it also runs after a
// stack overflow, for every one of those signals that is not ignored. A signal
// that already has a handler (a crash reporter of the runtime, say) keeps it:
// that handler is called again once the actions have run. Calling it again
// changes nothing.
void InstallFatalSignalHandlers();

}  // namespace quelt::platform
