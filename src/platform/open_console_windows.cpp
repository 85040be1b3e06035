// Opens the console host of a real run on Windows. A run without a console (a
// scheduled task, a service) or with its output redirected runs as it does
// without a terminal; so, for now, does a run in a console window: the console
// is left exactly as it was.

#include <memory>

#include "platform/host_console.h"

namespace quelt::platform {

std::unique_ptr<HostConsole> OpenHostConsole() {
    return MakeHeadlessConsole();
}

}  // namespace quelt::platform
