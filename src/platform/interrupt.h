#pragma once
// The keyboard break request (Ctrl-C, Ctrl-Break) and the termination signals.
// A request is only recorded when it comes; the run acts on it at its next
// file check, console operation or pause.

namespace quelt::platform {

// Installs handlers for SIGINT, SIGTERM and SIGHUP that record a break request
// (without SA_RESTART, so that a blocking wait returns early), and ignores SIGPIPE.
void InstallBreakHandlers();

// True once a break or termination request has come.
bool BreakRequested();

// Records a break request: the key reader calls it for a Ctrl-C read in raw mode.
void RequestBreak();

// Forgets a recorded request (for tests).
void ClearBreakRequest();

}  // namespace quelt::platform
