// The mail-session sections: the sessions of today from a session history of
// the mail program, or from binkd's log, one fixed-column line each, leaving
// out one node.

#include <array>
#include <cstdint>
#include <cstring>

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

// Appends a session's line, CR LF included, to the block: the start time, the
// two texts (each followed by room for a fixed-size copy) fitted to their
// columns, and the node text, followed by room for a fixed-size copy.
void AppendSessionLine(LineBlock& line, unsigned hour, unsigned minute, std::string_view first,
                       std::string_view second, const char* node, std::size_t node_length) {
    line.AppendBlanks(2);
    line.AppendTwoDigits(hour);
    line.Append(":", 1);
    line.AppendTwoDigits(minute);
    line.AppendBlanks(2);
    line.AppendFittedField<25>(first.data(), first.size());
    line.AppendBlanks(2);
    line.AppendFittedField<25>(second.data(), second.size());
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
        CopyTemplate(job.files, target.header_template, *target.bulletin);
    }
    if (!FileExists(job.files, history_path)) {
        return;
    }

    files::InputFile history;
    CheckFile(history.Open(job.files, history_path), kHistoryOpen, history_path);
    bool at_end = true;
    CheckFile(history.AtEnd(at_end), kHistoryAtEnd, history.Path());
    if (!at_end) {
        std::array<std::uint8_t, kSessionRecordBytes> first_record{};
        std::size_t skipped = 0;
        CheckFile(history.Read(first_record.data(), kSessionRecordBytes, skipped), kFirstRecordRead,
                  history.Path());
    }

    SessionLineMaker line_maker(job);
    SectionLines lines(targets, kLineWrite, history.Size());
    const RecordFileChecks checks{kRecordAtEnd, kRecordRead};
    ForEachRecord<kSessionRecordBytes>(history, checks, [&](SessionRecord record) {
        // Most records of a history are of a day before today, in long runs.
        if (line_maker.LeavesOut(DateOf(record))) {
            return;
        }
        line_maker.Add(record, lines.Block());
        lines.LineAdded();
    });
    lines.Finish();
    CheckFile(history.Close(), kHistoryClose, history.Path());
}

void WriteLoggedSessionSections(const BulletinJob& job, std::span<const LoggedSession> sessions,
                                bool inbound, std::span<const SectionTarget> targets) {
    for (const SectionTarget& target : targets) {
        CopyTemplate(job.files, target.header_template, *target.bulletin);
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
}

}  // namespace quelt::bulletin
