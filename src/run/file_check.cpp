// The run-time failure line and the check after every file operation.

#include "run/file_check.h"

#include <cstdio>
#include <string>

#include "platform/interrupt.h"
#include "run/program.h"
#include "run/run_end.h"

namespace quelt::run {

std::string FailureLine(int failure_code, FailureLocation where) {
    char line[64] = {};
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", failure_code,
                  static_cast<unsigned>(where.segment), static_cast<unsigned>(where.offset));
    return line;
}

void FailRun(const Run& run, int failure_code, FailureLocation where) {
    platform::WriteAll(run.invocation.stdout_fd, FailureLine(failure_code, where));
    EndRun(failure_code, EndKind::kRuntimeFailure);
}

void CheckFile(const Run& run, platform::FileCode outcome, FailureLocation where) {
    // An interruption wins over a failure that it may have caused.
    if (platform::BreakRequested()) {
        EndRun(kExitInterrupted, EndKind::kInterrupted);
    }
    if (outcome != 0) {
        FailRun(run, outcome, where);
    }
}

}  // namespace quelt::run
