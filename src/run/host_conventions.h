#pragma once
// The host's conventions for a command-line program: "--help" as the first
// parameter prints the usage and "--version" the version, to standard output,
// and the run does nothing else: no file is read or written and nothing is
// drawn. The program's own options stay as they are; on DOS such a word was an
// ignored parameter and the run replaced the bulletins, which a user typing it
// on this host does not expect.

#include <string>
#include <string_view>
#include <vector>

namespace quelt::run {

enum class HostRequest {
    kNone,     // an ordinary run
    kUsage,    // --help
    kVersion,  // --version
    kCheck,    // --check: what a run would do, with nothing written (CheckProgram)
};

// What the first argument, compared exactly, asks for.
HostRequest HostRequestOf(const std::vector<std::string>& arguments);

// The usage: the command line, the options and the environment.
std::string_view UsageText();
// The program's name and version, on one line.
std::string_view VersionText();

// Writes the answer to `request` (kUsage or kVersion) to `stdout_fd`; returns
// the exit code.
int AnswerHostRequest(HostRequest request, int stdout_fd);

}  // namespace quelt::run
