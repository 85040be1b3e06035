#pragma once
// How an operation ends the run. Operations never return errors: each one
// completes or ends the run itself by throwing RunEnded, which RunProgram
// catches to write the failure line, give the terminal back, discard unfinished
// bulletins and hand the exit code to the host.

#include <cstdint>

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
};

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitMissingEnvironment = 100;
inline constexpr int kExitInterrupted = 255;

[[noreturn]] inline void EndRun(int exit_code, EndKind kind) {
    throw RunEnded{exit_code, kind};
}

// Ends the run after a failed operation: RunProgram writes the failure line
// "Runtime error NNN at SSSS:OOOO." to standard output and exits with the code.
[[noreturn]] inline void FailRun(int failure_code, FailureLocation where) {
    throw RunEnded{failure_code, EndKind::kRuntimeFailure, where};
}

}  // namespace quelt
