#include "bulletin/code_page.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "bulletin/letter_costs.h"

namespace quelt::bulletin {

namespace {

using Entry = std::pair<char32_t, std::uint8_t>;
using Reversed = std::array<Entry, 128>;

// The upper half of each board code page turned round and sorted by Unicode
// character.
constexpr std::array<Reversed, kBoardCodePages.size()> kReversed = [] {
    std::array<Reversed, kBoardCodePages.size()> tables{};
    for (std::size_t page = 0; page < tables.size(); ++page) {
        for (std::size_t i = 0; i < 128; ++i) {
            tables[page][i] = {kBoardCodePages[page].letters[i],
                               static_cast<std::uint8_t>(0x80 + i)};
        }
        std::sort(tables[page].begin(), tables[page].end());
    }
    return tables;
}();

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does
// there (a stray continuation byte, an overlong form, a surrogate, a character
// beyond U+10FFFF, a sequence cut short); its character in `code_point`.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t& code_point) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code_point = code_point << 6 | (next & 0x3F);
    }
    if (code_point < least || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    char32_t ignored = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Sequence(text, at, ignored);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

constexpr RemoteSet kLatinSenders[] = {RemoteSet::kLatin1};
constexpr RemoteSet kCentralSenders[] = {RemoteSet::kCp1250};
constexpr RemoteSet kGreekSenders[] = {RemoteSet::kCp1253};
constexpr RemoteSet kBalticSenders[] = {RemoteSet::kCp1257};
// The board's own DOS code page first: its senders' bytes are the board's.
constexpr RemoteSet kCyrillic866Senders[] = {RemoteSet::kCp866, RemoteSet::kCp1251,
                                             RemoteSet::kKoi8U, RemoteSet::kLatin1};
constexpr RemoteSet kCyrillic1125Senders[] = {RemoteSet::kCp1125, RemoteSet::kCp1251,
                                              RemoteSet::kKoi8U, RemoteSet::kLatin1};

// What each kind of character of a reading costs (ten times the natural
// logarithm of how unlikely it is in a name, as the letters' costs).
constexpr int kAccentedLetterCost = 45;         // about 1 letter in 100
constexpr int kAccentedAmongAccentedCost = 70;  // a word with no ASCII letter in it
constexpr int kPunctuationCost = 70;            // quotes, dashes, the number sign: names have them
constexpr int kSignCost = 100;                  // any other sign: degrees, superscripts, currencies
constexpr int kDrawingCost = 120;               // box drawing, blocks, technical signs
// A code without a character, or a control code of 0x80 to 0x9F.
constexpr int kNoCharacterCost = 200;
constexpr int kMixedScriptsCost = 60;   // a word of Cyrillic and Latin letters
constexpr int kCapitalInsideCost = 60;  // a capital right after a small letter
constexpr int kSmallFirstCost = 20;     // a text whose first letter is small

enum class Kind {
    kOther,
    kAsciiLetter,
    kAccented,
    kCyrillic,
    kPunctuation,
    kSign,
    kDrawing,
    kNone
};

struct Character {
    Kind kind = Kind::kOther;
    bool small = false;  // a small letter
    int cost = 0;        // of a Cyrillic letter
};

int CyrillicLetterCost(char32_t small_letter) {
    if (small_letter >= kFirstCostedLetter &&
        small_letter < kFirstCostedLetter + kLetterCosts.size()) {
        return kLetterCosts[small_letter - kFirstCostedLetter];
    }
    return small_letter == 0x0491 ? kCostOfGheWithUpturn : kCostOfOtherLetter;
}

Character CharacterOf(char32_t c) {
    if (c < 0x80) {
        const bool small = c >= 'a' && c <= 'z';
        return {small || (c >= 'A' && c <= 'Z') ? Kind::kAsciiLetter : Kind::kOther, small, 0};
    }
    if (c < 0xA0) {
        return {Kind::kNone, false, 0};
    }
    if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) {
        return {Kind::kAccented, c >= 0xDF, 0};
    }
    if (c >= 0x0400 && c <= 0x04FF) {
        char32_t small = c;
        if (c >= 0x0410 && c <= 0x042F) {
            small = c + 0x20;
        } else if (c <= 0x040F) {
            small = c + 0x50;
        } else if (c >= 0x0460 && c % 2 == 0) {
            small = c + 1;
        }
        return {Kind::kCyrillic, small == c, CyrillicLetterCost(small)};
    }
    if (c >= 0x2300 && c <= 0x25FF) {
        return {Kind::kDrawing, false, 0};
    }
    // The no-break space, the section sign, guillemets, the middle dot, the
    // typographer's dashes, quotes and dots, the number sign.
    if (c == 0xA0 || c == 0xA7 || c == 0xAB || c == 0xB7 || c == 0xBB ||
        (c >= 0x2010 && c <= 0x2027) || c == 0x2116) {
        return {Kind::kPunctuation, false, 0};
    }
    return {Kind::kSign, false, 0};
}

// How unlikely the text is as a name when read in this set.
int CostOfReading(std::string_view text, const std::array<char32_t, 128>& letters) {
    int cost = 0;
    bool any_letter = false;
    // The word being read: a run of letters.
    int ascii_letters = 0;
    int accented_letters = 0;
    bool cyrillic = false;
    bool after_small = false;
    const auto end_word = [&] {
        cost += accented_letters *
                (ascii_letters > 0 ? kAccentedLetterCost : kAccentedAmongAccentedCost);
        if (cyrillic && ascii_letters + accented_letters > 0) {
            cost += kMixedScriptsCost;
        }
        ascii_letters = accented_letters = 0;
        cyrillic = after_small = false;
    };
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        const char32_t code_point = code < 0x80 ? code : letters[code - 0x80];
        const Character c = code_point == 0 && code >= 0x80 ? Character{Kind::kNone, false, 0}
                                                            : CharacterOf(code_point);
        switch (c.kind) {
            case Kind::kAsciiLetter:
                ++ascii_letters;
                break;
            case Kind::kAccented:
                ++accented_letters;
                break;
            case Kind::kCyrillic:
                cyrillic = true;
                cost += c.cost;
                break;
            case Kind::kPunctuation:
                cost += kPunctuationCost;
                break;
            case Kind::kSign:
                cost += kSignCost;
                break;
            case Kind::kDrawing:
                cost += kDrawingCost;
                break;
            case Kind::kNone:
                cost += kNoCharacterCost;
                break;
            case Kind::kOther:
                break;
        }
        const bool letter =
            c.kind == Kind::kAsciiLetter || c.kind == Kind::kAccented || c.kind == Kind::kCyrillic;
        if (!letter) {
            end_word();
            continue;
        }
        if (!any_letter && c.small) {
            cost += kSmallFirstCost;
        }
        any_letter = true;
        if (after_small && !c.small) {
            cost += kCapitalInsideCost;
        }
        after_small = c.small;
    }
    end_word();
    return cost;
}

}  // namespace

const std::array<char32_t, 128>& LettersOf(RemoteSet set) {
    switch (set) {
        case RemoteSet::kLatin1:
            return kLettersLatin1;
        case RemoteSet::kCp1250:
            return kLettersCp1250;
        case RemoteSet::kCp1251:
            return kLettersCp1251;
        case RemoteSet::kCp1253:
            return kLettersCp1253;
        case RemoteSet::kCp1257:
            return kLettersCp1257;
        case RemoteSet::kKoi8U:
            return kLettersKoi8U;
        case RemoteSet::kCp866:
            return kLetters866;
        case RemoteSet::kCp1125:
            return kLetters1125;
    }
    return kLettersLatin1;
}

std::span<const RemoteSet> RemoteSetsOf(BoardCodePage page) {
    switch (page) {
        case BoardCodePage::k852:
            return kCentralSenders;
        case BoardCodePage::k737:
            return kGreekSenders;
        case BoardCodePage::k775:
            return kBalticSenders;
        case BoardCodePage::k866:
            return kCyrillic866Senders;
        case BoardCodePage::k1125:
            return kCyrillic1125Senders;
        default:
            return kLatinSenders;
    }
}

RemoteSet ReadingOf(std::string_view text, BoardCodePage page) {
    const std::span<const RemoteSet> sets = RemoteSetsOf(page);
    RemoteSet best = sets.front();
    int best_cost = std::numeric_limits<int>::max();
    if (sets.size() == 1) {
        return best;
    }
    for (const RemoteSet set : sets) {
        const int cost = CostOfReading(text, LettersOf(set));
        if (cost < best_cost) {
            best = set;
            best_cost = cost;
        }
    }
    return best;
}

char CodeOf(char32_t code_point, BoardCodePage page) {
    if (code_point < 0x80) {
        return NeutralByte(static_cast<char>(code_point));
    }
    const Reversed& table = kReversed[static_cast<std::size_t>(page)];
    const auto found =
        std::lower_bound(table.begin(), table.end(), code_point,
                         [](const Entry& entry, char32_t wanted) { return entry.first < wanted; });
    return found != table.end() && found->first == code_point ? static_cast<char>(found->second)
                                                              : kStandIn;
}

std::size_t ToBoardCodePage(std::string_view text, BoardCodePage page, char* out,
                            std::size_t room) {
    std::size_t written = 0;
    if (IsUtf8(text)) {
        for (std::size_t at = 0; at < text.size() && written < room;) {
            char32_t code_point = 0;
            at += Utf8Sequence(text, at, code_point);
            out[written++] = CodeOf(code_point, page);
        }
        return written;
    }
    const std::array<char32_t, 128>& letters = LettersOf(ReadingOf(text, page));
    for (std::size_t at = 0; at < text.size() && written < room; ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // A code that the set has no character for has no letter on the board either.
        const char32_t code_point = byte < 0x80 ? byte : letters[byte - 0x80];
        out[written++] = code_point == 0 ? kStandIn : CodeOf(code_point, page);
    }
    return written;
}

}  // namespace quelt::bulletin
