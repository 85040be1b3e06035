// Fuzz target: the command-line splitter, the help test and the option parser.
// The input is the command line's words, separated by NUL bytes.

#include "run/command_line.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "run/state.h"

namespace {

bool IsSeparator(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }

    const std::vector<quelt::Text> parameters = quelt::run::SplitParameters(words);
    // Every character that separates nothing is kept, unless its parameter ran
    // past the longest text.
    std::string kept;
    bool any_cut = false;
    for (const std::string& word : words) {
        std::size_t run = 0;
        for (const char c : word) {
            run = IsSeparator(c) ? 0 : run + 1;
            any_cut = any_cut || run > quelt::kMaxText;
            if (!IsSeparator(c)) {
                kept += c;
            }
        }
    }
    std::string joined;
    for (const quelt::Text& parameter : parameters) {
        Expect(!parameter.empty(), "an empty parameter");
        Expect(parameter.size() <= quelt::kMaxText, "a parameter longer than a text");
        for (const char c : parameter) {
            Expect(!IsSeparator(c), "a separator inside a parameter");
        }
        joined += parameter;
    }
    Expect(any_cut ? joined.size() < kept.size() : joined == kept,
           "the parameters are not the words' characters between separators");

    const bool help = quelt::run::IsHelpRequest(parameters);
    Expect(!help || parameters.front().size() >= 2, "a help request shorter than its form");

    quelt::run::RunOptions options;
    options.ShowHidden = true;
    quelt::run::ParseOptions(parameters, options);
    Expect(options.ExcludedNode.size() <= 20, "an excluded node longer than 20 characters");
    return 0;
}
