#pragma once
// The one rule by which every file operation fails: the outcome of each open,
// create, read, write, close and end-of-file test is checked at once, and a
// failure ends the run with the failure code as exit code and the line
// "Runtime error NNN at SSSS:OOOO." and CR LF on standard output.
//
// A check is named by its location (see FailureLocation). Each module keeps its
// own table of locations next to the code that uses them.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_end.h"

namespace quelt {

// Segments of the failure locations, one per part of the program.
inline constexpr std::uint16_t kSegmentRun = 0x1000;
inline constexpr std::uint16_t kSegmentBulletin = 0x2000;
inline constexpr std::uint16_t kSegmentCallers = 0x2300;
inline constexpr std::uint16_t kSegmentSessions = 0x2400;

// The failure line: "Runtime error NNN at SSSS:OOOO." and CR LF.
std::string FailureLine(int failure_code, FailureLocation where);

// Checks the outcome of one file operation (0 is success, anything else a
// failure code): a failure ends the run as above, and a pending Ctrl-C or
// termination request ends it with exit code 255. `subject` is the path of the
// file that the operation was on; the host's error number is taken from errno,
// where the file layer leaves it on every failure. `words`, when not empty,
// say for the job's log what the host's error leaves unsaid.
void CheckFile(int outcome, FailureLocation where, std::string_view subject = {},
               std::string_view words = {});

}  // namespace quelt
