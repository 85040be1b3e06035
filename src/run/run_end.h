#pragma once
// How an operation ends the run. Operations never return errors: each one
// completes or ends the run itself by throwing RunEnded, which RunProgram
// catches to give the terminal back, discard unfinished bulletins and hand the
// exit code to the host.

namespace quelt::run {

enum class EndKind {
    kCompleted,       // the run went through (exit code 0)
    kErrorScreen,     // an error picture is on the console and stays there
    kRuntimeFailure,  // a file operation failed; the failure line is on standard output
    kInterrupted,     // Ctrl-C, Ctrl-Break or a termination signal
};

struct RunEnded {
    int exit_code = 0;
    EndKind kind = EndKind::kCompleted;
};

inline constexpr int kExitInterrupted = 255;

[[noreturn]] inline void EndRun(int exit_code, EndKind kind) {
    throw RunEnded{exit_code, kind};
}

}  // namespace quelt::run
