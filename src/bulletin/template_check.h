#pragma once
// What callers' terminals make of a template's lines. Their terminals follow
// the DOS ANSI driver, which moves to the next row as soon as a character is
// drawn in column 80: a template line of 80 columns followed by its line end
// shows an empty row after it, and a wider one wraps. The template is still
// copied byte for byte; the sysop is told, once a run for each template.

#include <string_view>

#include "base/text.h"
#include "screen/screen.h"

namespace quelt::bulletin {

// The template's lines that a caller's screen wraps.
struct TemplateFit {
    int lines_wrapped = 0;
    // The first of them, counted from 1; 0 when none is.
    int first_line = 0;
    // It ends in column 80, right before its line end: an empty row follows
    // it. Otherwise it runs past column 80 onto the next row.
    bool first_fills_80 = false;
};

// Plays a template's bytes, as they are copied, onto a screen of its own
// from the top left, and notes each line that reaches column 80.
class TemplateCheck {
  public:
    void Feed(std::string_view bytes);
    // After the template's last byte.
    TemplateFit Finish();

  private:
    // At a CR or LF: whether the line has wrapped since the last one.
    void AtLineEnd();
    void Note(bool fills_80);

    screen::Screen screen_{screen::Page::Scrolled::kDropped};
    TemplateFit fit_;
    int line_ = 1;
    int noted_line_ = 0;
    int wraps_seen_ = 0;
    int wraps_in_line_ = 0;
};

// The words for the sysop about a template whose lines wrap: which line, what
// callers see and what to do; empty when none does.
Text TemplateWarning(const TemplateFit& fit);

}  // namespace quelt::bulletin
