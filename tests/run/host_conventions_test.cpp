// The host's conventions: which first words ask for the usage or the version,
// and what a user reads in answer.

#include "run/host_conventions.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quelt::run {
namespace {

TEST(HostRequestOf, OnlyTheExactFirstWordCounts) {
    const struct {
        std::vector<std::string> arguments;
        HostRequest request;
    } cases[] = {
        {{"--help"}, HostRequest::kUsage},
        {{"--version"}, HostRequest::kVersion},
        {{"--help", "/Q"}, HostRequest::kUsage},
        {{"--version", "--help"}, HostRequest::kVersion},
        {{"--check"}, HostRequest::kCheck},
        {{"--check", "/H", "/X:2:280/1"}, HostRequest::kCheck},
        {{"/Q", "--check"}, HostRequest::kNone},
        {{}, HostRequest::kNone},
        {{""}, HostRequest::kNone},
        {{"/Q", "--help"}, HostRequest::kNone},  // only the first word
        {{"--HELP"}, HostRequest::kNone},        // the host's words are case-sensitive
        {{"--helpme"}, HostRequest::kNone},
        {{"-h"}, HostRequest::kNone},  // the program's own /H
        {{"--"}, HostRequest::kNone},
        {{" --help"}, HostRequest::kNone},
        {{"/?"}, HostRequest::kNone},  // the program's help screen
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments) {
            shown += "[" + word + "]";
        }
        EXPECT_EQ(HostRequestOf(c.arguments), c.request) << "arguments " << shown;
    }
}

TEST(HostAnswers, FitAnEightyColumnTerminalAndEndInALineEnd) {
    for (const std::string_view text : {UsageText(), VersionText()}) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines{std::string(text)};
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 79U) << line;
            EXPECT_EQ(line.find('\r'), std::string::npos) << "host line ends: " << line;
        }
    }
    EXPECT_TRUE(UsageText().starts_with("Usage: quelt [/?] [/D] [/H] [/Q] [/X:<node>]\n"));
    EXPECT_TRUE(VersionText().starts_with("QuElT ")) << VersionText();
}

}  // namespace
}  // namespace quelt::run
