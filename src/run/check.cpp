// The lines of a check and the code it ends with.

#include "run/check.h"

#include <cstdio>

#include "base/utf8.h"
#include "files/files.h"

namespace quelt::run {

// Works byte by byte, so the result can be longer than the text: a high byte may become several
// UTF-8 bytes. Line breaks and tabs turn into "?" too, which keeps an item on one line.
std::string Printable(std::string_view text, std::optional<BoardCodePage> code_page) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, a byte such as 0x80 would be negative and pass for a control byte
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += '?';
        } else if (byte >= 0x80 && code_page) {
            // The table starts at 0x80: byte 0x80 takes entry 0, byte 0xFF entry 127.
            shown += EncodeUtf8(LettersOf(*code_page)[byte - 0x80]).view();
        } else {
            shown += c;
        }
    }
    return shown;
}

void CheckReport::Line(std::string line) {
    line += '\n';
    files::WriteAll(fd_, line);
}

void CheckReport::Item(std::string_view what, std::string_view detail) {
    Line(std::string(what) + ": " + std::string(detail));
}

void CheckReport::Warning(std::string_view words) {
    ++warnings_;
    Line("warning: " + std::string(words));
}

void CheckReport::Ended(const RunEnded& ended, std::string_view words) {
    // A later end still gets its line but leaves the code alone: 5, then 1, stays 5.
    if (!end_code_) {
        end_code_ = ended.exit_code;
    }
    std::string label;
    if (ended.kind == EndKind::kRuntimeFailure) {
        char code[48] = {};
        // Zero-padded hex: segment 0x2000 and offset 0x10 give "2000:0010".
        std::snprintf(code, sizeof code, "failure %d at %04X:%04X", ended.exit_code,
                      static_cast<unsigned>(ended.where.segment),
                      static_cast<unsigned>(ended.where.offset));
        label = code;
    } else {
        label = "error " + std::to_string(ended.exit_code);
    }
    Line(label + ": " + std::string(words));
}

// Call after the last Warning or Ended, whose tallies it reads. An end outranks warnings.
void CheckReport::Result() {
    if (end_code_) {
        Line("result: a run would end with code " + std::to_string(*end_code_));
    } else if (warnings_ > 0) {
        Line("result: a run would write the bulletins and end with code 0, with " +
             std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings") +
             " on standard error; the check ends with code " + std::to_string(kExitCheckWarnings));
    } else {
        Line("result: a run would write the bulletins and end with code 0");
    }
}

// Tests in the same order as Result, so the code matches the line printed.
int CheckReport::ExitCode() const {
    if (end_code_) {
        return *end_code_;
    }
    return warnings_ > 0 ? kExitCheckWarnings : kExitCompleted;
}

}  // namespace quelt::run
