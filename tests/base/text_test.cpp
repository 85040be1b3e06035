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
        TextCase{"LeftPartCountAboveLength", [] { return LeftPart(kAbc, 5); }, "abc"},
        TextCase{"LeftPartCountZero", [] { return LeftPart(kAbc, 0); }, ""},
        TextCase{"LeftPartNegativeCount", [] { return LeftPart(kAbc, -1); }, ""},
        TextCase{"LeftPartMostNegativeCount", [] { return LeftPart(kAbc, -128); }, ""},
        TextCase{"LeftPartEmptyText", [] { return LeftPart("", 3); }, ""},
        TextCase{"LeftPartCutsToCount", [] { return LeftPart("/X:2:280/1", 3); }, "/X:"},
        TextCase{"RightPartOfYear", [] { return RightPart("1996", 2); }, "96"},
        TextCase{"RightPartOneCharacterText", [] { return RightPart("5", 2); }, "5"},
        TextCase{"RightPartCountZero", [] { return RightPart(kAbc, 0); }, ""},
        TextCase{"RightPartNegativeCount", [] { return RightPart(kAbc, -2); }, ""},
        TextCase{"RightPartEmptyText", [] { return RightPart("", 2); }, ""},
        TextCase{"RightPartLargestCount", [] { return RightPart(kAbc, 127); }, "abc"},
        TextCase{"FitWidthFillsWithBlanks", [] { return FitWidth("ab", 5); }, "ab   "},
        TextCase{"FitWidthCutsAtEnd", [] { return FitWidth("abcdefg", 5); }, "abcde"},
        TextCase{"FitWidthZero", [] { return FitWidth("abc", 0); }, ""},
        TextCase{"FitWidthExact", [] { return FitWidth("abcde", 5); }, "abcde"},
        TextCase{"FitWidthEmptyToWidest", [] { return FitWidth("", 255); }, Text(255, ' ')},
        TextCase{"RightJustifyMovesTrailingBlanks", [] { return RightJustify("1    "); }, "    1"},
        TextCase{"RightJustifyWithoutTrailingBlanks", [] { return RightJustify("12345"); },
                 "12345"},
        TextCase{"RightJustifyKeepsInnerAndLeadingBlanks", [] { return RightJustify(" a b  "); },
                 "   a b"},
        TextCase{"RightJustifyBlanksOnly", [] { return RightJustify("   "); }, "   "},
        TextCase{"RightJustifyEmpty", [] { return RightJustify(""); }, ""},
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
        TextCase{"NumberTextNegative", [] { return NumberText(-5); }, "-5"},
        TextCase{"NumberTextZero", [] { return NumberText(0); }, "0"},
        TextCase{"NumberTextLargest16Bit", [] { return NumberText(65535); }, "65535"},
        TextCase{"NumberTextMostNegative", [] { return NumberText(INT32_MIN); }, "-2147483648"},
        TextCase{"NumberTextLargest", [] { return NumberText(INT32_MAX); }, "2147483647"},
        TextCase{"MakeTextCutsTo255", [] { return MakeText(Text(300, 'y')); }, Text(255, 'y')},
        TextCase{"MakeTextKeepsZeroBytes", [] { return MakeText(std::string("a\0b", 3)); },
                 std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Helpers never give more than 255 characters, whatever they are handed.
TEST(TextHelpers, ResultsStayWithin255Characters) {
    const Text too_long(300, 'a');
    EXPECT_EQ(LeftPart(too_long, 127).size(), 127u);
    EXPECT_EQ(FitWidth(too_long, 255).size(), 255u);
    EXPECT_LE(RightJustify(too_long + "   ").size(), kMaxText);
    EXPECT_LE(CentreText(too_long).size(), kMaxText);
    EXPECT_LE(UpperCase(too_long).size(), kMaxText);
}
}  // namespace
}  // namespace quelt
