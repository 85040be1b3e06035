#include "run/host_conventions.h"

#include "files/files.h"

namespace quelt::run {

namespace {

// The options as the help screen, the man page and QUELT.DOC list them.
constexpr std::string_view kUsage =
    "Usage: quelt [/?] [/D] [/H] [/Q] [/X:<node>]\n"
    "       quelt --check [/D] [/H] [/Q] [/X:<node>]\n"
    "       quelt --help | --version\n"
    "\n"
    "Writes the BBS bulletin of today's callers and mail sessions, QUELT.ANS and\n"
    "QUELT.ASC, from the templates in the current directory, into the bulletin\n"
    "directory that CONFIG.RA names, and the bulletin as a web page where\n"
    "QUELT_HTML names one; then, on a terminal, plays a short show.\n"
    "\n"
    "  /?          the help screen (only as the first parameter)\n"
    "  /D          leave out the callers marked hidden\n"
    "  /H          list callers by handle instead of real name\n"
    "  /Q          quiet: no show; error screens still appear\n"
    "  /X:<node>   leave out the mail sessions of exactly this node (2:280/1)\n"
    "  --check     say what a run here would read and write and what is wrong,\n"
    "              one line each; write nothing, take no lock, show nothing\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Options may also begin with -, may be in lower case, and only their first\n"
    "two characters count.\n"
    "\n"
    "Templates are copied byte for byte. Draw their lines 79 columns wide at most:\n"
    "callers' terminals move to the next row as soon as they write column 80, so a\n"
    "line of 80 columns shows an empty row after it and a wider one wraps. Each\n"
    "template with such a line is named on standard error.\n"
    "\n"
    "Environment (RA must be set, and FD unless QUELT_BINKD_LOG is):\n"
    "  RA               the BBS's directory (CONFIG.RA, LASTCALL.BBS)\n"
    "  FD               the mail program's directory (INBOUND.HIS, OUTBOUND.HIS)\n"
    "  QUELT_BINKD_LOG  binkd's log, whose sessions are listed instead of FD's\n"
    "  QUELT_CODEPAGE   the board's code page, 437 unless set (737, 775, 850, 852,\n"
    "                   858, 860, 861, 863, 865, 866, 1125), which binkd's names\n"
    "                   are written in\n"
    "  QUELT_HTML       the web page to write: the bulletin as callers see it\n"
    "  QUELT_DRIVE_C    the host directory that stands for drive C: (any letter)\n"
    "  QUELT_COLOURS    palette, truecolor, 256 or 16: the show's colour method\n"
    "  QUELT_LOCK_WAIT  seconds to wait for another run's lock (default 60)\n"
    "\n"
    "Exit codes: 0 done, 1 an error screen, 100 RA or FD not set, 106 QUELT_CODEPAGE\n"
    "names no code page that quelt knows, 110 (--check only) a run would write\n"
    "warnings, 255 interrupted, any other a failed file operation; --check ends\n"
    "with the code a run would end with. See quelt(1) and QUELT.DOC.\n";

constexpr std::string_view kVersion = "QuElT " QUELT_VERSION "\n";

}  // namespace

HostRequest HostRequestOf(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return HostRequest::kNone;
    }
    if (arguments.front() == "--help") {
        return HostRequest::kUsage;
    }
    if (arguments.front() == "--version") {
        return HostRequest::kVersion;
    }
    if (arguments.front() == "--check") {
        return HostRequest::kCheck;
    }
    return HostRequest::kNone;
}

std::string_view UsageText() {
    return kUsage;
}

std::string_view VersionText() {
    return kVersion;
}

int AnswerHostRequest(HostRequest request, int stdout_fd) {
    files::WriteAll(stdout_fd, request == HostRequest::kVersion ? kVersion : kUsage);
    return 0;
}

}  // namespace quelt::run
