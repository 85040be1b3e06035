#pragma once
// The one rule by which every file operation fails: the outcome of each open,
// create, read, write, close and end-of-file test is checked at once, and a
// failure writes "Runtime error NNN at SSSS:OOOO." and CR LF to standard output
// and ends the run with the failure code as exit code.
//
// A check is named by its location: a segment for the part of the program and
// an offset for the check within it. Each module keeps its own table of
// locations next to the code that uses them.

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace quelt::run {

struct Run;

struct FailureLocation {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

// Segments of the failure locations, one per part of the program.
inline constexpr std::uint16_t kSegmentRun = 0x1000;
inline constexpr std::uint16_t kSegmentBulletin = 0x2000;
inline constexpr std::uint16_t kSegmentCallers = 0x2300;
inline constexpr std::uint16_t kSegmentSessions = 0x2400;

// The failure line: "Runtime error NNN at SSSS:OOOO." and CR LF.
std::string FailureLine(int failure_code, FailureLocation where);

// Writes the failure line to the run's standard output and ends the run.
[[noreturn]] void FailRun(const Run& run, int failure_code, FailureLocation where);

// Checks the outcome of one file operation: a failure ends the run as above, and
// a pending Ctrl-C or termination request ends it with exit code 255.
void CheckFile(const Run& run, platform::FileCode outcome, FailureLocation where);

}  // namespace quelt::run
