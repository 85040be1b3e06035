// quelt-board: writes the data files that quelt reads from a BBS installation:
// CONFIG.RA and LASTCALL.BBS into the BBS directory, INBOUND.HIS and
// OUTBOUND.HIS into the mail program's directory, and on request binkd's log.
// Without --size, --callers or --sessions it writes the small example board;
// with them a board for the benchmark. The session histories are dated
// relative to "today" (the local date unless --date is given), since quelt
// lists only the sessions of the current date.

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// Little-endian field writers into a zeroed record. A text field is a count
// byte followed by the characters; a text longer than the field's capacity
// keeps its first ones.
void PutU16(unsigned char* record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<unsigned char>(value & 0xFF);
    record[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void PutI32(unsigned char* record, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        record[offset + i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
    }
}

void PutText(unsigned char* record, std::size_t offset, std::size_t capacity,
             std::string_view text) {
    const std::size_t length = text.size() < capacity ? text.size() : capacity;
    record[offset] = static_cast<unsigned char>(length);
    std::memcpy(record + offset + 1, text.data(), length);
}

/* CONFIG.RA, the BBS configuration. Only these fields are filled; every other
   byte of the 6,331 is zero.
     offset  812  BulletinPath     count byte + text   where the bulletins go
     offset 1258  CreditName       count byte + text   named by the credit line
     offset 1374  ExcludedName     count byte + text   caller left out of the list
     offset 1490  ExcludeNameFlag  1 byte              non-zero: leave ExcludedName out */
constexpr std::size_t kConfigSize = 6331;
constexpr std::size_t kBulletinPathAt = 812;
constexpr std::size_t kCreditNameAt = 1258;
constexpr std::size_t kExcludedNameAt = 1374;
constexpr std::size_t kExcludeNameFlagAt = 1490;
constexpr std::size_t kExcludedNameCapacity = kExcludeNameFlagAt - kExcludedNameAt - 1;
constexpr std::size_t kCreditNameCapacity = kExcludedNameAt - kCreditNameAt - 1;
constexpr std::size_t kBulletinPathCapacity = kCreditNameAt - kBulletinPathAt - 1;

/* CallerRecord, one entry of LASTCALL.BBS, 118 bytes:
     0    1  unused
     1   36  RealName        count byte + 35 characters
    37   36  Handle          count byte + 35 characters
    73   26  ExtraText       count byte + 25 characters
    99    2  Figure          unsigned 16-bit
   101    4  CallCount       signed 32-bit
   105    6  StartText       count byte + 5 characters
   111    6  EndText         count byte + 5 characters
   117    1  AttributeFlags  bit 0: hidden caller */
constexpr std::size_t kCallerSize = 118;

/* SessionRecord, one entry of INBOUND.HIS or OUTBOUND.HIS, 102 bytes, all
   numbers unsigned 16-bit:
     0 Year   2 Month   4 Day   6 Hour   8 Minute   10 unused
    12 Zone  14 Net    16 Node 18 Point (0: none)
    20  31  FirstText   count byte + 30 characters
    51  51  SecondText  count byte + 50 characters
   The first record of a history is never listed; it is written here as a
   header that names the file. */
constexpr std::size_t kSessionSize = 102;

struct Caller {
    std::string_view real_name;
    std::string_view handle;
    std::string_view extra_text;
    std::uint16_t figure = 0;
    std::int32_t call_count = 0;
    std::string_view start_text;
    std::string_view end_text;
    bool hidden = false;
};

struct Node {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;
};

struct Session {
    int days_ago = 0;  // 0: today
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    Node node;
    std::string_view first_text;   // the remote system's name
    std::string_view second_text;  // its location, as the mail program stores it
};

constexpr std::string_view kCreditName = "Harbour Light BBS";
constexpr std::string_view kSysopName = "Harald Brinkmann";

// The board's callers log in file order. The sysop's own call is in it and is
// left out through ExcludedName; two callers are hidden (left out with /D).
constexpr std::array<Caller, 12> kCallers{{
    {"Margit Oestergaard-Lindqvist", "Nightjar", "Aarhus, Denmark", 28800, 214, "07:58", "08:12",
     false},
    {"Tobias Wendelin", "Cobalt", "Bremen", 14400, 57, "08:12", "08:47", false},
    {"Ruth Abernathy", "Wren", "Leeds, England", 2400, 1, "09:03", "09:20", false},
    {kSysopName, "The Keeper", "Local console", 0, 3012, "09:30", "10:15", false},
    {"Jean-Baptiste Delacroix-Moreau", "Lamplighter", "Lyon, France", 33600, 88, "10:21", "10:34",
     false},
    {"Piet van der Hoeven", "Ghost", "Rotterdam, Netherlands", 19200, 402, "11:02", "11:40", true},
    {"Anna Kowalczyk", "Quill", "Gdansk, Poland", 9600, 13, "12:15", "12:22", false},
    {"Sven Ragnarsson", "Frostbyte", "Tromso, Norway", 57600, 7, "12:40", "13:05", false},
    {"Claudia Ferreira-Santos", "Moth", "Porto, Portugal", 28800, 65, "14:00", "14:02", true},
    {"Oliver St. John-Fairweather", "Tinker", "Bristol, England", 14400, 1290, "15:30", "16:45",
     false},
    {"Mehmet Yilmaz", "Kestrel", "Izmir, Turkey", 28800, 31, "17:05", "17:19", false},
    {"Ingrid Haugen", "Saltmarsh", "Stavanger, Norway", 2400, 2, "18:44", "19:01", false},
}};

constexpr Node kHub{2, 280, 1, 0};
constexpr Node kHubPoint{2, 280, 1, 5};
constexpr Node kNeighbour{2, 280, 112, 0};
constexpr Node kRegion{2, 2454, 30, 0};
constexpr Node kOverseas{1, 105, 42, 0};
constexpr Node kOwnPoint{2, 280, 7, 1};

constexpr std::array<Session, 8> kInbound{{
    {1, 22, 10, kHub, "Lighthouse Hub", "Harbour Town, Norway"},
    {1, 23, 55, kNeighbour, "The Tidewater Exchange", "Bremerhaven, Germany"},
    {0, 0, 15, kHub, "Lighthouse Hub", "Harbour Town, Norway"},
    {0, 2, 30, kRegion, "Northern Lights Online", "Trondheim, Norway"},
    {0, 3, 5, kHubPoint, "Ellen's Point", "Harbour Town, Norway"},
    {0, 6, 48, kOverseas, "Cascade Crossing BBS", "Lake Oswego, Oregon, United States"},
    {0, 9, 12, kHub, "Lighthouse Hub", "Harbour Town, Norway"},
    {0, 13, 37, kOwnPoint, "Keeper's Reading Room", "Harbour Light, upstairs"},
}};

constexpr std::array<Session, 7> kOutbound{{
    {1, 23, 0, kHub, "Lighthouse Hub", "Harbour Town, Norway"},
    {0, 0, 20, kHub, "Lighthouse Hub", "Harbour Town, Norway"},
    {0, 1, 0, kNeighbour, "The Tidewater Exchange", "Bremerhaven, Germany"},
    {0, 4, 44, kOverseas, "Cascade Crossing BBS", "Lake Oswego, Oregon, United States"},
    {0, 7, 9, kHubPoint, "Ellen's Point", "Harbour Town, Norway"},
    {0, 9, 30, kHub, "Lighthouse Hub", "Harbour Town, Norway"},
    {0, 12, 1, kRegion, "Northern Lights Online", "Trondheim, Norway"},
}};

struct Options {
    fs::path ra_directory = ".";
    fs::path fd_directory = ".";
    std::string bulletin_path = "bulletins";
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> callers;
    std::optional<std::uint32_t> sessions;
    std::string dates = "half";
    std::optional<std::chrono::year_month_day> today;
    std::optional<fs::path> binkd_log;
    std::uint32_t log_days = 366;
    std::uint32_t log_sessions = 800;
};

// How a benchmark board dates its sessions.
enum class Dates {
    kHalf,         // every second session today, the others the day before
    kSorted,       // a hundred days in date order, the last hundredth today
    kAlternating,  // as sorted, but the earlier sessions alternate between two days
};

std::chrono::year_month_day LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("cannot read the local date");
    }
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::chrono::year_month_day DaysBefore(const std::chrono::year_month_day& date, int days) {
    return std::chrono::year_month_day{std::chrono::sys_days{date} - std::chrono::days{days}};
}

// Writes a file in large blocks and reports any failure with the file's name.
class OutputFile {
  public:
    explicit OutputFile(const fs::path& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) {
            Fail("cannot create");
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    void Write(const Bytes& bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            Fail("cannot write");
        }
    }

    void Close() {
        std::FILE* const file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            Fail("cannot write");
        }
    }

  private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::system_error(errno, std::generic_category(),
                                std::string(what) + " " + path_.string());
    }

    fs::path path_;
    std::FILE* file_ = nullptr;
};

Bytes ConfigRecord(const std::string& bulletin_path) {
    if (bulletin_path.size() > kBulletinPathCapacity) {
        throw std::runtime_error("the bulletin path is longer than CONFIG.RA can hold");
    }
    Bytes config(kConfigSize, 0);
    unsigned char* const record = config.data();
    PutText(record, kBulletinPathAt, kBulletinPathCapacity, bulletin_path);
    PutText(record, kCreditNameAt, kCreditNameCapacity, kCreditName);
    PutText(record, kExcludedNameAt, kExcludedNameCapacity, kSysopName);
    record[kExcludeNameFlagAt] = 1;
    return config;
}

void PutCaller(Bytes& block, std::size_t at, const Caller& caller) {
    unsigned char* const record = block.data() + at;
    PutText(record, 1, 35, caller.real_name);
    PutText(record, 37, 35, caller.handle);
    PutText(record, 73, 25, caller.extra_text);
    PutU16(record, 99, caller.figure);
    PutI32(record, 101, caller.call_count);
    PutText(record, 105, 5, caller.start_text);
    PutText(record, 111, 5, caller.end_text);
    record[117] = caller.hidden ? 1 : 0;
}

void PutSession(Bytes& block, std::size_t at, const std::chrono::year_month_day& date,
                const Session& session) {
    unsigned char* const record = block.data() + at;
    PutU16(record, 0, static_cast<std::uint16_t>(static_cast<int>(date.year())));
    PutU16(record, 2, static_cast<std::uint16_t>(static_cast<unsigned>(date.month())));
    PutU16(record, 4, static_cast<std::uint16_t>(static_cast<unsigned>(date.day())));
    PutU16(record, 6, session.hour);
    PutU16(record, 8, session.minute);
    PutU16(record, 12, session.node.zone);
    PutU16(record, 14, session.node.net);
    PutU16(record, 16, session.node.node);
    PutU16(record, 18, session.node.point);
    PutText(record, 20, 30, session.first_text);
    PutText(record, 51, 50, session.second_text);
}

// A header record: dated today, so that a reader that listed it would show it.
Session HistoryHeader(std::string_view file_name) {
    return Session{0, 0, 0, Node{}, file_name, "session history"};
}

constexpr std::size_t kRecordsPerBlock = 8192;

// Writes `count` callers: the example board's own, or for a benchmark board
// its callers over and over with times and call counts that vary.
void WriteCallers(const fs::path& path, std::uint32_t count, bool example) {
    OutputFile file(path);
    std::array<char, 6> start{};
    std::array<char, 6> end{};
    for (std::uint32_t first = 0; first < count; first += kRecordsPerBlock) {
        const std::uint32_t in_block =
            count - first < kRecordsPerBlock ? count - first : kRecordsPerBlock;
        Bytes block(static_cast<std::size_t>(in_block) * kCallerSize, 0);
        for (std::uint32_t i = 0; i < in_block; ++i) {
            const std::uint32_t index = first + i;
            Caller caller = kCallers[index % kCallers.size()];
            if (!example) {
                const unsigned minute_of_day = (index * 7) % 1440;
                const unsigned end_minute = (minute_of_day + 5 + index % 50) % 1440;
                std::snprintf(start.data(), start.size(), "%02u:%02u", minute_of_day / 60,
                              minute_of_day % 60);
                std::snprintf(end.data(), end.size(), "%02u:%02u", end_minute / 60,
                              end_minute % 60);
                caller.start_text = start.data();
                caller.end_text = end.data();
                caller.call_count = static_cast<std::int32_t>((index * 37) % 2000);
            }
            PutCaller(block, static_cast<std::size_t>(i) * kCallerSize, caller);
        }
        file.Write(block);
    }
    file.Close();
}

// Days before today of the session at `index` (1 to count - 1) of a benchmark
// board's history. Sorted and alternating histories date the same sessions
// today, so that their bulletins are the same.
int DaysAgo(Dates dates, std::uint32_t index, std::uint32_t count) {
    if (dates == Dates::kHalf) {
        return index % 2 == 1 ? 0 : 1;
    }
    constexpr std::uint32_t kDays = 100;
    const std::uint32_t first_today = count - count / kDays;
    if (index >= first_today) {
        return 0;
    }
    if (dates == Dates::kAlternating) {
        return 1 + static_cast<int>(index % 2);
    }
    // Spread over the days before today, the oldest first.
    const std::uint64_t span = first_today > 2 ? first_today - 2 : 1;
    return static_cast<int>(kDays - 1 -
                            (static_cast<std::uint64_t>(index - 1) * (kDays - 2)) / span);
}

// Writes a history of `count` records: a header, then sessions, the example's
// own or, for a benchmark board, the example's sessions over and over, dated
// as `dates` says.
void WriteHistory(const fs::path& path, std::string_view file_name, std::uint32_t count,
                  const std::chrono::year_month_day& today, const Session* sessions,
                  std::size_t session_count, bool example, Dates dates) {
    OutputFile file(path);
    for (std::uint32_t first = 0; first < count; first += kRecordsPerBlock) {
        const std::uint32_t in_block =
            count - first < kRecordsPerBlock ? count - first : kRecordsPerBlock;
        Bytes block(static_cast<std::size_t>(in_block) * kSessionSize, 0);
        for (std::uint32_t i = 0; i < in_block; ++i) {
            const std::uint32_t index = first + i;
            const std::size_t at = static_cast<std::size_t>(i) * kSessionSize;
            if (index == 0) {
                PutSession(block, at, today, HistoryHeader(file_name));
                continue;
            }
            Session session = sessions[(index - 1) % session_count];
            if (example) {
                PutSession(block, at, DaysBefore(today, session.days_ago), session);
                continue;
            }
            session.hour = static_cast<std::uint16_t>((index / 60) % 24);
            session.minute = static_cast<std::uint16_t>(index % 60);
            const int days_ago = DaysAgo(dates, index, count);
            PutSession(block, at, days_ago == 0 ? today : DaysBefore(today, days_ago), session);
        }
        file.Write(block);
    }
    file.Close();
}

// binkd's log of a busy hub: `days` days up to today, `per_day` sessions a day
// in order of time, each in the lines that binkd writes at its default
// loglevel (a call or an incoming session, the remote's names and addresses,
// the options, a file or two, the end, the manager's word that the process
// ended). Some calls get no answer, some callers a wrong password. The day a
// year before today is in it too, as in any log of a year.
void WriteBinkdLog(const fs::path& path, const std::chrono::year_month_day& today,
                   std::uint32_t days, std::uint32_t per_day, const Session* sessions,
                   std::size_t session_count) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    OutputFile file(path);
    Bytes block;
    char line[512];
    std::uint32_t pid = 1000;
    std::uint64_t session_number = 0;
    const auto add = [&](char level, const char* date, unsigned second_of_day, unsigned process,
                         const std::string& text) {
        const int length = std::snprintf(line, sizeof line, "%c %s %02u:%02u:%02u [%u] %s\n", level,
                                         date, second_of_day / 3600, second_of_day / 60 % 60,
                                         second_of_day % 60, process, text.c_str());
        block.insert(block.end(), line, line + std::min<int>(length, sizeof line - 1));
    };
    for (std::uint32_t day = days; day-- > 0;) {
        const std::chrono::year_month_day date = DaysBefore(today, static_cast<int>(day));
        char date_text[8];
        std::snprintf(date_text, sizeof date_text, "%02u %s", static_cast<unsigned>(date.day()),
                      kMonths[static_cast<unsigned>(date.month()) - 1]);
        const unsigned manager = pid++;
        add(' ', date_text, 0, manager, "BEGIN, binkd/1.1a-115/Linux -D /etc/binkd/binkd.cfg");
        for (std::uint32_t i = 0; i < per_day; ++i) {
            const unsigned second = static_cast<unsigned>(std::uint64_t{i} * 86390 / per_day);
            const Session& remote = sessions[session_number % session_count];
            const unsigned kind = static_cast<unsigned>(session_number++ % 40);
            const unsigned process = pid++;
            char address[32];
            std::snprintf(address, sizeof address, "%u:%u/%u%s", remote.node.zone, remote.node.net,
                          remote.node.node, remote.node.point != 0 ? ".1" : "");
            const std::string at = std::string(address) + "@fidonet";
            const bool outbound = kind % 3 == 0;
            if (outbound) {
                add('+', date_text, second, process, "call to " + at);
                add(' ', date_text, second, process, "trying 192.0.2.7 [192.0.2.7]...");
                if (kind == 3 || kind == 21) {
                    add('?', date_text, second, process,
                        "connection to " + at + " failed: Connection refused");
                    add(' ', date_text, second, manager, "rc(" + std::to_string(process) + ")=0");
                    continue;
                }
                add(' ', date_text, second, process, "connected");
                add('+', date_text, second, process, "outgoing session with 192.0.2.7:24554");
            } else {
                add('-', date_text, second, manager, "incoming from 192.0.2.8 (40102)");
                add('+', date_text, second, process, "incoming session with 192.0.2.8");
            }
            add('-', date_text, second, process, "SYS " + std::string(remote.first_text));
            add('-', date_text, second, process, "ZYZ The Sysop");
            add('-', date_text, second, process, "LOC " + std::string(remote.second_text));
            add('-', date_text, second, process, "NDL 115200,TCP,BINKP");
            add('-', date_text, second, process, "VER binkd/1.1a-115/Linux binkp/1.1");
            add('+', date_text, second, process, "addr: " + at);
            add('-', date_text, second, process, "OPT NDA EXTCMD CRYPT GZ");
            if (kind == 7) {
                add('?', date_text, second, process,
                    "`CRAM-MD5-0f0711bf7691d2ac': incorrect password");
                add('+', date_text, second, process,
                    "done (from " + at + ", failed, S/R: 0/0 (0/0 bytes))");
                add(' ', date_text, second, manager, "rc(" + std::to_string(process) + ")=0");
                continue;
            }
            add('+', date_text, second, process, "pwd protected session (MD5)");
            add('-', date_text, second, process, "session in CRYPT mode");
            add('+', date_text, second + 1, process,
                "sending /var/spool/ftn/outb/0000abcd.pkt as 0000abcd.pkt (3140)");
            add('+', date_text, second + 2, process,
                "sent: /var/spool/ftn/outb/0000abcd.pkt (3140, 1570.00 CPS, " + at + ")");
            add('+', date_text, second + 2, process,
                "rcvd: 6f2a10c4.mo0 (21877, 10938.50 CPS, " + at + ")");
            add('+', date_text, second + 3, process,
                std::string("done (") + (outbound ? "to " : "from ") + at +
                    ", OK, S/R: 1/1 (3140/21877 bytes))");
            add(' ', date_text, second + 3, process, "session closed, quitting...");
            add(' ', date_text, second + 3, manager, "rc(" + std::to_string(process) + ")=0");
            if (block.size() >= 1024 * 1024) {
                file.Write(block);
                block.clear();
            }
        }
    }
    file.Write(block);
    file.Close();
}

void PrintUsage(std::ostream& out) {
    out << "Usage: quelt-board [--ra DIR] [--fd DIR] [--bulletin-path TEXT] [--size N]\n"
           "                   [--callers N] [--sessions N] [--dates half|sorted|alternating]\n"
           "                   [--date YYYY-MM-DD] [--binkd-log FILE [--log-days N]\n"
           "                   [--log-sessions N]]\n"
           "Writes CONFIG.RA and LASTCALL.BBS into the --ra directory and INBOUND.HIS and\n"
           "OUTBOUND.HIS into the --fd directory (both default to the current directory).\n"
           "  --bulletin-path TEXT  the bulletin directory stored in CONFIG.RA (default\n"
           "                        \"bulletins\"; a relative one counts from where quelt runs)\n"
           "  --size N              a benchmark board: N callers and N records in each\n"
           "                        history, half of its sessions dated today; without it\n"
           "                        the example board of a dozen callers\n"
           "  --callers N           a benchmark board's number of callers (default: --size)\n"
           "  --sessions N          its records in each history (default: --size)\n"
           "  --dates half          every second session today, the others the day before\n"
           "                        (the default)\n"
           "  --dates sorted        sessions over a hundred days in date order, the last\n"
           "                        hundredth today\n"
           "  --dates alternating   the same, but the sessions before today alternate\n"
           "                        between the two days before it\n"
           "  --date YYYY-MM-DD     the date taken as today (default: the local date)\n"
           "  --binkd-log FILE      also binkd's log of a busy hub: --log-days days up to\n"
           "                        today (default 366: last year's same day is in it),\n"
           "                        --log-sessions sessions a day (default 800)\n";
}

std::uint32_t ParseCount(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
        throw std::invalid_argument("a count must be a positive number, not " + std::string(text));
    }
    return value;
}

std::chrono::year_month_day ParseDate(std::string_view text) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    char rest = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &rest) != 3) {
        throw std::invalid_argument("--date wants YYYY-MM-DD, not " + copy);
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    if (!date.ok() || year < 1980) {
        throw std::invalid_argument("--date names no day: " + copy);
    }
    return date;
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            PrintUsage(std::cout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("unknown option or missing value: " +
                                        std::string(argument));
        }
        const std::string_view value = argv[++i];
        if (argument == "--ra") {
            options.ra_directory = fs::path(value);
        } else if (argument == "--fd") {
            options.fd_directory = fs::path(value);
        } else if (argument == "--bulletin-path") {
            options.bulletin_path = std::string(value);
        } else if (argument == "--size") {
            options.size = ParseCount(value);
        } else if (argument == "--callers") {
            options.callers = ParseCount(value);
        } else if (argument == "--sessions") {
            options.sessions = ParseCount(value);
        } else if (argument == "--dates") {
            options.dates = std::string(value);
        } else if (argument == "--date") {
            options.today = ParseDate(value);
        } else if (argument == "--binkd-log") {
            options.binkd_log = fs::path(value);
        } else if (argument == "--log-days") {
            options.log_days = ParseCount(value);
        } else if (argument == "--log-sessions") {
            options.log_sessions = ParseCount(value);
        } else {
            throw std::invalid_argument("unknown option: " + std::string(argument));
        }
    }
    return options;
}

void WriteBoard(const Options& options) {
    const auto today = options.today ? *options.today : LocalToday();
    const bool example = !options.size && !options.callers && !options.sessions;
    Dates dates = Dates::kHalf;
    if (options.dates == "sorted") {
        dates = Dates::kSorted;
    } else if (options.dates == "alternating") {
        dates = Dates::kAlternating;
    } else if (options.dates != "half") {
        throw std::invalid_argument("--dates wants half, sorted or alternating, not " +
                                    options.dates);
    }
    const std::uint32_t size = options.size.value_or(1000);
    fs::create_directories(options.ra_directory);
    fs::create_directories(options.fd_directory);

    {
        OutputFile config(options.ra_directory / "CONFIG.RA");
        config.Write(ConfigRecord(options.bulletin_path));
        config.Close();
    }
    const std::uint32_t callers =
        example ? static_cast<std::uint32_t>(kCallers.size()) : options.callers.value_or(size);
    WriteCallers(options.ra_directory / "LASTCALL.BBS", callers, example);

    const std::uint32_t inbound =
        example ? static_cast<std::uint32_t>(kInbound.size() + 1) : options.sessions.value_or(size);
    const std::uint32_t outbound = example ? static_cast<std::uint32_t>(kOutbound.size() + 1)
                                           : options.sessions.value_or(size);
    WriteHistory(options.fd_directory / "INBOUND.HIS", "INBOUND.HIS", inbound, today,
                 kInbound.data(), kInbound.size(), example, dates);
    WriteHistory(options.fd_directory / "OUTBOUND.HIS", "OUTBOUND.HIS", outbound, today,
                 kOutbound.data(), kOutbound.size(), example, dates);

    if (options.binkd_log) {
        WriteBinkdLog(*options.binkd_log, today, options.log_days, options.log_sessions,
                      kInbound.data(), kInbound.size());
    }

    char date_text[16] = {};
    std::snprintf(date_text, sizeof date_text, "%04d-%02u-%02u", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
    std::cout << "quelt-board: " << (example ? "example board" : "benchmark board") << " for "
              << date_text << ": " << callers << " callers, " << inbound << " inbound and "
              << outbound << " outbound history records\n";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        WriteBoard(ParseArguments(argc, argv));
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "quelt-board: " << failure.what() << '\n';
        if (dynamic_cast<const std::invalid_argument*>(&failure) != nullptr) {
            PrintUsage(std::cerr);
        }
        return 1;
    }
}
