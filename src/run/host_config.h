#pragma once
// The host directories named by the environment (RA for the BBS, FD for the
// mail program) and the BBS configuration CONFIG.RA.

#include "base/text.h"

namespace quelt::run {

struct Run;

// The value of the environment variable, ending in a separator. An unset or
// empty variable ends the run through the missing-environment screen (exit 100).
Text HostDirectory(Run& run, const Text& variable_name);

// The text with "\" appended unless it already ends in "\" or "/".
Text WithBackslash(const Text& directory);

// True when the path names a regular file; any error means absent.
bool FileExists(const Run& run, const Text& path);

// Reads the first 6,331 bytes of CONFIG.RA from the RA directory.
void ReadHostConfig(Run& run);

}  // namespace quelt::run
