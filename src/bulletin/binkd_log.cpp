// binkd's log: its lines parsed, today's sessions kept, the log and its
// rotated part read as one stream.

#include "bulletin/binkd_log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "base/file_check.h"
#include "bulletin/assembly.h"
#include "bulletin/code_page.h"

namespace quelt::bulletin {

namespace {

// Failure locations of the checks in this file (segment kSegmentSessions).
constexpr FailureLocation kLogOpen{kSegmentSessions, 0x0040};
constexpr FailureLocation kLogAtEnd{kSegmentSessions, 0x0041};
constexpr FailureLocation kLogRead{kSegmentSessions, 0x0042};
constexpr FailureLocation kLogClose{kSegmentSessions, 0x0043};
// The existence test has its place in the run's segment, as every other one.
constexpr FailureLocation kLogExists{kSegmentRun, 0x0170};

constexpr std::size_t kReadBytes = 256 * 1024;

// Entries that will never be listed are dropped once there are this many and
// they are the greater part, so that a day of calls that nobody answers does
// not pile up; and at the latest when the entries are this many more than the
// open and listed sessions may be.
constexpr std::size_t kCompactFrom = 1024;

constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/*
 * A line of binkd's log, as binkd formats it ("%c %02d %s %02d:%02d:%02d [%u] %s"):
 *
 *   offset  field
 *        0  level: '!' error, '?' warning, '+', '-', ' ' for the others
 *        2  day, two digits
 *        5  month, three letters (Jan to Dec)
 *        9  HH:MM:SS, local time
 *       18  [process id], then a blank and the text
 */
struct LogLine {
    char level = ' ';
    unsigned day = 0;
    unsigned month = 0;  // 1 to 12
    unsigned hour = 0;
    unsigned minute = 0;
    std::uint32_t pid = 0;
    std::string_view text;
};

bool Digits(std::string_view line, std::size_t at, unsigned& value) {
    const char tens = line[at];
    const char ones = line[at + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
        return false;
    }
    value = static_cast<unsigned>((tens - '0') * 10 + (ones - '0'));
    return true;
}

// The line's parts; false for a line that is not of this form (an empty line,
// a line of something else).
bool ParseLine(std::string_view line, LogLine& parsed) {
    constexpr std::size_t kPidAt = 19;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.size() < kPidAt + 2 || line[1] != ' ' || line[4] != ' ' || line[8] != ' ' ||
        line[11] != ':' || line[14] != ':' || line[17] != ' ' || line[18] != '[') {
        return false;
    }
    unsigned second = 0;
    if (!Digits(line, 2, parsed.day) || !Digits(line, 9, parsed.hour) ||
        !Digits(line, 12, parsed.minute) || !Digits(line, 15, second) || parsed.day < 1 ||
        parsed.day > 31 || parsed.hour > 23 || parsed.minute > 59 || second > 60) {
        return false;
    }
    const std::string_view month = line.substr(5, 3);
    const auto found = std::find(std::begin(kMonths), std::end(kMonths), month);
    if (found == std::end(kMonths)) {
        return false;
    }
    parsed.month = static_cast<unsigned>(found - std::begin(kMonths)) + 1;
    const char* const digits = line.data() + kPidAt;
    const char* const end = line.data() + line.size();
    const auto [after, error] = std::from_chars(digits, end, parsed.pid);
    if (error != std::errc() || after == end || *after != ']') {
        return false;
    }
    parsed.level = line[0];
    std::string_view text(after + 1, static_cast<std::size_t>(end - after - 1));
    if (!text.empty()) {
        if (text.front() != ' ') {
            return false;
        }
        text.remove_prefix(1);
    }
    parsed.text = text;
    return true;
}

enum class Start { kNone, kOutbound, kInbound };

Start StartOf(std::string_view text) {
    if (text.starts_with("call to ")) {
        return Start::kOutbound;
    }
    if (text.starts_with("incoming session with ")) {
        return Start::kInbound;
    }
    return Start::kNone;
}

// The number of a process that a line of binkd's managers says has ended:
// "rc(14949)=0" after a session, "process 14949 exited by signal 9" after a
// session that was killed.
bool EndedProcess(std::string_view text, std::uint32_t& pid) {
    std::string_view rest;
    std::string_view after;
    if (text.starts_with("rc(")) {
        rest = text.substr(3);
        after = ")=";
    } else if (text.starts_with("process ")) {
        rest = text.substr(8);
        after = " exited";
    } else {
        return false;
    }
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    return error == std::errc() &&
           rest.substr(static_cast<std::size_t>(end - rest.data())).starts_with(after);
}

// The rest of the text after a word and a blank ("SYS Lighthouse Hub"), also
// for the word alone; false for a text of another word.
bool AfterWord(std::string_view text, std::string_view word, std::string_view& rest) {
    if (!text.starts_with(word)) {
        return false;
    }
    rest = text.substr(word.size());
    if (rest.empty()) {
        return true;
    }
    if (rest.front() != ' ') {
        return false;
    }
    rest.remove_prefix(1);
    return true;
}

// One number of an address: 1 to 5 digits, at most 65535.
bool AddressNumber(std::string_view& text, unsigned& value) {
    const auto [after, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::size_t used = static_cast<std::size_t>(after - text.data());
    if (error != std::errc() || used > 5 || value > 65535) {
        return false;
    }
    text.remove_prefix(used);
    return true;
}

bool Take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// Zone:Net/Node[.Point] followed by the end, "@domain" or a blank: its node
// text, as the session histories' addresses are written.
bool NodeTextOf(std::string_view address, LoggedSession& session) {
    unsigned zone = 0;
    unsigned net = 0;
    unsigned node = 0;
    unsigned point = 0;
    if (!AddressNumber(address, zone) || !Take(address, ':') || !AddressNumber(address, net) ||
        !Take(address, '/') || !AddressNumber(address, node)) {
        return false;
    }
    if (Take(address, '.') && !AddressNumber(address, point)) {
        return false;
    }
    if (!address.empty() && address.front() != '@' && address.front() != ' ') {
        return false;
    }
    LineBuffer text;
    text.length = 0;
    text.AppendNumber(zone);
    text.Append(":", 1);
    text.AppendNumber(net);
    text.Append("/", 1);
    text.AppendNumber(node);
    if (point != 0) {
        text.Append(".", 1);
        text.AppendNumber(point);
    }
    std::memcpy(session.node, text.bytes, text.length);
    session.node_length = static_cast<std::uint8_t>(text.length);
    return true;
}

unsigned DaysIn(unsigned month, int year) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsFolded(std::string_view text, std::string_view lower_word) {
    return std::search(text.begin(), text.end(), lower_word.begin(), lower_word.end(),
                       [](char a, char b) { return LowerAscii(a) == b; }) != text.end();
}

// What binkd logs when a password does not match: "`...': incorrect password"
// for a remote that we refused, "rerror: Bad password" for a remote that
// refused us.
bool RefusesPassword(const LogLine& line) {
    return (line.level == '!' || line.level == '?') &&
           (ContainsFolded(line.text, "incorrect password") ||
            ContainsFolded(line.text, "bad password"));
}

}  // namespace

LoggedSession::LoggedSession() {
    std::memset(system, ' ', sizeof system);
    std::memset(location, ' ', sizeof location);
    std::memset(node, ' ', sizeof node);
}

BinkdLogReader::BinkdLogReader(const Date& today, BoardCodePage code_page)
    : BinkdLogReader(today, code_page, Limits{}) {}

BinkdLogReader::BinkdLogReader(const Date& today, BoardCodePage code_page, Limits limits)
    : code_page_(code_page), limits_(limits) {
    limits_.open_sessions = std::max<std::size_t>(limits_.open_sessions, 1);
    // A date that no line can have matches none: lines hold no line feed.
    std::memset(today_, '\n', sizeof today_);
    if (today.month >= 1 && today.month <= 12 && today.day >= 1 && today.day <= 31) {
        today_[0] = static_cast<char>('0' + today.day / 10);
        today_[1] = static_cast<char>('0' + today.day % 10);
        today_[2] = ' ';
        std::memcpy(today_ + 3, kMonths[today.month - 1].data(), 3);
        if (today.day > 1) {
            day_before_ = {static_cast<unsigned>(today.month),
                           static_cast<unsigned>(today.day - 1)};
        } else {
            const unsigned month = today.month == 1 ? 12 : static_cast<unsigned>(today.month - 1);
            day_before_ = {month, DaysIn(month, today.year)};
        }
    }
}

void BinkdLogReader::AddLineOfOtherDay(std::string_view line) {
    LogLine parsed;
    if (!ParseLine(line, parsed)) {
        return;
    }
    if (!saw_session_line_ && StartOf(parsed.text) != Start::kNone) {
        saw_session_line_ = true;
    }
    // Around midnight the processes of binkd may write a line of the day
    // before after one of today: lines of yesterday never end today's lines.
    if (in_today_ && (parsed.month != day_before_.month || parsed.day != day_before_.day)) {
        // The lines of today's date so far were of another year.
        Clear();
    }
}

void BinkdLogReader::Clear() {
    in_today_ = false;
    open_limit_reached_ = false;
    listed_limit_reached_ = false;
    entries_.clear();
    open_.clear();
    closed_unlisted_ = 0;
    closed_listed_ = 0;
    oldest_open_ = 0;
}

void BinkdLogReader::StartSession(std::uint32_t pid, unsigned hour, unsigned minute, bool inbound) {
    // A process id seen again starts a new session: the one before it
    // ended without an end line.
    if (const auto found = open_.find(pid); found != open_.end()) {
        Close(entries_[found->second]);
        open_.erase(found);
    }
    if (closed_listed_ >= limits_.listed_sessions) {
        // The first sessions of the day fill the bulletin: later ones are
        // never listed, and their lines belong to no session kept.
        listed_limit_reached_ = true;
        return;
    }
    if (open_.size() >= limits_.open_sessions) {
        open_limit_reached_ = true;
        CloseOldestOpen();
    }
    if (entries_.size() >= limits_.open_sessions + limits_.listed_sessions + kCompactFrom) {
        // The open and the listed entries are fewer by kCompactFrom at least:
        // the rest will never be listed.
        Compact();
    }
    Entry& entry = entries_.emplace_back();
    entry.pid = pid;
    entry.session.hour = static_cast<std::uint8_t>(hour);
    entry.session.minute = static_cast<std::uint8_t>(minute);
    entry.session.inbound = inbound;
    open_[pid] = entries_.size() - 1;
}

void BinkdLogReader::CloseOldestOpen() {
    while (oldest_open_ < entries_.size() && !entries_[oldest_open_].open) {
        ++oldest_open_;
    }
    if (oldest_open_ < entries_.size()) {
        Entry& oldest = entries_[oldest_open_];
        open_.erase(oldest.pid);
        Close(oldest);
    }
}

void BinkdLogReader::AddLineOfToday(std::string_view line) {
    LogLine parsed;
    if (!ParseLine(line, parsed)) {
        return;
    }
    in_today_ = true;
    const Start start = StartOf(parsed.text);
    if (start != Start::kNone) {
        saw_session_line_ = true;
        StartSession(parsed.pid, parsed.hour, parsed.minute, start == Start::kInbound);
        return;
    }
    if (std::uint32_t ended = 0; EndedProcess(parsed.text, ended)) {
        // The process of a session has ended, whether or not it wrote an end
        // line: a call that nobody answered writes none.
        if (const auto found = open_.find(ended); found != open_.end()) {
            Close(entries_[found->second]);
            open_.erase(found);
            CompactIfWorth();
        }
        return;
    }
    const auto found = open_.find(parsed.pid);
    if (found == open_.end()) {
        return;  // not a session's line, or one of a session that began before today
    }
    Entry& entry = entries_[found->second];
    LoggedSession& session = entry.session;
    std::string_view rest;
    if (parsed.text.starts_with("done (")) {
        Close(entry);
        open_.erase(found);
        CompactIfWorth();
    } else if (!entry.named && AfterWord(parsed.text, "SYS", rest)) {
        entry.named = true;
        session.system_length = static_cast<std::uint8_t>(
            ToBoardCodePage(rest, code_page_, session.system, LoggedSession::kShownChars));
    } else if (!entry.located && AfterWord(parsed.text, "LOC", rest)) {
        entry.located = true;
        session.location_length = static_cast<std::uint8_t>(
            ToBoardCodePage(rest, code_page_, session.location, LoggedSession::kShownChars));
    } else if (!entry.addressed && AfterWord(parsed.text, "addr:", rest)) {
        entry.addressed = NodeTextOf(rest, session);
    } else if (RefusesPassword(parsed)) {
        entry.refused = true;
    }
}

void BinkdLogReader::Close(Entry& entry) {
    entry.open = false;
    if (entry.Listed()) {
        ++closed_listed_;
    } else {
        ++closed_unlisted_;
    }
}

void BinkdLogReader::CompactIfWorth() {
    if (closed_unlisted_ >= kCompactFrom && closed_unlisted_ * 2 > entries_.size()) {
        Compact();
    }
}

void BinkdLogReader::Compact() {
    std::size_t kept = 0;
    oldest_open_ = entries_.size();
    for (Entry& entry : entries_) {
        if (entry.open || entry.Listed()) {
            if (entry.open && oldest_open_ == entries_.size()) {
                oldest_open_ = kept;
            }
            entries_[kept++] = entry;
        }
    }
    oldest_open_ = std::min(oldest_open_, kept);
    entries_.resize(kept);
    open_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].open) {
            open_[entries_[i].pid] = i;
        }
    }
    closed_unlisted_ = 0;
}

std::vector<LoggedSession> BinkdLogReader::Finish() {
    std::vector<LoggedSession> listed;
    for (const Entry& entry : entries_) {
        if (entry.Listed()) {
            if (listed.size() == limits_.listed_sessions) {
                listed_limit_reached_ = true;
                break;
            }
            listed.push_back(entry.session);
        }
    }
    const bool open_limit_reached = open_limit_reached_;
    const bool listed_limit_reached = listed_limit_reached_;
    Clear();
    open_limit_reached_ = open_limit_reached;
    listed_limit_reached_ = listed_limit_reached;
    return listed;
}

void LogLines::Keep(const char* data, std::size_t size) {
    const std::size_t kept = std::min(size, sizeof carried_ - carried_bytes_);
    std::memcpy(carried_ + carried_bytes_, data, kept);
    carried_bytes_ += kept;
}

void LogLines::Add(const char* data, std::size_t size) {
    while (size > 0) {
        const void* found = std::memchr(data, '\n', size);
        if (found == nullptr) {
            Keep(data, size);
            return;
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (carried_bytes_ == 0) {
            reader_.AddLine({data, std::min(length, BinkdLogReader::kMaxLineBytes)});
        } else {
            Keep(data, length);
            reader_.AddLine({carried_, carried_bytes_});
            carried_bytes_ = 0;
        }
        data += length + 1;
        size -= length + 1;
    }
}

void LogLines::EndOfFile() {
    if (carried_bytes_ > 0) {
        reader_.AddLine({carried_, carried_bytes_});
        carried_bytes_ = 0;
    }
}

BinkdLog ReadBinkdLog(const files::HostFileSystem& files, const Date& today, const Text& log_path,
                      BoardCodePage code_page) {
    BinkdLog log;
    BinkdLogReader reader(today, code_page);
    LogLines lines(reader);
    std::unique_ptr<char[]> block;
    const Text rotated = log_path + ".1";
    // A failure names the file, and says which log the sysop gave: the
    // rotated part is a file that the sysop never named.
    const std::string given = files::HostPath(files, log_path).value_or(log_path);
    const std::string rotated_words =
        "binkd's rotated log, read before " + given + ", the log that QUELT_BINKD_LOG names";
    const std::string log_words = "the log that QUELT_BINKD_LOG names";
    for (const bool is_rotated : {true, false}) {
        const Text& path = is_rotated ? rotated : log_path;
        const std::string_view words = is_rotated ? rotated_words : log_words;
        bool exists = false;
        std::string refusal;
        const files::FileCode looked = files::FileExists(files, path, exists, refusal);
        CheckFile(looked, kLogExists, path,
                  refusal.empty() ? std::string(words) : refusal + " (" + std::string(words) + ")");
        if (!exists) {
            continue;
        }
        log.found = true;
        (is_rotated ? log.rotated_found : log.log_found) = true;
        files::InputFile file;
        const files::FileCode opened = file.Open(files, path);
        // What the file is, when it is no regular file, and which of the logs.
        const std::string explanation =
            file.Explanation().empty()
                ? std::string(words)
                : std::string(file.Explanation()) + " (" + std::string(words) + ")";
        CheckFile(opened, kLogOpen, path, explanation);
        if (!block) {
            // Left unfilled: only the bytes read are looked at.
            block.reset(new char[kReadBytes]);
        }
        for (;;) {
            bool at_end = true;
            CheckFile(file.AtEnd(at_end), kLogAtEnd, file.Path(), words);
            if (at_end) {
                break;
            }
            std::size_t got = 0;
            CheckFile(file.Read(block.get(), kReadBytes, got), kLogRead, file.Path(), words);
            lines.Add(block.get(), got);
            if (got < kReadBytes) {
                break;
            }
        }
        lines.EndOfFile();
        CheckFile(file.Close(), kLogClose, file.Path(), words);
    }
    log.saw_session_line = reader.SawSessionLine();
    log.sessions = reader.Finish();
    log.open_limit_reached = reader.OpenLimitReached();
    log.listed_limit_reached = reader.ListedLimitReached();
    return log;
}

}  // namespace quelt::bulletin
