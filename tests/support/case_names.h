#pragma once
// Names for the cases of parameterised tests that are texts (command lines,
// path texts): the text spelled with letters, digits and underscores only, the
// same on every build, so that a test keeps its name from one run to the next.

#include <string>
#include <string_view>

namespace quelt::testing {

inline std::string CaseNameOf(std::string_view text) {
    if (text.empty()) {
        return "Empty";
    }
    std::string name;
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            name += c;
            continue;
        }
        switch (c) {
            case '/':
                name += "Slash";
                break;
            case '\\':
                name += "Backslash";
                break;
            case ':':
                name += "Colon";
                break;
            case '.':
                name += "Dot";
                break;
            case '-':
                name += "Dash";
                break;
            case '?':
                name += "Question";
                break;
            case ' ':
                name += "_";
                break;
            case '\t':
                name += "Tab";
                break;
            default: {
                constexpr char kDigits[] = "0123456789ABCDEF";
                const auto byte = static_cast<unsigned char>(c);
                name += "X";
                name += kDigits[byte >> 4];
                name += kDigits[byte & 15];
                break;
            }
        }
    }
    return name;
}

}  // namespace quelt::testing
