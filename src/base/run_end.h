#pragma once
// How an operation ends the run. Operations never return errors: each one
// completes or ends the run itself by throwing RunEnded, which RunProgram
// catches to write the failure line, give the terminal back, discard unfinished
// bulletins and hand the exit code to the host.

#include <cstdint>
#include <string>
#include <utility>

namespace quelt {

enum class EndKind {
    kCompleted,       // the run went through (exit code 0)
    kErrorScreen,     // an error picture is on the console and stays there
    kRuntimeFailure,  // a file operation failed; the failure line goes to standard output
    kInterrupted,     // Ctrl-C, Ctrl-Break or a termination signal
};

// Where a failure was noticed: a segment for the part of the program and an
// offset for the check within it.
struct FailureLocation {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

struct RunEnded {
    int exit_code = 0;
    EndKind kind = EndKind::kCompleted;
    FailureLocation where{};  // for kRuntimeFailure: the check that failed
    std::string subject{};    // for kRuntimeFailure: the path of the file, when known
    int host_error = 0;       // for kRuntimeFailure: the host's error number, 0 when none
    // For kRuntimeFailure: words for the job's log where the host's error does
    // not say what is wrong or what to do (whose file it is, what to run);
    // empty when it does.
    std::string words{};
};

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitMissingEnvironment = 100;
// QUELT_CODEPAGE names no code page that the program knows: the run ends at
// once, with the failure line, before anything is read or written. The code
// of DOS's run-time error for a number of a wrong form.
inline constexpr int kExitUnknownCodePage = 106;
inline constexpr int kExitInterrupted = 255;
// A check (quelt --check) of a run that would complete, but would write
// warnings on standard error: a code that no run ends with.
inline constexpr int kExitCheckWarnings = 110;

[[noreturn]] inline void EndRun(int exit_code, EndKind kind) {
    throw RunEnded{exit_code, kind};
}

// Ends the run after a failed operation: RunProgram writes the failure line
// "Runtime error NNN at SSSS:OOOO." to standard output, and a line naming the
// file and the host's error to standard error, and exits with the code.
[[noreturn]] inline void FailRun(int failure_code, FailureLocation where, std::string subject = {},
                                 int host_error = 0, std::string words = {}) {
    throw RunEnded{failure_code, EndKind::kRuntimeFailure, where, std::move(subject),
                   host_error,   std::move(words)};
}

}  // namespace quelt
