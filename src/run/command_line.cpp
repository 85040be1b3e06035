// The command line: parameters, the help request and the options.

#include "run/command_line.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace quelt::run {

namespace {

bool IsSeparatorCharacter(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// True when the parameter begins with one of the forms.
bool HasPrefix(const Text& parameter, std::initializer_list<std::string_view> forms) {
    for (const std::string_view form : forms) {
        if (parameter.starts_with(form)) {
            return true;
        }
    }
    return false;
}

constexpr std::size_t kExcludeFormLength = 3;
constexpr std::size_t kExcludedNodeMax = 20;

}  // namespace

std::vector<Text> SplitParameters(const std::vector<std::string>& words) {
    std::vector<Text> parameters;
    for (const std::string& word : words) {
        std::size_t start = 0;
        while (start < word.size()) {
            while (start < word.size() && IsSeparatorCharacter(word[start])) {
                ++start;
            }
            std::size_t end = start;
            while (end < word.size() && !IsSeparatorCharacter(word[end])) {
                ++end;
            }
            if (end > start) {
                parameters.emplace_back(
                    std::string_view(word).substr(start, std::min(end - start, kMaxText)));
            }
            start = end;
        }
    }
    return parameters;
}

bool IsHelpRequest(const std::vector<Text>& parameters) {
    return !parameters.empty() && HasPrefix(parameters.front(), {"/?", "-?"});
}

void ParseOptions(const std::vector<Text>& parameters, RunOptions& options) {
    for (const Text& parameter : parameters) {
        if (HasPrefix(parameter, {"/X:", "/x:", "-X:", "-x:"})) {
            options.ExcludedNode = parameter.substr(kExcludeFormLength, kExcludedNodeMax);
        } else if (HasPrefix(parameter, {"/H", "/h", "-H", "-h"})) {
            options.UseHandles = true;
        } else if (HasPrefix(parameter, {"/Q", "/q", "-Q", "-q"})) {
            options.Quiet = true;
        } else if (HasPrefix(parameter, {"/D", "/d", "-D", "-d"})) {
            options.ShowHidden = false;
        }
    }
}

}  // namespace quelt::run
