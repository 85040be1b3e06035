#pragma once
// The console host of a real run: the controlling terminal when there is one,
// otherwise a host that never waits and writes error messages to standard error.

#include <memory>

#include "terminal/console_host.h"

namespace quelt::platform {

using HostConsole = terminal::HostConsole;

// Opens the controlling terminal without sending it anything; falls back to the
// host without a terminal.
std::unique_ptr<HostConsole> OpenHostConsole();

// The host without a terminal: pauses and retrace waits return at once, a key is
// always waiting, the start screen is blank in attribute 0x07, and an error
// screen's message goes to standard error as one line.
std::unique_ptr<HostConsole> MakeHeadlessConsole();

}  // namespace quelt::platform
