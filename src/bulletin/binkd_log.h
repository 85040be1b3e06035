#pragma once
// binkd's text log as the source of the mail sessions: today's sessions, told
// inbound and outbound as the log tells them, each with its start time, the
// remote's system name and location, and its first address.
//
// binkd writes one line per event, each session's lines under the process id
// of the process that ran it, the lines of sessions at the same time mixed:
//
//   + 25 Dec 15:48:31 [14949] call to 2:280/1@fidonet            we call
//   + 25 Dec 15:48:31 [14950] incoming session with 127.0.0.1    they call
//   - 25 Dec 15:48:32 [14949] SYS Lighthouse Hub
//   - 25 Dec 15:48:32 [14949] LOC Harbour Town, Norway
//   + 25 Dec 15:48:32 [14949] addr: 2:280/1@fidonet              one per address
//   ? 25 Dec 15:48:32 [14950] `CRAM-MD5-...': incorrect password
//   + 25 Dec 15:48:40 [14949] done (to 2:280/1@fidonet, OK, S/R: 0/0 (0/0 bytes))
//     25 Dec 15:48:40 [14948] rc(14949)=0                         its process ended
//
// The first character is the line's level ('!' an error, '?' a warning). The
// date has a day and a month but no year, in local time.
//
// Which sessions are listed: those that started today (see below) and got an
// address from the remote, whether they ended OK, ended "failed" (a link that
// broke, a remote that was killed) or have no end line (still running, or
// binkd was killed). Left out are the calls that never got an address (nobody
// answered, or the remote hung up first) and the sessions refused for a wrong
// password, whose address the remote only claimed.
//
// Today: a log kept for a year or more holds last year's same day too, and
// lines carry no year. Today's sessions are those of the last stretch of
// lines dated today: a line of another date after lines of today's date means
// that those were of another year. Only a line of the day before does not end
// today's stretch: binkd's processes may write one late, around midnight.
//
// Memory is bounded whatever the log holds: at most kMaxOpenSessions sessions
// are open at once (past that the one that began first is taken as ended), and
// at most kMaxListedSessions are listed, the first of the day (a session that
// begins once that many have ended listed is not kept at all).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/code_pages.h"
#include "base/date.h"
#include "base/text.h"
#include "bulletin/line_buffer.h"
#include "files/files.h"

namespace quelt::bulletin {

// One listed session, its texts ready for the session line.
struct LoggedSession {
    // Characters shown of the system name and location.
    static constexpr std::size_t kShownChars = 25;

    // Each text in the board's code page, blanks after it for the fixed-size
    // copies of the line builder.
    char system[LineBuffer::kFieldReadBytes];
    char location[LineBuffer::kFieldReadBytes];
    char node[LineBuffer::kFieldReadBytes];  // Zone:Net/Node, and .Point unless 0
    std::uint8_t system_length = 0;
    std::uint8_t location_length = 0;
    std::uint8_t node_length = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    bool inbound = false;

    LoggedSession();
    std::string_view System() const { return {system, system_length}; }
    std::string_view Location() const { return {location, location_length}; }
    std::string_view Node() const { return {node, node_length}; }
};

// Reads the lines of a log in order and keeps today's sessions: only those of
// the current stretch of today's lines, and of the sessions still open only
// their process ids. Lines of other days cost a comparison of their date.
class BinkdLogReader {
  public:
    // Lines longer than this are taken as far as this: all that matters of a
    // line comes early in it.
    static constexpr std::size_t kMaxLineBytes = 512;
    // binkd runs as many sessions at once as its maxservers and maxclients
    // allow, a few dozen on a busy hub; a session stays open here past its
    // process only when binkd was killed, or its end line was lost.
    static constexpr std::size_t kMaxOpenSessions = 1000;
    // A busy hub holds some hundreds of sessions a day, 800 in the benchmark's
    // log: this is a session every 1.7 seconds around the clock.
    static constexpr std::size_t kMaxListedSessions = 50000;

    struct Limits {
        std::size_t open_sessions = kMaxOpenSessions;
        std::size_t listed_sessions = kMaxListedSessions;
    };

    // The names are turned into the board's code page (bulletin/code_page.h).
    BinkdLogReader(const Date& today, BoardCodePage code_page);
    BinkdLogReader(const Date& today, BoardCodePage code_page, Limits limits);

    // One line, without its line end (a carriage return before it is allowed).
    void AddLine(std::string_view line) {
        if (line.size() > kDateAt + kDateBytes &&
            std::memcmp(line.data() + kDateAt, today_, kDateBytes) == 0) {
            AddLineOfToday(line);
        } else if (in_today_ || !saw_session_line_) {
            AddLineOfOtherDay(line);
        }
    }

    // True once a line that starts a session has been read, of any day.
    bool SawSessionLine() const { return saw_session_line_; }
    // True when more sessions of today were open at once than the limit, and
    // the oldest were taken as ended.
    bool OpenLimitReached() const { return open_limit_reached_; }
    // True when today has more sessions to list than the limit: Finish gives
    // the first ones.
    bool ListedLimitReached() const { return listed_limit_reached_; }

    // The listed sessions of today, in the order of their starts. Sessions
    // that have no end line count as they stand.
    std::vector<LoggedSession> Finish();

  private:
    // "25 Dec" after the level and a blank.
    static constexpr std::size_t kDateAt = 2;
    static constexpr std::size_t kDateBytes = 6;

    struct Entry {
        LoggedSession session;
        std::uint32_t pid = 0;
        bool open = true;
        bool addressed = false;
        bool refused = false;
        bool named = false;
        bool located = false;
        bool Listed() const { return addressed && !refused; }
    };

    void AddLineOfToday(std::string_view line);
    void AddLineOfOtherDay(std::string_view line);
    void StartSession(std::uint32_t pid, unsigned hour, unsigned minute, bool inbound);
    void Close(Entry& entry);
    // Closes the open session that began first, to make room for another.
    void CloseOldestOpen();
    // Drops the entries that will never be listed once they are the greater
    // part, or once the entries reach their limit.
    void CompactIfWorth();
    void Compact();
    void Clear();

    struct DayOfYear {
        unsigned month = 0;
        unsigned day = 0;
    };

    char today_[kDateBytes];
    DayOfYear day_before_;
    BoardCodePage code_page_;
    Limits limits_;
    bool in_today_ = false;
    bool saw_session_line_ = false;
    bool open_limit_reached_ = false;
    bool listed_limit_reached_ = false;
    std::vector<Entry> entries_;  // today's sessions, in the order of their starts
    std::unordered_map<std::uint32_t, std::size_t> open_;  // process id: entry
    std::size_t closed_unlisted_ = 0;                      // entries that will never be listed
    std::size_t closed_listed_ = 0;                        // entries that are listed for good
    std::size_t oldest_open_ = 0;                          // no open entry comes before this one
};

// Splits the bytes of a log into lines for the reader, in pieces of any size.
class LogLines {
  public:
    explicit LogLines(BinkdLogReader& reader) : reader_(reader) {}

    void Add(const char* data, std::size_t size);
    // The end of a file: a last line without its line end is a line too.
    void EndOfFile();

  private:
    void Keep(const char* data, std::size_t size);

    BinkdLogReader& reader_;
    // The start of a line that a piece ended in.
    char carried_[BinkdLogReader::kMaxLineBytes];
    std::size_t carried_bytes_ = 0;
};

// What binkd's log gave.
struct BinkdLog {
    bool found = false;               // the log or its rotated part exists
    bool rotated_found = false;       // the rotated part exists
    bool log_found = false;           // the log itself exists
    bool saw_session_line = false;    // of any day
    bool open_limit_reached = false;  // see BinkdLogReader
    bool listed_limit_reached = false;
    std::vector<LoggedSession> sessions;  // today's, in the order of their starts
};

// Reads the log whose path text is given: first its rotated part (the same
// name with ".1" appended), then the log itself, as one stream. An older part
// that is compressed is never today's, and is not read. A failed file
// operation ends the run, its line naming the log that QUELT_BINKD_LOG names
// as well as the file. The names come in the board's code page.
BinkdLog ReadBinkdLog(const files::HostFileSystem& files, const Date& today, const Text& log_path,
                      BoardCodePage code_page);

}  // namespace quelt::bulletin
