// The web page's markup, made from the screen model's rows: every text
// escaped (hostile names of each kind of markup), nothing but the page's own
// elements, the code page's letters in UTF-8, one element a run of cells that
// look alike, one line a row, the title, and a policy whose style hash is the
// style's. How a browser shows it is the browser test's (tests/web_page).

#include "bulletin/web_page.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "base/utf8.h"
#include "console/vga.h"
#include "screen/screen.h"

namespace quelt::bulletin {
namespace {

using namespace std::string_literals;

constexpr Date kDate{1996, 5, 7};

// The whole document for `bytes` played onto a caller's screen.
std::string PageOf(std::string_view bytes, const Text& board_name = "Harbour Light BBS") {
    std::string markup;
    PageWriter writer(screen::kCodePage437, PageHeading{board_name, kDate},
                      [&markup](std::string_view piece) { markup += piece; });
    screen::Screen screen(writer);
    screen.Feed(bytes);
    for (int row = screen.page().ScreenTop(); row < screen.RowsUsed(); ++row) {
        writer.TakeRow(screen.Row(row));
    }
    writer.Finish();
    return markup;
}

// What is between <pre> and </pre>, without the line break that follows <pre>.
std::string PreOf(const std::string& page) {
    const std::size_t start = page.find("<pre>\n");
    const std::size_t end = page.rfind("</pre>");
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    return page.substr(start + 6, end - start - 6);
}

// The text that markup shows: elements dropped, the references read.
std::string TextOf(const std::string& markup) {
    const std::string bare = std::regex_replace(markup, std::regex("<[^>]*>"), "");
    std::string text;
    for (std::size_t i = 0; i < bare.size(); ++i) {
        if (bare.compare(i, 5, "&amp;") == 0) {
            text += '&';
            i += 4;
        } else if (bare.compare(i, 4, "&lt;") == 0) {
            text += '<';
            i += 3;
        } else if (bare.compare(i, 4, "&gt;") == 0) {
            text += '>';
            i += 3;
        } else {
            text += bare[i];
        }
    }
    return text;
}

std::string Utf8Of(char32_t c) {
    return std::string(EncodeUtf8(c).view());
}

// Every element that a page may hold, by its start: nothing else.
void ExpectOnlyThePagesElements(const std::string& page) {
    const std::set<std::string> allowed = {
        "<!DOCTYPE html>",
        "<html lang=\"en\">",
        "<head>",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>",
        "</title>",
        "<style>",
        "</style>",
        "</head>",
        "<body>",
        "<pre>",
        "</span>",
        "</pre>",
        "</body>",
        "</html>",
    };
    const std::regex span("<span class=\"(f[0-9A-F])?( ?b[1-7])?( ?k)?\">");
    const std::regex element("<[^>]*>");
    // The style and the policy hold no element; they are taken out first.
    std::string rest = page;
    const std::size_t style = rest.find("<style>");
    const std::size_t style_end = rest.find("</style>");
    ASSERT_NE(style, std::string::npos);
    ASSERT_NE(style_end, std::string::npos);
    EXPECT_EQ(rest.substr(style + 7, style_end - style - 7), kPageStyle);
    rest.erase(style + 7, style_end - style - 7);
    const std::string policy =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '" +
        std::string(kPageStyleHash) + "'; base-uri 'none'; form-action 'none'\">";
    const std::size_t at = rest.find(policy);
    ASSERT_NE(at, std::string::npos) << "the policy";
    rest.erase(at, policy.size());
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), element);
         it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        EXPECT_TRUE(allowed.count(tag) == 1 || std::regex_match(tag, span)) << tag;
    }
}

// Each kind of markup a caller or a board could name itself with, and each
// byte that a field never brings (its control bytes are the bulletin's
// stand-ins before they reach the page).
struct HostileCase {
    const char* name;
    std::string text;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileText : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileText, IsShownAsItsLettersAndNeverAsMarkup) {
    const std::string& text = GetParam().text;
    // In a row, among the bulletin's colours, and as the board's name.
    const std::string page = PageOf("\x1b[1;33m" + text + "\x1b[0m\r\n" + text + "\r\n", text);
    ExpectOnlyThePagesElements(page);
    std::string shown;
    for (const char c : text) {
        shown += Utf8Of(kCp437Glyphs[static_cast<std::uint8_t>(c)]);
    }
    while (!shown.empty() && shown.back() == ' ') {
        shown.pop_back();
    }
    EXPECT_EQ(TextOf(PreOf(page)), shown + "\n" + shown);
    const std::size_t title = page.find("<title>");
    const std::size_t title_end = page.find("</title>");
    std::string name = shown;
    while (!name.empty() && name.front() == ' ') {
        name.erase(0, 1);
    }
    EXPECT_EQ(TextOf(page.substr(title + 7, title_end - title - 7)),
              name + ": the bulletin of 1996-05-07");
}

INSTANTIATE_TEST_SUITE_P(
    Markup, HostileText,
    ::testing::Values(HostileCase{"EndOfPreAndScript", "</pre><script>alert(1)</script>"},
                      HostileCase{"References", "&amp; &lt; &#60; &#x3c; &nbsp"},
                      HostileCase{"Comment", "<!-- x --> <![CDATA[ ]]>"},
                      HostileCase{"EventAttribute", "<img src=x onerror=\"alert(1)\">"},
                      HostileCase{"Quotes", "\"double\" 'single' `back`"},
                      HostileCase{"EndOfTitleAndStyle", "</title></style><style>*{}</style>"},
                      HostileCase{"Doctype", "<!DOCTYPE x><?xml ?>"},
                      HostileCase{"LettersOfTheCodePage", "\x80\x9b\xb0\xb1\xb2\xdb\xe0\xf0\xfe"},
                      HostileCase{"GlyphsOfControlBytes", "\x01\x02\x7f\x1a\x10 end"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Every code, alone and among others: the code page's letter in UTF-8, "&"
// and "<" as references, nothing below U+0020 and no DEL; a stretch of
// letters copied at once gives what one code at a time gives.
TEST(PageLetters, AreTheCodePagesLettersInUtf8AndEscapeTheTwoThatBeginMarkup) {
    const PageLetters letters(screen::kCodePage437);
    for (int code = 0; code < 256; ++code) {
        std::string out;
        letters.Append(out, std::string(1, static_cast<char>(code)));
        std::string expected;
        switch (code) {
            case '&':
                expected = "&amp;";
                break;
            case '<':
                expected = "&lt;";
                break;
            default:
                expected = Utf8Of(kCp437Glyphs[static_cast<std::size_t>(code)]);
        }
        EXPECT_EQ(out, expected) << code;
        for (const char c : out) {
            EXPECT_FALSE(static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) << code;
        }
    }
    std::mt19937 random(27);
    for (int round = 0; round < 2000; ++round) {
        std::string codes;
        const int length = static_cast<int>(random() % 100);
        for (int i = 0; i < length; ++i) {
            // Mostly plain letters, as a bulletin is, with the others among them.
            const auto pick = random() % 8;
            codes += static_cast<char>(pick == 0 ? random() % 256 : 0x20 + random() % 0x5F);
        }
        std::string whole;
        letters.Append(whole, codes);
        std::string one_by_one;
        for (const char c : codes) {
            letters.Append(one_by_one, std::string(1, c));
        }
        EXPECT_EQ(whole, one_by_one);
    }
}

// A run of cells of one look is one element, over row ends too; blanks join
// any run of their background; grey on black needs none; rows that show
// nothing after the last one that shows something are left out, and those
// before the first one are kept.
TEST(PageWriter, MakesOneElementOfEachRunAndOneLineOfEachRow) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string pre;
    };
    const Case cases[] = {
        {"GreyOnBlack", "plain\r\ntext\r\n", "plain\ntext"},
        {"OneRunOverTwoRows", "\x1b[1;33mone\r\nrun\x1b[0m\r\n",
         "<span class=\"fE\">one\nrun</span>"},
        {"BlanksJoinTheRun", "\x1b[31mred\x1b[32m \x1b[31mred\r\n",
         "<span class=\"f4\">red red</span>"},
        {"ABackgroundShowsItsBlanks", "\x1b[44m  \x1b[0mx\r\n", "<span class=\"b1\">  </span>x"},
        {"BlinkAndBright", "\x1b[5;1;31mon\x1b[0m\r\n", "<span class=\"fC k\">on</span>"},
        {"LeadingRowsStayTrailingRowsGo", "\r\n\r\nfirst\r\n\r\n\r\n\x1b[33m   \r\n", "\n\nfirst"},
        {"TrailingBlanksOfARowGo", "text   \x1b[40m   \r\n", "text"},
        {"CursorMovesOfATemplate", "\xdb\x1b[10C\xdb\r\n", "\xe2\x96\x88          \xe2\x96\x88"},
        {"EmptyPage", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = PageOf(c.bytes);
        EXPECT_EQ(PreOf(page), c.pre);
        ExpectOnlyThePagesElements(page);
    }
}

TEST(PageWriter, TitlesThePageWithTheBoardsNameAndTheDate) {
    EXPECT_NE(PageOf("", "  Harbour Light BBS ")
                  .find("<title>Harbour Light BBS: the bulletin of "
                        "1996-05-07</title>"),
              std::string::npos);
    EXPECT_NE(PageOf("", "").find("<title>The bulletin of 1996-05-07</title>"), std::string::npos);
}

// A page far larger than a piece of markup comes in pieces, whole and in
// order, with every row.
TEST(PageWriter, HandsALargePageOnInPiecesInOrder) {
    std::string bytes;
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
        const std::string line = "line " + std::to_string(i) + " <&>";
        bytes += line + "\r\n";
        expected += (i == 0 ? "" : "\n") + line;
    }
    std::vector<std::size_t> pieces;
    std::string markup;
    PageWriter writer(screen::kCodePage437, PageHeading{"Board", kDate},
                      [&](std::string_view piece) {
                          pieces.push_back(piece.size());
                          markup += piece;
                      });
    screen::Screen screen(writer);
    screen.Feed(bytes);
    for (int row = screen.page().ScreenTop(); row < screen.RowsUsed(); ++row) {
        writer.TakeRow(screen.Row(row));
    }
    writer.Finish();
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(TextOf(PreOf(markup)), expected);
}

// SHA-256 (FIPS 180-4), for the style's hash that the policy names.
std::array<std::uint8_t, 32> Sha256(std::string_view message) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string data(message);
    const std::uint64_t bits = std::uint64_t{message.size()} * 8;
    data += static_cast<char>(0x80);
    while (data.size() % 64 != 56) {
        data += '\0';
    }
    for (int i = 7; i >= 0; --i) {
        data += static_cast<char>((bits >> (i * 8)) & 0xFF);
    }
    const auto rotate = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int b = 0; b < 4; ++b) {
                w[i] = (w[i] << 8) | static_cast<std::uint8_t>(data[block + i * 4 + b]);
            }
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 =
                rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t v[8];
        std::copy(h, h + 8, v);
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::copy_backward(v, v + 7, v + 8);
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (int i = 0; i < 8; ++i) {
            h[i] += v[i];
        }
    }
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 32; ++i) {
        digest[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string Base64(const std::array<std::uint8_t, 32>& bytes) {
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 |
                                    (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0u);
        out += kDigits[group >> 18 & 63];
        out += kDigits[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

TEST(PageStyle, IsTheOneThatThePolicyLetsTheBrowserApply) {
    EXPECT_EQ(Base64(Sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=")
        << "the hash itself";
    EXPECT_EQ(kPageStyleHash, "sha256-" + Base64(Sha256(kPageStyle)));
}

// The colours of the style's classes are the VGA's: its standard colour
// table through its mapping of the 16 text colours, each 6-bit level as the
// console widens it to 8 bits.
TEST(PageStyle, GivesTheVgasSixteenColours) {
    const console::ColourTable table = console::StandardColourTable();
    for (std::size_t colour = 0; colour < 16; ++colour) {
        const std::size_t entry = console::kColourEntryOfTextColour[colour];
        std::uint32_t rgb = 0;
        for (std::size_t part = 0; part < 3; ++part) {
            const std::uint32_t level = table[entry * 3 + part];
            rgb = rgb << 8 | (level << 2 | level >> 4);
        }
        EXPECT_EQ(kPageColours[colour], rgb) << colour;
        // The style writes each in its short form: #RGB with doubled digits.
        char short_form[8];
        std::snprintf(short_form, sizeof short_form, "#%x%x%x", (rgb >> 20) & 15, (rgb >> 12) & 15,
                      (rgb >> 4) & 15);
        const char hex[] = "0123456789ABCDEF";
        if (colour != 7) {
            EXPECT_NE(
                kPageStyle.find(".f" + std::string(1, hex[colour]) + "{color:" + short_form + "}"),
                std::string::npos)
                << colour;
        }
        if (colour > 0 && colour < 8) {
            EXPECT_NE(kPageStyle.find(".b" + std::string(1, hex[colour]) +
                                      "{background:" + short_form + "}"),
                      std::string::npos)
                << colour;
        }
    }
    EXPECT_NE(kPageStyle.find("color:#aaa"), std::string::npos) << "grey, the page's own";
    EXPECT_NE(kPageStyle.find("background:#000"), std::string::npos) << "black, the page's own";
}

}  // namespace
}  // namespace quelt::bulletin
