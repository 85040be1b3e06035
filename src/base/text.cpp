// The text helpers.

#include "base/text.h"

#include <algorithm>
#include <charconv>

namespace quelt {

Text MakeText(std::string_view characters) {
    return Text(characters.substr(0, std::min(characters.size(), kMaxText)));
}

namespace {

constexpr std::size_t kLineColumns = 80;

}  // namespace

Text CentreText(const Text& text) {
    const std::string_view source =
        std::string_view(text).substr(0, std::min(text.size(), kMaxText));
    const std::size_t first = source.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return Text(kLineColumns / 2 * 2, ' ');
    }
    const std::size_t last = source.find_last_not_of(' ');
    const std::string_view trimmed = source.substr(first, last - first + 1);
    const std::size_t side =
        trimmed.size() <= kLineColumns ? (kLineColumns - trimmed.size()) / 2 : 0;
    Text centred(side, ' ');
    centred.append(trimmed);
    centred.append(side, ' ');
    return centred;
}

Text UpperCase(const Text& text) {
    Text raised = MakeText(text);
    for (char& c : raised) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - ('a' - 'A'));
        }
    }
    return raised;
}

}  // namespace quelt
