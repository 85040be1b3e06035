// Fuzz target: the reader of binkd's log: which sessions are today's and
// listed, and what each shows, for lines of any bytes in any order.
//
// Input: today's date (year as two bytes, low first, then month and day), the
// size of the pieces that the bytes are handed over in, the board's code page
// (a byte, counted round the code pages in the order of their numbers: 0 is
// 437, 10 is 866), then the bytes of the log.
//
// The sessions must be exactly those of a plain reference form of the rules
// (below, with std::string and std::map alone), and the same whatever the size
// of the pieces. A name that is no UTF-8 must be the text read in one of the
// sets that the board's region sends in, and never hold a control byte.

#include "bulletin/binkd_log.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/code_page_tables.h"
#include "base/code_pages.h"
#include "bulletin/neutral_text.h"
#include "harness.h"

namespace {

namespace reference {

constexpr std::size_t kKeptBytes = quelt::bulletin::BinkdLogReader::kMaxLineBytes;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Session {
    bool inbound = false;
    unsigned hour = 0;
    unsigned minute = 0;
    // Each text as the board shows it, read in each set that it may be in.
    std::vector<std::string> system = {""};
    std::vector<std::string> location = {""};
    std::string node;
    bool named = false;
    bool located = false;
    bool addressed = false;
    bool refused = false;
    bool open = true;
    bool Listed() const { return addressed && !refused; }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of `digits` characters at `at`.
bool Number(const std::string& text, std::size_t at, std::size_t digits, unsigned& value) {
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (at + i >= text.size() || !IsDigit(text[at + i])) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[at + i] - '0');
    }
    return true;
}

// A process id: digits that make a number of 32 bits, leading zeros left out.
bool ProcessId(std::string& digits) {
    if (digits.empty()) {
        return false;
    }
    for (const char c : digits) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    const std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return digits.size() < 10 || (digits.size() == 10 && digits <= "4294967295");
}

// "rc(PID)=..." or "process PID exited...": the process of a session ended.
bool EndedProcess(const std::string& text, std::string& pid) {
    for (const auto& [before, after] :
         {std::pair<std::string, std::string>{"rc(", ")="},
          std::pair<std::string, std::string>{"process ", " exited"}}) {
        if (text.compare(0, before.size(), before) != 0) {
            continue;
        }
        std::size_t end = before.size();
        while (end < text.size() && IsDigit(text[end])) {
            ++end;
        }
        pid = text.substr(before.size(), end - before.size());
        return ProcessId(pid) && text.compare(end, after.size(), after) == 0;
    }
    return false;
}

struct Line {
    char level = 0;
    unsigned day = 0;
    unsigned month = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    std::string pid;
    std::string text;
};

bool Parse(std::string line, Line& out) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() < 21) {
        return false;
    }
    unsigned second = 0;
    if (line.substr(1, 1) != " " || line.substr(4, 1) != " " || line.substr(8, 1) != " " ||
        line.substr(11, 1) != ":" || line.substr(14, 1) != ":" || line.substr(17, 2) != " [" ||
        !Number(line, 2, 2, out.day) || !Number(line, 9, 2, out.hour) ||
        !Number(line, 12, 2, out.minute) || !Number(line, 15, 2, second) || out.day == 0 ||
        out.day > 31 || out.hour > 23 || out.minute > 59 || second > 60) {
        return false;
    }
    out.month = 0;
    for (unsigned m = 0; m < 12; ++m) {
        if (line.substr(5, 3) == kMonths[m]) {
            out.month = m + 1;
        }
    }
    const std::size_t close = line.find(']', 19);
    if (out.month == 0 || close == std::string::npos || close == 19) {
        return false;
    }
    out.pid = line.substr(19, close - 19);
    if (!ProcessId(out.pid)) {
        return false;
    }
    out.text = line.substr(close + 1);
    if (!out.text.empty()) {
        if (out.text[0] != ' ') {
            return false;
        }
        out.text.erase(0, 1);
    }
    out.level = line[0];
    return true;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The text after "WORD " or WORD alone.
bool Word(const std::string& text, const std::string& word, std::string& rest) {
    if (text == word) {
        rest.clear();
        return true;
    }
    if (StartsWith(text, word + " ")) {
        rest = text.substr(word.size() + 1);
        return true;
    }
    return false;
}

bool Address(const std::string& text, std::string& node) {
    unsigned numbers[4] = {};
    const char separators[] = {':', '/', '.'};
    std::size_t at = 0;
    int count = 0;
    for (; count < 4; ++count) {
        std::size_t digits = 0;
        unsigned long value = 0;
        while (at + digits < text.size() && IsDigit(text[at + digits])) {
            value = value * 10 + static_cast<unsigned long>(text[at + digits] - '0');
            if (++digits > 5) {
                return false;
            }
        }
        if (digits == 0 || value > 65535) {
            return false;
        }
        numbers[count] = static_cast<unsigned>(value);
        at += digits;
        if (count == 3 || at >= text.size() || text[at] != separators[count]) {
            break;
        }
        ++at;
    }
    if (count < 2 || (at < text.size() && text[at] != '@' && text[at] != ' ')) {
        return false;
    }
    node = std::to_string(numbers[0]) + ":" + std::to_string(numbers[1]) + "/" +
           std::to_string(numbers[2]);
    if (count == 3 && numbers[3] != 0) {
        node += "." + std::to_string(numbers[3]);
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

using Letters = std::array<char32_t, 128>;

// The board's code of a character, the table looked through from the start.
char BoardCode(char32_t code_point, const Letters& board) {
    if (code_point < 0x20 || code_point == 0x7F) {
        return '?';
    }
    if (code_point < 0x80) {
        return static_cast<char>(code_point);
    }
    for (unsigned i = 0; i < 128; ++i) {
        if (board[i] == code_point) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// The sets in which the region of a board of this code page sends texts that
// are no UTF-8.
std::vector<const Letters*> SendersOf(unsigned number) {
    using namespace quelt;
    switch (number) {
        case 852:
            return {&kLettersCp1250};
        case 737:
            return {&kLettersCp1253};
        case 775:
            return {&kLettersCp1257};
        case 866:
            return {&kLetters866, &kLettersCp1251, &kLettersKoi8U, &kLettersLatin1};
        case 1125:
            return {&kLetters1125, &kLettersCp1251, &kLettersKoi8U, &kLettersLatin1};
        default:
            return {&kLettersLatin1};
    }
}

// The characters of a valid UTF-8 text; false for any other.
bool DecodeUtf8(const std::string& text, std::vector<char32_t>& out) {
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned lead = byte(at);
        std::size_t length = lead < 0x80       ? 1
                             : lead >> 5 == 6  ? 2
                             : lead >> 4 == 14 ? 3
                             : lead >> 3 == 30 ? 4
                                               : 0;
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if (byte(at + i) >> 6 != 2) {
                return false;
            }
            c = c << 6 | (byte(at + i) & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        out.push_back(c);
        at += length;
    }
    return true;
}

std::string Shown(const std::vector<char32_t>& characters, const Letters& board) {
    std::string shown;
    for (const char32_t c : characters) {
        if (shown.size() < 25) {
            shown += BoardCode(c, board);
        }
    }
    return shown;
}

// The text as the board shows it: one form for UTF-8, else one for each set
// that it may be in.
std::vector<std::string> ShownText(const std::string& raw, unsigned number, const Letters& board) {
    std::vector<char32_t> characters;
    if (DecodeUtf8(raw, characters)) {
        return {Shown(characters, board)};
    }
    std::vector<std::string> forms;
    for (const Letters* set : SendersOf(number)) {
        characters.clear();
        for (const char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            const char32_t letter = byte < 0x80 ? byte : (*set)[byte - 0x80];
            // A code without a character in the set (0) has no letter on the board.
            characters.push_back(letter == 0 ? U'\uFFFD' : letter);
        }
        forms.push_back(Shown(characters, board));
    }
    return forms;
}

// The sessions of today as the rules list them, with at most `limits`
// sessions open at once (past that the one that began first ends) and listed
// (the first of the day; none is kept once that many have ended listed).
std::vector<Session> Sessions(const std::string& log, const quelt::Date& today,
                              quelt::bulletin::BinkdLogReader::Limits limits, unsigned number,
                              const Letters& board) {
    // Lines as the reader sees them: cut at its limit, the last one without
    // a line end too.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) {
            end = log.size();
        }
        lines.push_back(log.substr(at, std::min(end - at, kKeptBytes)));
        at = end + 1;
    }

    unsigned before_month = 0;
    unsigned before_day = 0;
    if (today.month >= 1 && today.month <= 12 && today.day >= 1 && today.day <= 31) {
        before_month = static_cast<unsigned>(today.month);
        before_day = static_cast<unsigned>(today.day) - 1;
        if (before_day == 0) {
            before_month = before_month == 1 ? 12 : before_month - 1;
            const int year = today.year;
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            const unsigned days[] = {31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            before_day = days[before_month - 1];
        }
    }

    std::vector<Session> all;
    std::map<std::string, std::size_t> open;
    std::size_t ended_listed = 0;
    const auto end = [&](std::map<std::string, std::size_t>::iterator found) {
        Session& session = all[found->second];
        session.open = false;
        ended_listed += session.Listed() ? 1 : 0;
        open.erase(found);
    };
    bool in_today = false;
    for (const std::string& text : lines) {
        Line line;
        if (!Parse(text, line)) {
            continue;
        }
        const bool today_line =
            static_cast<int>(line.month) == today.month && static_cast<int>(line.day) == today.day;
        if (!today_line) {
            if (in_today && !(line.month == before_month && line.day == before_day)) {
                in_today = false;
                all.clear();
                open.clear();
                ended_listed = 0;
            }
            continue;
        }
        in_today = true;
        const bool outbound = StartsWith(line.text, "call to ");
        if (outbound || StartsWith(line.text, "incoming session with ")) {
            if (const auto again = open.find(line.pid); again != open.end()) {
                end(again);
            }
            if (ended_listed >= limits.listed_sessions) {
                continue;
            }
            if (!open.empty() && open.size() >= std::max<std::size_t>(limits.open_sessions, 1)) {
                auto oldest = open.begin();
                for (auto it = open.begin(); it != open.end(); ++it) {
                    oldest = it->second < oldest->second ? it : oldest;
                }
                end(oldest);
            }
            Session session;
            session.inbound = !outbound;
            session.hour = line.hour;
            session.minute = line.minute;
            all.push_back(session);
            open[line.pid] = all.size() - 1;
            continue;
        }
        if (std::string ended; EndedProcess(line.text, ended)) {
            if (const auto found = open.find(ended); found != open.end()) {
                end(found);
            }
            continue;
        }
        const auto found = open.find(line.pid);
        if (found == open.end()) {
            continue;
        }
        Session& session = all[found->second];
        std::string rest;
        if (StartsWith(line.text, "done (")) {
            end(found);
        } else if (!session.named && Word(line.text, "SYS", rest)) {
            session.named = true;
            session.system = ShownText(rest, number, board);
        } else if (!session.located && Word(line.text, "LOC", rest)) {
            session.located = true;
            session.location = ShownText(rest, number, board);
        } else if (!session.addressed && Word(line.text, "addr:", rest)) {
            session.addressed = Address(rest, session.node);
        } else if ((line.level == '?' || line.level == '!') &&
                   (Lower(line.text).find("incorrect password") != std::string::npos ||
                    Lower(line.text).find("bad password") != std::string::npos)) {
            session.refused = true;
        }
    }
    std::vector<Session> listed;
    for (const Session& session : all) {
        if (session.Listed() && listed.size() < limits.listed_sessions) {
            listed.push_back(session);
        }
    }
    return listed;
}

}  // namespace reference

std::vector<quelt::bulletin::LoggedSession> Read(std::string_view log, const quelt::Date& today,
                                                 quelt::BoardCodePage page, std::size_t piece,
                                                 quelt::bulletin::BinkdLogReader::Limits limits) {
    quelt::bulletin::BinkdLogReader reader(today, page, limits);
    quelt::bulletin::LogLines lines(reader);
    for (std::size_t at = 0; at < log.size(); at += piece) {
        lines.Add(log.data() + at, std::min(piece, log.size() - at));
    }
    lines.EndOfFile();
    return reader.Finish();
}

bool Same(const quelt::bulletin::LoggedSession& a, const quelt::bulletin::LoggedSession& b) {
    return a.inbound == b.inbound && a.hour == b.hour && a.minute == b.minute &&
           a.System() == b.System() && a.Location() == b.Location() && a.Node() == b.Node();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    quelt::fuzz::InputBytes input(data, size);
    quelt::Date today;
    today.year = input.Byte();
    today.year |= input.Byte() << 8;
    today.month = input.Byte();
    today.day = input.Byte();
    const std::size_t piece = 1 + input.Byte();
    const quelt::BoardCodePageEntry& board =
        quelt::kBoardCodePages[input.Byte() % quelt::kBoardCodePages.size()];
    const std::string log(input.Rest());

    // The reader's own limits, which so small an input never reaches, and
    // limits small enough for the input to pass them.
    using Limits = quelt::bulletin::BinkdLogReader::Limits;
    for (const Limits limits : {Limits{}, Limits{1 + piece % 4, 1 + piece % 7}}) {
        const std::vector<quelt::bulletin::LoggedSession> whole =
            Read(log, today, board.page, log.size() + 1, limits);
        const std::vector<quelt::bulletin::LoggedSession> in_pieces =
            Read(log, today, board.page, piece, limits);
        Expect(whole.size() == in_pieces.size(), "the pieces change how many sessions are listed");
        for (std::size_t i = 0; i < whole.size() && i < in_pieces.size(); ++i) {
            Expect(Same(whole[i], in_pieces[i]), "the pieces change a listed session");
        }

        const std::vector<reference::Session> expected =
            reference::Sessions(log, today, limits, board.number, board.letters);
        Expect(whole.size() == expected.size(), "not the sessions that the rules list");
        for (std::size_t i = 0; i < whole.size() && i < expected.size(); ++i) {
            const quelt::bulletin::LoggedSession& got = whole[i];
            const reference::Session& want = expected[i];
            Expect(got.inbound == want.inbound, "a session's direction is not the log's");
            Expect(got.hour == want.hour && got.minute == want.minute,
                   "a session's time is not its start's");
            const auto one_of = [](std::string_view text, const std::vector<std::string>& forms) {
                return std::find(forms.begin(), forms.end(), text) != forms.end();
            };
            Expect(one_of(got.System(), want.system),
                   "a session's system name is not the one sent");
            Expect(one_of(got.Location(), want.location),
                   "a session's location is not the one sent");
            for (const std::string_view text : {got.System(), got.Location()}) {
                for (const char c : text) {
                    Expect(!quelt::bulletin::IsControlByte(static_cast<unsigned char>(c)),
                           "a name holds a control byte");
                }
            }
            Expect(got.Node() == want.node, "a session's node is not its first address");
        }
    }
    return 0;
}
