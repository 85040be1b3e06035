#pragma once
// The keyboard break request (Ctrl-C, Ctrl-Break) and the termination signals.
// A request is only recorded when it comes (base/break_request.h); the run acts
// on it at its next file check, console operation or pause.

#include <functional>
#include <thread>

#include "base/break_request.h"

namespace quelt::platform {

// Installs handlers for SIGINT, SIGTERM and SIGHUP that record a break request
// (without SA_RESTART, so that a blocking wait returns early), and ignores SIGPIPE
// and SIGXFSZ (a write past the file size limit then fails as a full disk does).
void InstallBreakHandlers();

// True once a break or termination request has come.
using quelt::BreakRequested;

// Records a break request: the key reader calls it for a Ctrl-C read in raw mode.
using quelt::RequestBreak;

// Forgets a recorded request (for tests).
using quelt::ClearBreakRequest;

// Starts a thread that helps the run with its files. It takes none of the
// signals that come from outside the process, so that a break or termination
// request is always seen by the run's own thread, at its next check. Throws
// std::system_error as std::thread does when no thread can be started.
std::thread StartHelperThread(std::function<void()> work);

}  // namespace quelt::platform
