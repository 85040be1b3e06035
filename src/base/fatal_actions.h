#pragma once
// What the program puts back outside itself when the process ends without a
// word (a fatal signal, an exception that nothing handles): actions registered
// beforehand and run once by the host's handler (platform/fatal_signals.h).

namespace quelt {

// An action run from the handler: it may only call async-signal-safe
// functions, and must not allocate, lock or throw.
using FatalSignalAction = void (*)();

// The number of actions that can be registered.
inline constexpr int kMaxFatalSignalActions = 8;

// Registers `action`; actions run in the order they were added, each once, on
// the first fatal signal. Adding more than kMaxFatalSignalActions is a
// programming error and aborts.
void AddFatalSignalAction(FatalSignalAction action);

// Runs the registered actions, the first time only: a second fatal signal
// while they run, or after, runs none. Safe to call from a signal handler.
void RunFatalSignalActions();

}  // namespace quelt
