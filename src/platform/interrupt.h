#pragma once
// The keyboard break request (Ctrl-C, Ctrl-Break) and the termination signals.
// A request is only recorded when it comes (base/break_request.h); the run acts
// on it at its next file check, console operation or pause.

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

}  // namespace quelt::platform
