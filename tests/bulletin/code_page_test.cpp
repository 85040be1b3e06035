// The board's code page (QUELT_CODEPAGE): every letter of every code page
// through UTF-8 and back, no control byte out of any conversion, the setting's
// values, and the names that remote systems send in the single-byte sets of
// their regions, read in the set they were written in: a table of real names
// of the Russian, Ukrainian and Western European nets, each written in every
// set that holds its letters, on every board of their region.

#include "bulletin/code_page.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_pages.h"
#include "screen/unicode.h"
#include "terminal/cp437.h"

namespace quelt::testing {
namespace {

using bulletin::RemoteSet;
using Letters = std::array<char32_t, 128>;

std::string Utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        out += EncodeUtf8(c).view();
    }
    return out;
}

// The code of a character in a set, looked through from the start.
std::optional<char> CodeIn(char32_t c, const Letters& letters) {
    if (c < 0x80) {
        return static_cast<char>(c);
    }
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (letters[i] == c) {
            return static_cast<char>(0x80 + i);
        }
    }
    return std::nullopt;
}

// The text in a set's bytes; nothing when the set lacks one of its letters.
std::optional<std::string> Written(std::u32string_view text, const Letters& letters) {
    std::string out;
    for (const char32_t c : text) {
        const std::optional<char> code = CodeIn(c, letters);
        if (!code) {
            return std::nullopt;
        }
        out += *code;
    }
    return out;
}

// The text as a board shows it: a letter that its code page lacks as "?".
std::string Shown(std::u32string_view text, BoardCodePage page) {
    std::string out;
    for (const char32_t c : text) {
        out += CodeIn(c, LettersOf(page)).value_or('?');
    }
    return out;
}

bool IsUtf8(std::string_view bytes) {
    std::size_t follow = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (follow > 0) {
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            --follow;
        } else if (byte >= 0x80) {
            if (byte < 0xC2 || byte > 0xF4) {
                return false;
            }
            follow = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
        }
    }
    return follow == 0;
}

std::string Converted(std::string_view text, BoardCodePage page) {
    char out[512] = {};
    return {out, bulletin::ToBoardCodePage(text, page, out, sizeof out)};
}

std::string Hex(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        static const char kDigits[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 15];
        }
    }
    return out;
}

class EveryCodePage : public ::testing::TestWithParam<BoardCodePageEntry> {};

// Each code from 0x20 to 0xFF but 0x7F is a character of the code page, whose
// UTF-8 form comes back as that code; the screen shows it as that character.
TEST_P(EveryCodePage, EveryLetterGoesThroughUtf8AndBack) {
    const BoardCodePageEntry& entry = GetParam();
    const screen::CodePage& glyphs = screen::CodePageOf(entry.page);
    for (unsigned code = 0x20; code < 0x100; ++code) {
        if (code == 0x7F) {
            continue;
        }
        const char32_t letter = code < 0x80 ? code : entry.letters[code - 0x80];
        const std::string utf8 = Utf8(std::u32string(1, letter));
        EXPECT_EQ(Converted(utf8, entry.page), std::string(1, static_cast<char>(code)))
            << entry.number << ": code 0x" << std::hex << code << ", U+"
            << static_cast<unsigned>(letter);
        // What a caller sees: the letter, the no-break space as a blank.
        EXPECT_EQ(glyphs[code], letter == 0xA0 ? U' ' : letter) << std::hex << code;
    }
    // The codes below 0x20 and 0x7F show the VGA's graphic forms, as in code page 437.
    for (unsigned code = 0; code < 0x20; ++code) {
        EXPECT_EQ(glyphs[code], screen::kCodePage437[code]) << code;
    }
    EXPECT_EQ(glyphs[0x7F], U'\u2302');
}

// Whatever a remote sends, in UTF-8 or in any set, no byte 0x00 to 0x1F nor
// 0x7F comes out: a control character of the text, or a letter that the
// board's code page lacks, is the stand-in.
TEST_P(EveryCodePage, NoConversionGivesAControlByte) {
    const BoardCodePage page = GetParam().page;
    std::string utf8;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const char code = bulletin::CodeOf(c, page);
        ASSERT_FALSE(bulletin::IsControlByte(static_cast<unsigned char>(code)))
            << "U+" << std::hex << static_cast<unsigned>(c) << " gives 0x"
            << static_cast<int>(code);
        if (c < 0x800) {
            utf8 += EncodeUtf8(c).view();
        }
    }
    for (const char c : Converted(utf8, page)) {
        ASSERT_FALSE(bulletin::IsControlByte(static_cast<unsigned char>(c)));
    }
    // Each byte alone, after one that makes the text no UTF-8, read in each set of the region.
    for (unsigned byte = 0; byte < 0x100; ++byte) {
        for (const std::string& text :
             {std::string{'\xFF', static_cast<char>(byte)},
              std::string{'\xE0', '\xEE', '\xF1', static_cast<char>(byte)}}) {
            for (const char c : Converted(text, page)) {
                ASSERT_FALSE(bulletin::IsControlByte(static_cast<unsigned char>(c)))
                    << "byte 0x" << std::hex << byte;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, EveryCodePage, ::testing::ValuesIn(kBoardCodePages),
                         [](const ::testing::TestParamInfo<BoardCodePageEntry>& info) {
                             return "CP" + std::to_string(info.param.number);
                         });

// The sets that remote systems send in hold control codes only where the
// mapping tables say so, and the board's own code pages none.
TEST(RemoteSets, HaveACharacterOrNoneForEveryCode) {
    for (const RemoteSet set :
         {RemoteSet::kLatin1, RemoteSet::kCp1250, RemoteSet::kCp1251, RemoteSet::kCp1253,
          RemoteSet::kCp1257, RemoteSet::kKoi8U, RemoteSet::kCp866, RemoteSet::kCp1125}) {
        const Letters& letters = bulletin::LettersOf(set);
        for (std::size_t i = 0; i < letters.size(); ++i) {
            // Latin-1's 0x80 to 0x9F are control codes, and stay so.
            const bool latin1_control =
                set == RemoteSet::kLatin1 && letters[i] == static_cast<char32_t>(0x80 + i);
            EXPECT_TRUE(letters[i] == 0 || letters[i] >= 0xA0 || latin1_control)
                << static_cast<int>(set) << ": 0x" << std::hex << 0x80 + i;
        }
    }
}

TEST(CodePageSetting, NamesACodePageByItsNumberAlone) {
    struct Case {
        std::string_view value;
        std::optional<BoardCodePage> page;
    };
    const Case cases[] = {
        {"437", BoardCodePage::k437}, {"850", BoardCodePage::k850},   {"852", BoardCodePage::k852},
        {"866", BoardCodePage::k866}, {"1125", BoardCodePage::k1125}, {"858", BoardCodePage::k858},
        {"", std::nullopt},           {"0866", std::nullopt},         {"cp866", std::nullopt},
        {"CP866", std::nullopt},      {" 866", std::nullopt},         {"866 ", std::nullopt},
        {"+866", std::nullopt},       {"-437", std::nullopt},         {"1252", std::nullopt},
        {"65001", std::nullopt},      {"862", std::nullopt},          {"4294967733", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodePageNumbered(c.value), c.page) << "\"" << c.value << "\"";
    }
    for (const BoardCodePageEntry& entry : kBoardCodePages) {
        EXPECT_EQ(CodePageNumbered(std::to_string(entry.number)), entry.page) << entry.number;
        EXPECT_EQ(NumberOf(entry.page), entry.number);
    }
    EXPECT_EQ(CodePageNumbers(), "437, 737, 775, 850, 852, 858, 860, 861, 863, 865, 866, 1125");
}

// Names as remote systems of the Russian, Ukrainian and Western European nets
// call themselves and their places.
struct Sample {
    std::u32string_view text;
    bool latin = false;  // Western European, in Latin letters
};

const Sample kSamples[] = {
    {U"Станция Москва"},
    {U"Москва, Россия"},
    {U"Санкт-Петербург"},
    {U"Новосибирск"},
    {U"Екатеринбург"},
    {U"Нижний Новгород"},
    {U"Ростов-на-Дону"},
    {U"Челябинск"},
    {U"Уфа"},
    {U"УФА"},
    {U"Тверь"},
    {U"г. Зеленоград"},
    {U"Хабаровск"},
    {U"Южно-Сахалинск"},
    {U"Щёлково"},
    {U"Жуковский"},
    {U"Эльбрус"},
    {U"Объединение"},
    {U"Северный ветер"},
    {U"Тёмная сторона"},
    {U"Почтовый узел"},
    {U"Клуб любителей ФИДО"},
    {U"ПИТЕР-ЛАЙН"},
    {U"Ёлки-Палки BBS"},
    {U"The Wall (Москва)"},
    {U"Станция 2:5020/52"},
    {U"Київ, Україна"},
    {U"Харків"},
    {U"Львів"},
    {U"Одеса"},
    {U"Дніпро"},
    {U"Запоріжжя"},
    {U"Вінниця"},
    {U"Чернігів"},
    {U"Житомир"},
    {U"Ґорґани"},
    {U"Мінск, Беларусь"},
    {U"Düsseldorf", true},
    {U"Zürich", true},
    {U"Köln", true},
    {U"São Paulo", true},
    {U"Malmö", true},
    {U"Århus, Danmark", true},
    {U"Königsberg Mail", true},
    {U"Ålesund, Norge", true},
    {U"Hüttenberg", true},
    {U"Français", true},
};

struct SenderSet {
    const char* name;
    RemoteSet set;
};

constexpr SenderSet kCp866{"CP866", RemoteSet::kCp866};
constexpr SenderSet kCp1251{"CP1251", RemoteSet::kCp1251};
constexpr SenderSet kKoi8{"KOI8", RemoteSet::kKoi8U};
constexpr SenderSet kLatin1{"Latin-1", RemoteSet::kLatin1};

// The Cyrillic boards and the sets that remote systems send to them in: the
// DOS code pages of the region, Windows', Unix's and, from the West, Latin-1.
struct CyrillicBoard {
    BoardCodePage page;
    std::vector<SenderSet> senders;
};

const CyrillicBoard kCyrillicBoards[] = {
    {BoardCodePage::k866, {kCp866, kCp1251, kKoi8, kLatin1}},
    {BoardCodePage::k1125, {{"CP1125", RemoteSet::kCp1125}, kCp1251, kKoi8, kLatin1}},
};

// On a Cyrillic board each sample, written in each set that holds all its
// letters, shows as itself: the letters that the board's code page has, and
// the stand-in for the others.
TEST(RemoteNames, AreReadInTheSetTheyWereWrittenIn) {
    int read = 0;
    for (const CyrillicBoard& board : kCyrillicBoards) {
        for (const Sample& sample : kSamples) {
            for (const SenderSet& sender : board.senders) {
                // Western text comes in Latin-1, Cyrillic text in a Cyrillic set.
                if (sample.latin != (sender.set == RemoteSet::kLatin1)) {
                    continue;
                }
                const std::optional<std::string> bytes =
                    Written(sample.text, bulletin::LettersOf(sender.set));
                // A text that is valid UTF-8 by chance is read as UTF-8: a
                // name of small CP866 letters can be ("сад" is E1 A0 A4).
                if (!bytes || IsUtf8(*bytes)) {
                    continue;
                }
                ++read;
                EXPECT_EQ(Hex(Converted(*bytes, board.page)), Hex(Shown(sample.text, board.page)))
                    << Utf8(sample.text) << " in " << sender.name << " on code page "
                    << NumberOf(board.page) << ", read as set "
                    << static_cast<int>(bulletin::ReadingOf(*bytes, board.page));
            }
        }
    }
    EXPECT_GT(read, 150);
}

// CP866 has the Russian letters where CP1125 has them: a Russian name of a
// CP866 system reads as itself on a board of 1125.
TEST(RemoteNames, OfCp866ReadTheSameOnABoardOf1125) {
    for (const Sample& sample : kSamples) {
        const std::optional<std::string> bytes = Written(sample.text, kLetters866);
        if (sample.latin || !bytes ||
            sample.text.find_first_of(U"ЄєЇїЎў") != std::u32string::npos) {
            continue;
        }
        EXPECT_EQ(Hex(Converted(*bytes, BoardCodePage::k1125)),
                  Hex(Shown(sample.text, BoardCodePage::k1125)))
            << Utf8(sample.text);
    }
}

// UTF-8 is UTF-8 on every board; the letters that a code page lacks are the stand-in.
TEST(RemoteNames, InUtf8AreTheBoardsLettersOnEveryBoard) {
    for (const BoardCodePageEntry& entry : kBoardCodePages) {
        for (const Sample& sample : kSamples) {
            EXPECT_EQ(Hex(Converted(Utf8(sample.text), entry.page)),
                      Hex(Shown(sample.text, entry.page)))
                << Utf8(sample.text) << " on code page " << entry.number;
        }
    }
}

// Each board outside the Cyrillic region reads text that is no UTF-8 in the
// one set of its senders.
TEST(RemoteNames, OutsideTheCyrillicRegionAreReadInTheRegionsSet) {
    struct Case {
        BoardCodePage page;
        RemoteSet set;
        std::u32string_view text;
    };
    const Case cases[] = {
        {BoardCodePage::k437, RemoteSet::kLatin1, U"Königsberg, Düsseldorf"},
        {BoardCodePage::k850, RemoteSet::kLatin1, U"Ålesund, Møre og Romsdal"},
        {BoardCodePage::k858, RemoteSet::kLatin1, U"São Paulo, Brasil"},
        {BoardCodePage::k860, RemoteSet::kLatin1, U"Lisboa, São Jorge"},
        {BoardCodePage::k861, RemoteSet::kLatin1, U"Reykjavík, Ísland"},
        {BoardCodePage::k863, RemoteSet::kLatin1, U"Québec, Trois-Rivières"},
        {BoardCodePage::k865, RemoteSet::kLatin1, U"Tromsø, Norge"},
        {BoardCodePage::k852, RemoteSet::kCp1250, U"Łódź, Polska"},
        {BoardCodePage::k852, RemoteSet::kCp1250, U"Brno, Česko; Šaľa"},
        {BoardCodePage::k737, RemoteSet::kCp1253, U"Αθήνα, Ελλάδα"},
        {BoardCodePage::k775, RemoteSet::kCp1257, U"Rīga, Latvija; Šiauliai"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> bytes = Written(c.text, bulletin::LettersOf(c.set));
        ASSERT_TRUE(bytes) << Utf8(c.text);
        EXPECT_EQ(bulletin::ReadingOf(*bytes, c.page), c.set) << Utf8(c.text);
        EXPECT_EQ(Hex(Converted(*bytes, c.page)), Hex(Shown(c.text, c.page))) << Utf8(c.text);
    }
    // Latin-1's 0x80 to 0x9F are control codes: the stand-in, on the boards of Latin-1.
    EXPECT_EQ(Converted("\x80\x9F \xE9", BoardCodePage::k850), "?? \x82");
}

}  // namespace
}  // namespace quelt::testing
