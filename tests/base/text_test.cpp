// The text helpers on the edge cases that the bulletin lines and start-up rely on.

#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quelt {
namespace {

struct TextCase {
    const char* name;
    std::function<Text()> call;
    Text expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextHelpers : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextHelpers, GiveTheExpectedText) {
    const TextCase& c = GetParam();
    const Text got = c.call();
    EXPECT_EQ(got, c.expected) << c.name << ": got \"" << got << "\" (" << got.size()
                               << " characters)";
}

const Text kAbc = "abc";
const Text k255(255, 'x');

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TextHelpers,
    ::testing::Values(
        TextCase{"CentreTextOddRest", [] { return CentreText("  abc  "); },
                 Text(38, ' ') + "abc" + Text(38, ' ')},
        TextCase{"CentreTextEvenRest", [] { return CentreText("ab"); },
                 Text(39, ' ') + "ab" + Text(39, ' ')},
        TextCase{"CentreText80Unchanged", [] { return CentreText(Text(80, 'x')); }, Text(80, 'x')},
        TextCase{"CentreText81Unchanged", [] { return CentreText(Text(81, 'x')); }, Text(81, 'x')},
        TextCase{"CentreTextOver80Trimmed", [] { return CentreText(" " + Text(90, 'x') + " "); },
                 Text(90, 'x')},
        TextCase{"CentreTextEmpty", [] { return CentreText(""); }, Text(80, ' ')},
        TextCase{"CentreTextBlanksOnly", [] { return CentreText("     "); }, Text(80, ' ')},
        TextCase{"CentreTextOnlyBlankTrimmed", [] { return CentreText("\ta\t"); },
                 Text(38, ' ') + "\ta\t" + Text(38, ' ')},
        TextCase{"UpperCaseFileName", [] { return UpperCase("enter.ans"); }, "ENTER.ANS"},
        TextCase{"UpperCaseLeavesHighBytes", [] { return UpperCase("\x81\xa4z{`@Z"); },
                 "\x81\xa4Z{`@Z"},
        TextCase{"UpperCaseEmpty", [] { return UpperCase(""); }, ""},
        TextCase{"MakeTextCutsTo255", [] { return MakeText(Text(300, 'y')); }, Text(255, 'y')},
        TextCase{"MakeTextKeepsZeroBytes", [] { return MakeText(std::string("a\0b", 3)); },
                 std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Helpers never give more than 255 characters, whatever they are handed.
TEST(TextHelpers, ResultsStayWithin255Characters) {
    const Text too_long(300, 'a');
    EXPECT_LE(CentreText(too_long).size(), kMaxText);
    EXPECT_LE(UpperCase(too_long).size(), kMaxText);
}
}  // namespace
}  // namespace quelt
