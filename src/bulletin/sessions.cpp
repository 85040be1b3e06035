// The mail-session sections: the sessions of today from a session history of
// the mail program, one fixed-column line each, leaving out one node.

#include <array>
#include <cstdint>
#include <cstring>

#include "base/file_check.h"
#include "bulletin/assembly.h"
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

// Appends the session's line, CR LF included, to the block.
void AppendSessionLine(LineBlock& line, SessionRecord record, const LineBuffer& node) {
    line.AppendBlanks(2);
    line.AppendTwoDigits(Uint16At(record, kHourOffset));
    line.Append(":", 1);
    line.AppendTwoDigits(Uint16At(record, kMinuteOffset));
    line.AppendBlanks(2);
    const std::string_view first = FieldText(record, kFirstText);
    static_assert(kFirstText.room >= 25 && kSecondText.room >= 25);
    line.AppendFittedField<25>(first.data(), first.size());
    line.AppendBlanks(2);
    const std::string_view second = FieldText(record, kSecondText);
    line.AppendFittedField<25>(second.data(), second.size());
    line.AppendBlanks(2);
    line.Append(node.View());
    line.Append("\r\n");
}

// A record's year, month and day as stored, with a bit above them that no
// zero-filled value has.
std::uint64_t DateOf(SessionRecord record) {
    return std::uint64_t{Uint16At(record, kYearOffset)} |
           std::uint64_t{Uint16At(record, kMonthOffset)} << 16 |
           std::uint64_t{Uint16At(record, kDayOffset)} << 32 | std::uint64_t{1} << 48;
}

// Whether a date is today, remembered for the dates met so far in a small
// table indexed by a hash of the date: a history holds few distinct dates, in
// whatever order, and the date key is built once for each of them.
class TodayDates {
  public:
    explicit TodayDates(std::string_view today_key) : today_key_(today_key) {}

    bool IsToday(std::uint64_t date) {
        Slot& slot = slots_[(date * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
        if (slot.date != date) {
            slot.date = date;
            BuildDateKey(key_, static_cast<unsigned>(date & 0xFFFF),
                         static_cast<unsigned>((date >> 16) & 0xFFFF),
                         static_cast<unsigned>((date >> 32) & 0xFFFF));
            slot.today = key_.View() == today_key_;
        }
        return slot.today;
    }

  private:
    static constexpr unsigned kSlotBits = 6;

    struct Slot {
        std::uint64_t date = 0;
        bool today = false;
    };

    std::string_view today_key_;
    std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
    LineBuffer key_;
};

bool Equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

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

    const std::string_view today_key = job.today_key;
    const std::string_view excluded_node = job.excluded_node;

    platform::InputFile history;
    CheckFile(history.Open(job.files, history_path), kHistoryOpen);
    bool at_end = true;
    CheckFile(history.AtEnd(at_end), kHistoryAtEnd);
    if (!at_end) {
        std::array<std::uint8_t, kSessionRecordBytes> first_record{};
        std::size_t skipped = 0;
        CheckFile(history.Read(first_record.data(), kSessionRecordBytes, skipped),
                  kFirstRecordRead);
    }

    // Histories hold long runs of sessions of one date, or sessions of two
    // dates in turn: the last date found to be today and the last two found
    // not to be are compared first.
    TodayDates today_dates(today_key);
    std::uint64_t today_date = 0;
    std::uint64_t other_date = 0;
    std::uint64_t other_date_before = 0;
    LineBuffer node;
    SectionLines lines(targets, kLineWrite);
    const RecordFileChecks checks{kRecordAtEnd, kRecordRead};
    ForEachRecord<kSessionRecordBytes>(history, checks, [&](SessionRecord record) {
        const std::uint64_t date = DateOf(record);
        if (date == other_date) {
            return;
        }
        if (date != today_date) {
            if (date == other_date_before || !today_dates.IsToday(date)) {
                other_date_before = other_date;
                other_date = date;
                return;
            }
            today_date = date;
        }
        BuildNodeText(node, record);
        if (Equal(node.View(), excluded_node)) {
            return;
        }
        AppendSessionLine(lines.Block(), record, node);
        lines.LineAdded();
    });
    lines.Finish();
    CheckFile(history.Close(), kHistoryClose);
}

}  // namespace quelt::bulletin
