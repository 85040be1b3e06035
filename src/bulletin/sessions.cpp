// The mail-session sections: the sessions of today from a session history of
// the mail program, or from binkd's log, one fixed-column line each, leaving
// out one node; and a word to the sysop about a history that is none.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/file_check.h"
#include "bulletin/assembly.h"
#include "bulletin/binkd_log.h"
#include "bulletin/line_buffer.h"
#include "bulletin/record_fields.h"
#include "bulletin/sections.h"

namespace quelt::bulletin {

namespace {

// Failure locations of the checks in this file (segment kSegmentSessions).
constexpr FailureLocation kHistoryOpen{kSegmentSessions, 0x0010};
constexpr FailureLocation kHistoryAtEnd{kSegmentSessions, 0x0011};
constexpr FailureLocation kFirstRecordRead{kSegmentSessions, 0x0012};
constexpr FailureLocation kRecordAtEnd{kSegmentSessions, 0x0013};
constexpr FailureLocation kRecordRead{kSegmentSessions, 0x0014};
constexpr FailureLocation kHistoryClose{kSegmentSessions, 0x0015};
constexpr FailureLocation kLineWrite{kSegmentSessions, 0x0020};
constexpr FailureLocation kLoggedLineWrite{kSegmentSessions, 0x0021};

/*
 * SessionRecord, one entry of INBOUND.HIS or OUTBOUND.HIS: 102 bytes, unsigned
 * 16-bit little-endian numbers, nothing between entries. The first entry of a
 * history is never listed. A text is a length byte followed by its characters
 * inside a field of fixed room; a length byte above the room counts as the room.
 *
 *   offset  size  field       use
 *        0     2  Year        last two characters of its decimal text count
 *        2     2  Month
 *        4     2  Day
 *        6     2  Hour        shown
 *        8     2  Minute      shown
 *       10     2  (unused)
 *       12     2  Zone        remote node address
 *       14     2  Net
 *       16     2  Node
 *       18     2  Point       0: no point
 *       20    31  FirstText   text, room 30: the second column
 *       51    51  SecondText  text, room 50: the third column
 */
constexpr std::size_t kSessionRecordBytes = 102;

constexpr std::size_t kYearOffset = 0;
constexpr std::size_t kMonthOffset = 2;
constexpr std::size_t kDayOffset = 4;
constexpr std::size_t kHourOffset = 6;
constexpr std::size_t kMinuteOffset = 8;
constexpr std::size_t kZoneOffset = 12;
constexpr std::size_t kNetOffset = 14;
constexpr std::size_t kNodeOffset = 16;
constexpr std::size_t kPointOffset = 18;

constexpr TextField kFirstText{20, 30};
constexpr TextField kSecondText{51, 50};

// One record: kSessionRecordBytes bytes inside the read block.
using SessionRecord = const std::uint8_t*;

// Longest node text: four five-digit numbers and three separators.
constexpr std::size_t kMaxNodeChars = 23;

// Zone:Net/Node, and .Point when the point is not 0.
void BuildNodeText(LineBuffer& node, SessionRecord record) {
    // Nothing of the node text relies on blanks, so the buffer is not blanked.
    node.length = 0;
    node.AppendNumber(Uint16At(record, kZoneOffset));
    node.Append(":", 1);
    node.AppendNumber(Uint16At(record, kNetOffset));
    node.Append("/", 1);
    node.AppendNumber(Uint16At(record, kNodeOffset));
    const unsigned point = Uint16At(record, kPointOffset);
    if (point != 0) {
        node.Append(".", 1);
        node.AppendNumber(point);
    }
}

// A caller's terminal moves to the next row as soon as it writes column 80:
// a session's line ends by column 79. The location is cut shorter for a line
// whose node text would reach further (a point of a five-digit node, or an
// hour of three digits or more before it), so that the node text moves left
// into the location's column and is always shown whole.
constexpr std::size_t kLineColumns = 79;
constexpr std::size_t kLocationWidth = 25;
// The columns before the location when the hour and minute are of two digits
// or more each (up to five): the time, the name and three gaps of two blanks.
constexpr std::size_t kMostBeforeLocation = 2 + 11 + 2 + 25 + 2;
static_assert(kMostBeforeLocation + 2 + kMaxNodeChars < kLineColumns,
              "the longest time and node text leave the location a column");

// Appends a session's line, CR LF included, to the block: the start time, the
// two texts (each followed by room for a fixed-size copy) fitted to their
// columns, and the node text, followed by room for a fixed-size copy.
void AppendSessionLine(LineBlock& line, unsigned hour, unsigned minute, std::string_view first,
                       std::string_view second, const char* node, std::size_t node_length) {
    const std::size_t start = line.length;
    line.AppendBlanks(2);
    line.AppendTwoDigits(hour);
    line.Append(":", 1);
    line.AppendTwoDigits(minute);
    line.AppendBlanks(2);
    line.AppendFittedField<25>(first.data(), first.size());
    line.AppendBlanks(2);
    const std::size_t before_location = line.length - start;
    const std::size_t room = kLineColumns - before_location - 2 - node_length;
    if (room >= kLocationWidth) {
        line.AppendFittedField<kLocationWidth>(second.data(), second.size());
    } else {
        line.AppendFittedField<kLocationWidth>(second.data(), second.size(), room);
    }
    line.AppendBlanks(2);
    line.AppendPiece(node, node_length);
    line.Append("\r\n");
}

// The line of a record; `node` is its node text, followed by room for a
// fixed-size copy.
void AppendSessionLine(LineBlock& line, SessionRecord record, const char* node,
                       std::size_t node_length) {
    static_assert(kFirstText.room >= 25 && kSecondText.room >= 25);
    AppendSessionLine(line, Uint16At(record, kHourOffset), Uint16At(record, kMinuteOffset),
                      FieldText(record, kFirstText), FieldText(record, kSecondText), node,
                      node_length);
}

// A record's year, month and day as stored, with a bit above them that no
// zero-filled value has.
std::uint64_t DateOf(SessionRecord record) {
    return std::uint64_t{Uint16At(record, kYearOffset)} |
           std::uint64_t{Uint16At(record, kMonthOffset)} << 16 |
           std::uint64_t{Uint16At(record, kDayOffset)} << 32 | std::uint64_t{1} << 48;
}

bool Equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The first records of a history, read on their own: the first record, which
// is never listed, and enough after it to tell a history of another kind.
constexpr std::size_t kFirstRecordsBytes = 12 * kSessionRecordBytes;

/*
 * binkd's own session histories (its options fdinhist and fdouthist) are not
 * the mail program's: 116-byte records, little-endian.
 *
 *   offset  size  field
 *        0     8  zone, net, node, point: 16-bit numbers
 *        8    16  domain, NUL-ended
 *       24     4  start, Unix seconds
 *       28     4  end, Unix seconds
 *       32    32  system name, NUL-ended
 *       64    40  location, NUL-ended
 *      104    12  byte counts
 */
constexpr std::size_t kBinkdRecordBytes = 116;

std::uint32_t Uint32At(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

bool NulEnded(const std::uint8_t* bytes, std::size_t offset, std::size_t room) {
    return std::memchr(bytes + offset, 0, room) != nullptr;
}

// True when the file is a whole number of binkd's records and each of those
// among its first bytes has their shape: a domain of printable characters,
// texts that end in NUL within their room, a start and no earlier end.
bool LooksLikeBinkdHistory(const std::uint8_t* first, std::size_t got, std::uint64_t size) {
    if (size == 0 || size % kBinkdRecordBytes != 0 || got < kBinkdRecordBytes) {
        return false;
    }
    for (std::size_t at = 0; at + kBinkdRecordBytes <= got; at += kBinkdRecordBytes) {
        const std::uint8_t* record = first + at;
        const std::uint32_t start = Uint32At(record, 24);
        if (start == 0 || Uint32At(record, 28) < start || !NulEnded(record, 8, 16) ||
            !NulEnded(record, 32, 32) || !NulEnded(record, 64, 40)) {
            return false;
        }
        for (const std::uint8_t* c = record + 8; *c != 0; ++c) {
            if (*c <= ' ' || *c > '~') {
                return false;
            }
        }
    }
    return true;
}

// One warning for a history that is not one of the mail program's: binkd's own
// history, a size that is no whole number of records, or records none of which
// is dated. A history of whole, dated records gets none.
void WarnOfHistory(const BulletinJob& job, const Text& path, std::uint64_t size, bool binkd_shaped,
                   bool any_dated) {
    const std::uint64_t records = size / kSessionRecordBytes;
    const bool whole = size % kSessionRecordBytes == 0;
    if (!job.warning || (whole && (records <= 1 || any_dated))) {
        return;
    }
    if (binkd_shaped) {
        job.warning(path,
                    "binkd's own history (116-byte records, as its fdinhist and fdouthist write "
                    "them), which holds no session the way the mail program's does; name "
                    "binkd's log in QUELT_BINKD_LOG instead");
    } else if (!whole) {
        job.warning(path, std::to_string(size) + " bytes, not a whole number of " +
                              std::to_string(kSessionRecordBytes) +
                              "-byte session records: not a session history of the mail "
                              "program, or one cut short; its last " +
                              std::to_string(size % kSessionRecordBytes) + " bytes are left out");
    } else {
        job.warning(path, "none of its " + std::to_string(records - 1) +
                              " session records holds a valid date: not a session history of "
                              "the mail program, and none of it is listed");
    }
}

}  // namespace

void SessionLineMaker::Add(const std::uint8_t* record, LineBlock& block) {
    const std::uint64_t date = DateOf(record);
    if (date == other_date_) {
        return;
    }
    if (date != today_date_) {
        if (date == other_date_before_ || !today_dates_.IsToday(date)) {
            other_date_before_ = other_date_;
            other_date_ = date;
            return;
        }
        today_date_ = date;
    }
    const NodeSlot& node = NodeOf(record);
    if (node.excluded) {
        return;
    }
    AppendSessionLine(block, record, node.text, node.length);
}

const SessionLineMaker::NodeSlot& SessionLineMaker::NodeOf(const std::uint8_t* record) {
    std::uint64_t numbers = 0;
    std::memcpy(&numbers, record + kZoneOffset, sizeof numbers);
    NodeSlot& slot = nodes_[(numbers * 0x9E3779B97F4A7C15u) >> (64 - kNodeSlotBits)];
    if (!slot.filled || slot.numbers != numbers) {
        BuildNodeText(node_, record);
        static_assert(kMaxNodeChars < sizeof slot.text);
        slot.numbers = numbers;
        slot.filled = true;
        slot.excluded = Equal(node_.View(), excluded_node_);
        slot.length = static_cast<std::uint8_t>(node_.length);
        std::memset(slot.text, ' ', sizeof slot.text);
        std::memcpy(slot.text, node_.bytes, node_.length);
    }
    return slot;
}

void WriteSessionSections(const BulletinJob& job, const Text& history_path,
                          std::span<const SectionTarget> targets) {
    // A section that no bulletin lists leaves its data file unopened.
    if (targets.empty()) {
        return;
    }
    for (const SectionTarget& target : targets) {
        WarnOfTemplate(job, target.header_template,
                       CopyTemplate(job.files, target.header_template, *target.bulletin));
    }
    if (!FileExists(job.files, history_path)) {
        return;
    }

    files::InputFile history;
    const files::FileCode opened = history.Open(job.files, history_path);
    CheckFile(opened, kHistoryOpen, history_path, history.Explanation());
    // Its size as it was opened, which a closed file no longer tells.
    const std::uint64_t size = history.Size();
    SessionLineMaker line_maker(job);
    SectionLines lines(targets, kLineWrite, size);
    const auto visit = [&](SessionRecord record) {
        // Most records of a history are of a day before today, in long runs.
        if (line_maker.LeavesOut(DateOf(record))) {
            return;
        }
        line_maker.Add(record, lines.Block());
        lines.LineAdded();
    };

    // The first records are read on their own, to see what kind of file the
    // history is; the first of them is never listed.
    bool at_end = true;
    bool binkd_shaped = false;
    CheckFile(history.AtEnd(at_end), kHistoryAtEnd, history.Path());
    if (!at_end) {
        std::array<std::uint8_t, kFirstRecordsBytes + LineBuffer::kFieldReadBytes> first{};
        std::size_t got = 0;
        CheckFile(history.Read(first.data(), kFirstRecordsBytes, got), kFirstRecordRead,
                  history.Path());
        binkd_shaped = LooksLikeBinkdHistory(first.data(), got, size);
        for (std::size_t at = kSessionRecordBytes; at + kSessionRecordBytes <= got;
             at += kSessionRecordBytes) {
            visit(first.data() + at);
        }
        if (got == kFirstRecordsBytes) {
            const RecordFileChecks checks{kRecordAtEnd, kRecordRead};
            ForEachRecord<kSessionRecordBytes>(history, checks, visit);
        }
    }
    lines.Finish();
    CheckFile(history.Close(), kHistoryClose, history.Path());
    if (job.note) {
        job.note("history", history_path,
                 Counted(size / kSessionRecordBytes, "record") + ", " +
                     Counted(lines.Lines(), "session") + " of today listed");
    }
    WarnOfHistory(job, history_path, size, binkd_shaped, line_maker.AnyDated());
}

void WriteLoggedSessionSections(const BulletinJob& job, std::span<const LoggedSession> sessions,
                                bool inbound, std::span<const SectionTarget> targets) {
    for (const SectionTarget& target : targets) {
        WarnOfTemplate(job, target.header_template,
                       CopyTemplate(job.files, target.header_template, *target.bulletin));
    }
    SectionLines lines(targets, kLoggedLineWrite, 0);
    for (const LoggedSession& session : sessions) {
        if (session.inbound != inbound || Equal(session.Node(), job.excluded_node)) {
            continue;
        }
        AppendSessionLine(lines.Block(), session.hour, session.minute, session.System(),
                          session.Location(), session.node, session.node_length);
        lines.LineAdded();
    }
    lines.Finish();
    if (job.note && !targets.empty()) {
        job.note("binkd's log", job.binkd_log,
                 Counted(lines.Lines(), inbound ? "inbound session" : "outbound session") +
                     " of today listed");
    }
}

}  // namespace quelt::bulletin
