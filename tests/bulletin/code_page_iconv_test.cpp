// The tables of letters against glibc's iconv, which converts by tables of
// its own: every code from 0x80 to 0xFF of every board code page goes to
// UTF-8 by iconv and back by the program, and by the program's table to UTF-8
// and back by iconv; every code of the sets that remote systems send in is
// the character that iconv makes of it, or none where iconv has none.

#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <optional>
#include <string>

#include "base/code_pages.h"
#include "bulletin/code_page.h"
#include "terminal/cp437.h"

namespace quelt::testing {
namespace {

using bulletin::RemoteSet;

// One text converted by iconv; nothing where iconv finds no character for it.
std::optional<std::string> Iconv(const std::string& from, const std::string& to,
                                 const std::string& text) {
    const iconv_t converter = iconv_open(to.c_str(), from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert from " << from << " to " << to;
        return std::nullopt;
    }
    std::string in = text;
    std::array<char, 64> out{};
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1) || in_left != 0) {
        return std::nullopt;
    }
    return std::string(out.data(), out.size() - out_left);
}

std::string Utf8(char32_t c) {
    return std::string(EncodeUtf8(c).view());
}

std::string IconvName(unsigned number) {
    return "CP" + std::to_string(number);
}

TEST(CodePageTables, GoThroughUtf8AndBackAsIconvConvertsThem) {
    for (const BoardCodePageEntry& entry : kBoardCodePages) {
        const std::string name = IconvName(entry.number);
        for (unsigned code = 0x80; code < 0x100; ++code) {
            const std::string byte(1, static_cast<char>(code));
            const std::string ours = Utf8(entry.letters[code - 0x80]);
            const std::optional<std::string> theirs = Iconv(name, "UTF-8", byte);
            ASSERT_TRUE(theirs) << name << " 0x" << std::hex << code;
            EXPECT_EQ(*theirs, ours) << name << " 0x" << std::hex << code;
            // iconv's UTF-8 read back by the program, the program's by iconv.
            char back[4] = {};
            EXPECT_EQ(bulletin::ToBoardCodePage(*theirs, entry.page, back, sizeof back), 1U);
            EXPECT_EQ(back[0], byte[0]) << name << " 0x" << std::hex << code;
            EXPECT_EQ(Iconv("UTF-8", name, ours), byte) << name << " 0x" << std::hex << code;
        }
    }
}

TEST(CodePageTables, OfTheRemoteSetsAreIconvs) {
    const struct {
        RemoteSet set;
        const char* name;
    } sets[] = {
        {RemoteSet::kLatin1, "ISO-8859-1"}, {RemoteSet::kCp1250, "CP1250"},
        {RemoteSet::kCp1251, "CP1251"},     {RemoteSet::kCp1253, "CP1253"},
        {RemoteSet::kCp1257, "CP1257"},     {RemoteSet::kKoi8U, "KOI8-U"},
        {RemoteSet::kCp866, "CP866"},       {RemoteSet::kCp1125, "CP1125"},
    };
    for (const auto& set : sets) {
        const std::array<char32_t, 128>& letters = bulletin::LettersOf(set.set);
        for (unsigned code = 0x80; code < 0x100; ++code) {
            const std::optional<std::string> theirs =
                Iconv(set.name, "UTF-8", std::string(1, static_cast<char>(code)));
            const char32_t ours = letters[code - 0x80];
            if (ours == 0) {
                EXPECT_FALSE(theirs) << set.name << " 0x" << std::hex << code;
            } else {
                EXPECT_EQ(theirs, Utf8(ours)) << set.name << " 0x" << std::hex << code;
            }
        }
    }
}

}  // namespace
}  // namespace quelt::testing
