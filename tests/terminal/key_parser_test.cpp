#include "terminal/key_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "string_source.h"

namespace quelt::terminal {
namespace {

std::string Describe(const Input& input) {
    char text[64];
    switch (input.kind) {
        case InputKind::kNothing:
            return "nothing";
        case InputKind::kKey:
            std::snprintf(text, sizeof text, "key:%d", input.character);
            return text;
        case InputKind::kBreak:
            return "break";
        case InputKind::kCursorReport:
            std::snprintf(text, sizeof text, "cursor:%d,%d", input.first, input.second);
            return text;
        case InputKind::kModeReport:
            std::snprintf(text, sizeof text, "mode:%d,%d", input.first, input.second);
            return text;
        case InputKind::kDeviceAttributes:
            return "attributes";
        case InputKind::kTerminalIdentity:
            std::snprintf(text, sizeof text, "identity:%d,%d", input.first, input.second);
            return text;
        case InputKind::kDefaultColourReport:
            std::snprintf(text, sizeof text, "default:%d=%02x%02x%02x", input.first,
                          input.colour.red, input.colour.green, input.colour.blue);
            return text;
        case InputKind::kColourReport:
            std::snprintf(text, sizeof text, "colour:%d=%02x%02x%02x", input.first,
                          input.colour.red, input.colour.green, input.colour.blue);
            return text;
        case InputKind::kOther:
            return "other";
    }
    return "?";
}

// Everything the parser reads from the bytes, in order, until they run out.
std::string ParseAll(std::string_view bytes) {
    StringSource source(bytes);
    std::string described;
    for (int guard = 0; guard < 64; ++guard) {
        const Input input = ReadInput(source);
        if (input.kind == InputKind::kNothing) {
            return described;
        }
        described += described.empty() ? "" : " ";
        described += Describe(input);
    }
    return described + " (no end)";
}

std::string Escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

struct Case {
    std::string_view bytes;
    std::string_view expected;
};

TEST(KeyParser, TurnsTerminalBytesIntoWholeKeysAndAnswers) {
    const Case cases[] = {
        // Characters, and the control keys as the PC keyboard gives them.
        {"a", "key:97"},
        {"ab", "key:97 key:98"},
        {"\r", "key:13"},
        {"\t", "key:9"},
        {"\x7f", "key:8"},
        {"\x01", "key:1"},
        {"\x03", "break"},
        {"x\x03y", "key:120 break key:121"},
        // Escape alone, twice, and before a sequence.
        {"\x1b", "key:27"},
        {"\x1b\x1b", "key:27 key:27"},
        {"\x1b\x1b[A", "key:27 key:0"},
        // Keys without a character, each consumed whole.
        {"\x1b[A", "key:0"},
        {"\x1b[A\x1b[B", "key:0 key:0"},
        {"\x1b[1;5C", "key:0"},
        {"\x1b[H", "key:0"},
        {"\x1b[15~", "key:0"},
        {"\x1b[3~x", "key:0 key:120"},
        {"\x1bOP", "key:0"},
        {"\x1bO2Q", "key:0"},
        {"\x1b[Z", "key:0"},
        // The Linux console's F1 to F5 and its keypad 5.
        {"\x1b[[A", "key:0"},
        {"\x1b[[Ex", "key:0 key:120"},
        {"\x1b[G", "key:0"},
        {"\x1bx", "key:0"},
        {"\x1b\xc3\xa9", "key:0"},
        {"\x1b[", "key:0"},
        {"\x1b[2", "key:0"},
        // UTF-8 characters as code page 437; a character it lacks has none.
        {"\xc3\xa9", "key:130"},
        {"\xe2\x96\x91", "key:176"},
        {"\xc3\x87\xc3\xbc", "key:128 key:129"},
        {"\xe2\x82\xac", "key:0"},
        {"\xc3", "key:0"},
        {"\xc3"
         "a",
         "key:0 key:97"},
        {"\xff", "key:0"},
        // Answers to the queries.
        {"\x1b[24;80R", "cursor:24,80"},
        {"\x1b[1;1R", "cursor:1,1"},
        {"\x1b[?2026;2$y", "mode:2026,2"},
        {"\x1b[?2026;0$y", "mode:2026,0"},
        {"\x1b[?62;22c", "attributes"},
        {"\x1b[?6c", "attributes"},
        {"\x1b]4;16;rgb:aaaa/5555/0000\x1b\\", "colour:16=aa5500"},
        {"\x1b]4;31;rgb:ff/00/80\x07", "colour:31=ff0080"},
        {"\x1b]4;17;rgb:f/8/0\x07", "colour:17=ff8800"},
        {"\x1b]4;16;rgb:aaaa/5555/0000\x1b\\\x1b]4;17;rgb:0/0/0\x07x",
         "colour:16=aa5500 colour:17=000000 key:120"},
        // Sequences of no meaning here are consumed and do not read as keys.
        {"\x1b]11;rgb:0000/0000/0000\x07", "default:11=000000"},
        {"\x1b]10;rgb:ffff/8080/0000\x1b\\", "default:10=ff8000"},
        {"\x1b]10;rgb:ff/80\x07", "other"},
        {"\x1b]12;rgb:0000/0000/0000\x07", "other"},
        {"\x1b]4;16;bogus\x07", "other"},
        {"\x1bP>|xterm(1)\x1b\\", "other"},
        {"\x1b[<0;10;5M", "other"},
        {"\x1b[?1;2$y", "mode:1,2"},
        {"\x1b[>0;10;1c", "identity:0,10"},
        {"\x1b[>41;379;0c", "identity:41,379"},
        {"\x1b[1\x03", "other break"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAll(c.bytes), c.expected) << "bytes: " << Escaped(c.bytes);
    }
}

}  // namespace
}  // namespace quelt::terminal
