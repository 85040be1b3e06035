#pragma once
// The break request: Ctrl-C, Ctrl-Break or a termination signal. A request is
// only recorded when it comes (by the host's signal handlers or its key
// reader); the run acts on it at its next file check, console operation or
// pause.

namespace quelt {

// True once a break or termination request has come.
bool BreakRequested();

// Records a break request. Safe to call from a signal handler.
void RequestBreak();

// Forgets a recorded request (for tests).
void ClearBreakRequest();

}  // namespace quelt
