#pragma once
// The host directories named by the environment (RA for the BBS, FD for the
// mail program), binkd's log when it stands in for FD, and the BBS
// configuration CONFIG.RA.

#include <cstdint>

#include "base/code_pages.h"
#include "base/text.h"
#include "console/console.h"
#include "files/files.h"
#include "run/state.h"

namespace quelt::run {

// The value of the environment variable, ending in a separator. An unset or
// empty variable ends the run through the missing-environment screen (exit 100).
Text HostDirectory(console::Console& console, const files::HostFileSystem& files,
                   const Text& variable_name);

// The path text of binkd's log that QUELT_BINKD_LOG names, used whole; empty
// when the variable is unset or empty, and the histories of FD count.
Text BinkdLogPath(const files::HostFileSystem& files);

// The path text of the bulletin's web page that QUELT_HTML names, used whole;
// empty when the variable is unset or empty, and no page is made.
Text PagePath(const files::HostFileSystem& files);

// How long a run waits for another run's lock on the bulletin directory:
// QUELT_LOCK_WAIT in whole seconds, 0 to a day; the default when it is unset
// or empty. A value that is no such number gives the default too, and `valid`
// is false, so that the sysop can be told.
struct LockWait {
    std::uint32_t seconds = files::kDefaultLockWait_s;
    bool valid = true;
    Text given;  // the value as it was set
};
LockWait LockWaitOf(const files::HostFileSystem& files);

// The board's code page that QUELT_CODEPAGE names by its number; 437 when
// it is unset or empty. Any other value ends the run with the failure code
// kExitUnknownCodePage, before anything is read or written.
BoardCodePage CodePageSetting(const files::HostFileSystem& files);

// The text with "\" appended unless it already ends in "\" or "/".
Text WithBackslash(const Text& directory);

// Reads the first 6,331 bytes of CONFIG.RA from the RA directory. A file too
// short to name the bulletin directory ends the run on an error screen that
// names it.
HostConfig ReadHostConfig(console::Console& console, const files::HostFileSystem& files);

}  // namespace quelt::run
