// The run-time failure line and the check after every file operation.

#include "base/file_check.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/break_request.h"

namespace quelt {

std::string FailureLine(int failure_code, FailureLocation where) {
    char line[64] = {};
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", failure_code,
                  static_cast<unsigned>(where.segment), static_cast<unsigned>(where.offset));
    return line;
}

void CheckFile(int outcome, FailureLocation where, std::string_view subject,
               std::string_view words) {
    // Taken first: nothing below may change it.
    const int host_error = errno;
    // An interruption wins over a failure that it may have caused.
    if (BreakRequested()) {
        EndRun(kExitInterrupted, EndKind::kInterrupted);
    }
    if (outcome != 0) {
        FailRun(outcome, where, std::string(subject), host_error, std::string(words));
    }
}

}  // namespace quelt
