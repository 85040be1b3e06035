#pragma once
// The run from start to exit.

#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "bulletin/state.h"
#include "console/stages.h"
#include "files/files.h"

namespace quelt::run {

// What the host hands the program.
struct Invocation {
    std::vector<std::string> arguments;  // the command-line words after the program name
    files::HostFileSystem files;         // the environment, and the file calls made
    std::optional<Date> today;           // the host's local date when not given
    int stdout_fd = 1;                   // where the run-time failure line goes
    int stderr_fd = 2;                   // where the failure's file and host error go
};

// Ends a run that could not even be set up for want of memory: the failure
// line of the memory code goes to `stdout_fd`, and the code is returned.
int EndWithoutMemory(int stdout_fd);

// What the progress show tells of the bulletins that these templates make.
console::ProgressShow ProgressShowFor(const bulletin::TemplateSet& templates);

// Runs the program once and returns its exit code. Never throws.
int RunProgram(const Invocation& invocation, console::Clock& clock, console::Keyboard& keyboard,
               console::Monitor& monitor);

// Checks what a run with these arguments would do (quelt --check): the run's
// own stages, in a mode that writes nothing, takes no lock and shows nothing.
// Writes one line for each thing that a run would read, write or say to
// `invocation.stdout_fd` (see run/check.h) and returns the code that the run
// would end with: kExitCheckWarnings for a run that would complete but write
// warnings. Never throws.
int CheckProgram(const Invocation& invocation);

}  // namespace quelt::run
