// The command line: how host words become parameters, the help request, and
// every accepted spelling of the options.

#include "run/command_line.h"

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run/state.h"
#include "support/case_names.h"

namespace quelt::run {
namespace {

TEST(SplitParameters, SplitsEveryWordAtCharactersUpToBlank) {
    const struct {
        std::vector<std::string> words;
        std::vector<Text> parameters;
    } cases[] = {
        {{}, {}},
        {{""}, {}},
        {{"/Q"}, {"/Q"}},
        {{"/Q", "/H"}, {"/Q", "/H"}},
        {{"/Q /H"}, {"/Q", "/H"}},               // a quoted host word is split again
        {{"/Q\t/H"}, {"/Q", "/H"}},              // tab
        {{"  /Q \x01\x1f /H  "}, {"/Q", "/H"}},  // control characters, runs of them
        {{"\"/X:1:2/3\""}, {"\"/X:1:2/3\""}},    // no quoting
        {{"/Q/H"}, {"/Q/H"}},
        {{"\x7f\xe9"}, {"\x7f\xe9"}},  // above 32: part of the parameter
        {{std::string(300, 'a')}, {std::string(255, 'a')}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& word : c.words) {
            shown += "[" + word + "]";
        }
        EXPECT_EQ(SplitParameters(c.words), c.parameters) << "words " << shown;
    }
}

TEST(IsHelpRequest, LooksAtTheFirstTwoCharactersOfTheFirstParameterOnly) {
    const struct {
        std::vector<Text> parameters;
        bool help;
    } cases[] = {
        {{}, false},          {{"/?"}, true},        {{"-?"}, true}, {{"/?abc"}, true},
        {{"/?", "/Q"}, true}, {{"/Q", "/?"}, false}, {{"?"}, false}, {{"/"}, false},
        {{"\\?"}, false},     {{"/h"}, false},       {{""}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsHelpRequest(c.parameters), c.help)
            << "first parameter [" << (c.parameters.empty() ? "" : c.parameters[0]) << "]";
    }
}

struct OptionCase {
    std::string command_line;  // one host word, split like the original command line
    Text excluded_node{};
    bool quiet = false;
    bool show_hidden = true;
    bool use_handles = false;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << "command line [" << c.command_line << "]";
}

class ParseOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, SetsTheOptionsOnTopOfTheDefaults) {
    const OptionCase& c = GetParam();
    RunOptions options;
    options.ShowHidden = true;  // the run's defaults
    ParseOptions(SplitParameters({c.command_line}), options);
    EXPECT_EQ(options.ExcludedNode, c.excluded_node);
    EXPECT_EQ(options.Quiet, c.quiet);
    EXPECT_EQ(options.ShowHidden, c.show_hidden);
    EXPECT_EQ(options.UseHandles, c.use_handles);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseOptionsTest,
    ::testing::Values(
        OptionCase{""},
        // every spelling of each option
        OptionCase{"/H", "", false, true, true}, OptionCase{"/h", "", false, true, true},
        OptionCase{"-H", "", false, true, true}, OptionCase{"-h", "", false, true, true},
        OptionCase{"/Q", "", true}, OptionCase{"/q", "", true}, OptionCase{"-Q", "", true},
        OptionCase{"-q", "", true}, OptionCase{"/D", "", false, false},
        OptionCase{"/d", "", false, false}, OptionCase{"-D", "", false, false},
        OptionCase{"-d", "", false, false}, OptionCase{"/X:2:280/1", "2:280/1"},
        OptionCase{"/x:2:280/1", "2:280/1"}, OptionCase{"-X:2:280/1", "2:280/1"},
        OptionCase{"-x:2:280/1", "2:280/1"},
        // only the prefix counts
        OptionCase{"/Help", "", false, true, true}, OptionCase{"/quiet", "", true},
        OptionCase{"-debug", "", false, false},
        // no separator between options: one parameter, only its prefix counts
        OptionCase{"/Q/H", "", true}, OptionCase{"/X:/Q", "/Q"},
        // the exclude-node value: empty, cut to 20, case kept, last one wins
        OptionCase{"/X:"}, OptionCase{"/X:1234567890123456789012345", "12345678901234567890"},
        OptionCase{"/X:Node.Of.Mine", "Node.Of.Mine"}, OptionCase{"/X:1:1/1 /X:2:2/2", "2:2/2"},
        OptionCase{"/X:1:1/1 /X:"},
        // ignored: lone switch characters, /X without colon, help not first, others
        OptionCase{"/ - /X -X /? /Z Q H x:1"}, OptionCase{"/X 2:280/1"},
        OptionCase{"H /E /hq", "", false, true, true},
        // repeating changes nothing, and no option undoes another
        OptionCase{"/D /D /H /Q /Q -h", "", true, false, true},
        OptionCase{"\t/q\t-x:1:2/3\t", "1:2/3", true}),
    [](const ::testing::TestParamInfo<OptionCase>& info) {
        return quelt::testing::CaseNameOf(info.param.command_line);
    });

TEST(ParseOptions, LeavesAnOptionAlreadySetAsItWas) {
    RunOptions options;
    options.ExcludedNode = "kept";
    options.ShowHidden = true;
    options.Quiet = true;
    ParseOptions({}, options);
    EXPECT_EQ(options.ExcludedNode, "kept");
    EXPECT_TRUE(options.Quiet);
    EXPECT_TRUE(options.ShowHidden);
    EXPECT_FALSE(options.UseHandles);
}

}  // namespace
}  // namespace quelt::run
