// The byte parser alone: what it hands on for each kind of input, in order,
// and across pieces of input.

#include "screen/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quelt::screen {
namespace {

using namespace std::string_literals;

// What the parser handed on, one entry a piece: "text:<run>", "control:<n>",
// "escape:<command>:<p0>,<p1>,...".
class Recorder final : public ParserHandler {
  public:
    void Characters(std::string_view run) override { pieces.push_back("text:" + std::string(run)); }
    void Control(std::uint8_t byte) override {
        pieces.push_back("control:" + std::to_string(byte));
    }
    void Escape(const Sequence& sequence) override {
        std::string piece = "escape:";
        piece += static_cast<char>(sequence.command);
        piece += ':';
        for (std::size_t i = 0; i < sequence.count; ++i) {
            piece += (i > 0 ? "," : "") + std::to_string(sequence.parameters[i]);
        }
        pieces.push_back(piece);
    }

    std::vector<std::string> pieces;
};

struct ParseCase {
    const char* name;
    std::vector<std::string> input;  // fed piece by piece
    std::vector<std::string> pieces;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParserPieces : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserPieces, AreHandedOnInOrder) {
    const ParseCase& c = GetParam();
    Parser parser;
    Recorder recorder;
    for (const std::string& piece : c.input) {
        parser.Feed(piece, recorder);
    }
    EXPECT_EQ(recorder.pieces, c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Input, ParserPieces,
    ::testing::Values(
        ParseCase{"TextAndControls",
                  {"ab\r\ncd\x01\x7f\xdb"s},
                  {"text:ab", "control:13", "control:10", "text:cd", "control:1", "text:\x7f\xdb"}},
        ParseCase{"Parameters", {"\x1b[0;1;30m"}, {"escape:m:0,1,30"}},
        // A parameter left out is 0; there is always one.
        ParseCase{"ParametersLeftOut", {"\x1b[m\x1b[;5H"}, {"escape:m:0", "escape:H:0,5"}},
        // The driver keeps each parameter in one byte.
        ParseCase{"ParameterInOneByte", {"\x1b[300C"}, {"escape:C:44"}},
        ParseCase{"MarksPassedOver", {"\x1b[=7l\x1b[?7h"}, {"escape:l:7", "escape:h:7"}},
        // A key's new text gives each of its bytes as a parameter.
        ParseCase{"QuotedString", {"\x1b[0;68;\"dir\";13p"}, {"escape:p:0,68,100,105,114,13"}},
        ParseCase{"QuotedStringHoldsAnything", {"\x1b['a;\x1b['p"}, {"escape:p:97,59,27,91"}},
        // Any other byte ends the sequence as its command: a control byte, an
        // unknown letter, ESC itself.
        ParseCase{"ControlEndsASequence", {"\x1b[12\rx"}, {"escape:\r:12", "text:x"}},
        ParseCase{"UnknownCommand", {"\x1b[1;2r"}, {"escape:r:1,2"}},
        ParseCase{"EscapeInsideASequence", {"\x1b[5\x1b[m"}, {"escape:\x1b:5", "text:[m"}},
        // ESC without "[" is dropped, and the byte after it read as usual.
        ParseCase{"LoneEscape",
                  {"a\x1b"
                   "b\x1b\x1b[1m\x1b\r"},
                  {"text:a", "text:b", "escape:m:1", "control:13"}},
        ParseCase{
            "SequenceAcrossPieces", {"\x1b", "[", "1;3", "3m", "x"}, {"escape:m:1,33", "text:x"}},
        ParseCase{"UnfinishedAtTheEnd", {"ab\x1b[1;"}, {"text:ab"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(Parser, KeepsTheLastParameterWhenThereAreTooMany) {
    std::string sequence = "\x1b[";
    for (int i = 0; i < 100; ++i) {
        sequence += std::to_string(i % 10) + ";";
    }
    sequence += "7m";
    Parser parser;
    Recorder recorder;
    parser.Feed(sequence, recorder);
    ASSERT_EQ(recorder.pieces.size(), 1u);
    EXPECT_TRUE(recorder.pieces[0].ends_with(",7")) << recorder.pieces[0];
    EXPECT_FALSE(parser.InSequence());
}

}  // namespace
}  // namespace quelt::screen
