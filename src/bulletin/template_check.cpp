// The check of a template's lines against a caller's 80-column screen.

#include "bulletin/template_check.h"

#include <string>

namespace quelt::bulletin {

void TemplateCheck::Note(bool fills_80) {
    if (noted_line_ == line_) {
        return;
    }
    noted_line_ = line_;
    if (fit_.lines_wrapped++ == 0) {
        fit_.first_line = line_;
        fit_.first_fills_80 = fills_80;
    }
}

void TemplateCheck::AtLineEnd() {
    const int wraps = screen_.state().wraps();
    if (wraps > wraps_seen_) {
        wraps_in_line_ += wraps - wraps_seen_;
        wraps_seen_ = wraps;
        // One wrap, and nothing drawn after it: the line ended in column 80.
        Note(wraps_in_line_ == 1 && screen_.state().just_wrapped());
    }
}

void TemplateCheck::Feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            screen_.Feed(bytes.substr(at));
            return;
        }
        screen_.Feed(bytes.substr(at, end - at));
        AtLineEnd();
        screen_.Feed(bytes.substr(end, 1));
        if (bytes[end] == '\n') {
            ++line_;
            wraps_in_line_ = 0;
        }
        at = end + 1;
    }
}

TemplateFit TemplateCheck::Finish() {
    // A last line without a line end that ends in column 80 shows nothing
    // amiss: the next line of the bulletin begins on the row below it.
    const int wraps = screen_.state().wraps();
    if (wraps > wraps_seen_) {
        wraps_in_line_ += wraps - wraps_seen_;
        wraps_seen_ = wraps;
        if (wraps_in_line_ > 1 || !screen_.state().just_wrapped()) {
            Note(false);
        }
    }
    return fit_;
}

Text TemplateWarning(const TemplateFit& fit) {
    if (fit.lines_wrapped == 0) {
        return Text();
    }
    std::string words = "line " + std::to_string(fit.first_line);
    if (fit.first_fills_80) {
        words +=
            " fills all 80 columns: callers' terminals move to the next row as soon as they "
            "write column 80, so they show an empty row after it";
    } else {
        words += " runs past column 80: callers' terminals wrap it onto the next row";
    }
    if (fit.lines_wrapped > 1) {
        const int more = fit.lines_wrapped - 1;
        words += " (" + std::to_string(more) +
                 (more == 1 ? " more of its lines wraps" : " more of its lines wrap") + " too)";
    }
    words += "; keep the template's lines to 79 columns";
    return words;
}

}  // namespace quelt::bulletin
