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

Text LeftPart(const Text& text, std::int8_t count) {
    if (text.empty() || count <= 0) {
        return Text();
    }
    return MakeText(std::string_view(text).substr(0, static_cast<std::size_t>(count)));
}

Text RightPart(const Text& text, std::int8_t count) {
    if (text.empty() || count <= 0) {
        return Text();
    }
    const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(count));
    return MakeText(std::string_view(text).substr(text.size() - kept));
}

Text FitWidth(const Text& text, std::uint8_t width) {
    Text fitted = MakeText(text);
    fitted.resize(width, ' ');
    return fitted;
}

Text RightJustify(const Text& text) {
    const Text source = MakeText(text);
    const std::size_t last = source.find_last_not_of(' ');
    if (last == Text::npos) {
        return source;
    }
    const std::size_t kept = last + 1;
    return Text(source.size() - kept, ' ') + source.substr(0, kept);
}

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

Text NumberText(std::int32_t value) {
    char digits[11];  // a minus sign and ten digits
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    return Text(digits, result.ptr);
}

}  // namespace quelt
