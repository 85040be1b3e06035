#pragma once
// The report of a check (quelt --check): what a run here would read, write
// and say, as the run's own stages find it in a mode that writes nothing,
// takes no lock and shows nothing (RunSequence in run/program.cpp). One line
// for each item, on standard output, in the order in which a run meets them:
//
//   template: LASTCALL.ANS
//   QUELT.ANS: written from LASTCALL.ANS, INBOUND.ANS, OUTBOUND.ANS, ENTER.ANS
//   RA: /srv/bbs/ra
//   bulletin directory: /srv/bbs/bulletins
//   bulletin: /srv/bbs/bulletins/QUELT.ANS: replaced; the old one is owned by ...
//   history: /srv/bbs/fd/INBOUND.HIS: 40 records, 3 sessions of today listed
//   warning: <a line that the run writes on standard error, after "quelt: ">
//   failure 5 at 2000:0010: <the run's line for the job's log, after "quelt: ">
//   error 1: <the message of the run's error screen>
//   result: a run would end with code 5
//
// The check ends with the code that the run would end with, or
// kExitCheckWarnings for a run that would complete but write warnings.

#include <optional>
#include <string>
#include <string_view>

#include "base/code_pages.h"
#include "base/run_end.h"
#include "base/text.h"

namespace quelt::run {

class CheckReport {
  public:
    explicit CheckReport(int fd) : fd_(fd) {}

    // One item: "what: detail".
    void Item(std::string_view what, std::string_view detail);
    // A warning, in the words that a run writes after "quelt: ".
    void Warning(std::string_view words);
    // What would end the run, in the words of its line for the job's log (a
    // failed file operation) or of its error screen. The first one gives the
    // exit code; a check that goes on may be told more.
    void Ended(const RunEnded& ended, std::string_view words);
    // The last line: how a run would end.
    void Result();
    int ExitCode() const;

  private:
    void Line(std::string line);

    int fd_;
    std::optional<int> end_code_;
    int warnings_ = 0;
};

// A text of the run (a path, a name of CONFIG.RA) fit to be printed on a
// terminal: a control byte is shown as "?"; a text of the board's (a name of
// CONFIG.RA) has the letters and signs of the board's code page above 0x7F,
// which become their UTF-8 characters, where a path of the host's keeps its
// bytes (`code_page` nothing).
std::string Printable(std::string_view text, std::optional<BoardCodePage> code_page);

}  // namespace quelt::run
