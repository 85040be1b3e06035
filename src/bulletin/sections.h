#pragma once
// The section writers for several bulletins at once: a callers log or session
// history is read once and each line goes to every bulletin that lists the
// section. Each bulletin receives exactly what writing it alone would give: its
// header template, then the lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/file_check.h"
#include "base/text.h"
#include "bulletin/line_buffer.h"
#include "bulletin/state.h"
#include "files/files.h"

namespace quelt::bulletin {

struct SectionTarget {
    Text header_template;
    files::BulletinFile* bulletin = nullptr;
};

void WriteCallersSections(const BulletinJob& job, std::span<const SectionTarget> targets);

// The line of one caller of the callers log, CR LF included, appended to the
// block (reserved for kMaxLineBytes) unless the job leaves the caller out (the
// excluded name, or a hidden caller while hidden callers are not shown).
// `record` is a whole record followed by at least LineBuffer::kFieldReadBytes
// readable bytes, as in the block of ForEachRecord.
void AddCallerLine(const BulletinJob& job, const std::uint8_t* record, LineBlock& block);

// Whether a date is today, remembered for the dates met so far in a small
// table indexed by a hash of the date: a history holds few distinct dates, in
// whatever order, and the date key is built once for each of them. A date is
// a record's year, month and day as stored, with a bit above them that no
// zero-filled value has.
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
            const unsigned month = (date >> 16) & 0xFFFF;
            const unsigned day = (date >> 32) & 0xFFFF;
            any_dated_ =
                any_dated_ || slot.today || (month >= 1 && month <= 12 && day >= 1 && day <= 31);
        }
        return slot.today;
    }

    // True once a date has been met that is today's or names a day of a month.
    bool AnyDated() const { return any_dated_; }

  private:
    static constexpr unsigned kSlotBits = 6;

    struct Slot {
        std::uint64_t date = 0;
        bool today = false;
    };

    std::string_view today_key_;
    std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
    LineBuffer key_;
    bool any_dated_ = false;
};

// The lines of the sessions that a history lists: those of today, other than
// the excluded node's. Fed the history's records in order, after its first
// one; each record as for AddCallerLine.
class SessionLineMaker {
  public:
    explicit SessionLineMaker(const BulletinJob& job)
        : excluded_node_(job.excluded_node), today_dates_(job.today_key) {}

    // Appends the session's line, CR LF included, when the history lists it.
    void Add(const std::uint8_t* record, LineBlock& block);

    // True when a record of this date (as Add takes it from the record) is
    // left out without more ado: one of the last two dates found not to be
    // today. The record loop asks this in place, before a call to Add, and
    // leaves the dates remembered as Add would.
    // True when one of the records added so far is dated: today, or a day of
    // a month. A history whose records are none is no history of sessions.
    bool AnyDated() const { return today_dates_.AnyDated(); }

    bool LeavesOut(std::uint64_t date) {
        if (date == other_date_) {
            return true;
        }
        if (date == other_date_before_) {
            other_date_before_ = other_date_;
            other_date_ = date;
            return true;
        }
        return false;
    }

  private:
    std::string_view excluded_node_;
    TodayDates today_dates_;
    // Histories hold long runs of sessions of one date, or sessions of two
    // dates in turn: the last date found to be today and the last two found
    // not to be are compared first.
    std::uint64_t today_date_ = 0;
    std::uint64_t other_date_ = 0;
    std::uint64_t other_date_before_ = 0;

    // A history's sessions are with a few nodes, over and over: the text of
    // each node met, and whether it is the excluded one, kept in a small table
    // indexed by a hash of the record's four node numbers.
    struct NodeSlot {
        std::uint64_t numbers = 0;
        bool filled = false;
        bool excluded = false;
        std::uint8_t length = 0;
        // The text, and room after it for the fixed-size copy into a line.
        char text[LineBuffer::kFieldReadBytes];
    };
    static constexpr unsigned kNodeSlotBits = 4;
    const NodeSlot& NodeOf(const std::uint8_t* record);

    std::array<NodeSlot, std::size_t{1} << kNodeSlotBits> nodes_{};
    LineBuffer node_;
};

// The lines of a section, gathered in a block and written to every bulletin
// that lists the section whenever the next line might not fit, and at Finish.
//
// A large section is written by a helper thread: from a certain block on,
// each full block is handed to it and the next one is filled meanwhile (two
// blocks take turns), so that building the lines and the kernel's copying of
// them into the bulletins overlap. That pays only where the writes themselves
// have become slow, on files of tens of megabytes: the helper takes over from
// the fourth block when the data file holds 64 MiB or more, and after 8 MiB of
// lines otherwise. A write that fails there ends the run at the next
// hand-over, or at Finish, with the same check, code and file as if it had been
// written here; a smaller section, or a run where no thread can be started,
// writes every block itself.
class SectionLines {
  public:
    // `data_bytes` is the size of the data file that the lines come from.
    SectionLines(std::span<const SectionTarget> targets, FailureLocation write_check,
                 std::uint64_t data_bytes);
    SectionLines(const SectionLines&) = delete;
    SectionLines& operator=(const SectionLines&) = delete;
    // Waits for the helper's last write: a run that ends early never leaves
    // it writing to a bulletin.
    ~SectionLines();

    // Where the next line is appended, CR LF included.
    LineBlock& Block() {
        block_->Reserve(kMaxLineBytes);
        return *block_;
    }

    // Called after each line, or after a record that gave none.
    void LineAdded() {
        lines_ += block_->length != length_seen_ ? 1 : 0;
        if (LineBlockFull(*block_)) {
            WriteBlock();
        }
        length_seen_ = block_->length;
    }

    void Finish();

    // The lines added so far.
    std::uint64_t Lines() const { return lines_; }

  private:
    // Blocks written here before the helper is started, for a large data file
    // and for any other.
    static constexpr int kBlocksAloneFromLargeFile = 3;
    static constexpr int kBlocksAlone = 32;
    static constexpr std::uint64_t kLargeDataFileBytes = std::uint64_t{64} * 1024 * 1024;

    struct Handover;

    void WriteBlock();
    bool StartHelper();
    // Hands the full block to the helper once it has written the previous one.
    void HandOver(LineBlock* full);
    // Waits until the helper has written what it was given, then checks it.
    void WaitForHelper();
    void StopHelper();

    std::span<const SectionTarget> targets_;
    FailureLocation write_check_;
    LineBlock first_block_;
    LineBlock* block_ = &first_block_;
    int blocks_alone_;
    int blocks_written_ = 0;
    std::unique_ptr<Handover> helper_;  // null until a helper is started
    std::uint64_t lines_ = 0;
    std::size_t length_seen_ = 0;  // of the block, after the last line added
};

// "1 record", "12 records": a count for a check's notes.
std::string Counted(std::uint64_t count, std::string_view thing);

struct RecordFileChecks {
    FailureLocation at_end;
    FailureLocation read;
};

// Hands every whole record of `RecordBytes` bytes, from the file's current
// place to its end, to `visit`, reading many records at a time into one fixed
// block. A read comes up short only at the end of the file. A last record that
// is shorter than the others is one that its program is still writing: taken
// as it is, it would mix its first bytes with the previous record's rest, so it
// is dropped. Always inlined, so that each section's per-record work compiles
// into one loop as if written out in place.
template <std::size_t RecordBytes, typename Visit>
[[gnu::always_inline]] inline void ForEachRecord(files::InputFile& file, RecordFileChecks checks,
                                                 Visit&& visit) {
    constexpr std::size_t kRecordsPerRead = 2048;
    // Room after the last record for the fixed-size field copies of LineBuffer.
    // Left unfilled, so that a small file touches no more of it than it fills;
    // the room after the records read is zeroed after each read.
    std::array<std::uint8_t, RecordBytes * kRecordsPerRead + LineBuffer::kFieldReadBytes> block;
    for (;;) {
        bool at_end = true;
        CheckFile(file.AtEnd(at_end), checks.at_end, file.Path());
        if (at_end) {
            return;
        }
        std::size_t got = 0;
        CheckFile(file.Read(block.data(), RecordBytes * kRecordsPerRead, got), checks.read,
                  file.Path());
        std::memset(block.data() + got, 0, LineBuffer::kFieldReadBytes);
        const std::size_t whole_records = got / RecordBytes;
        for (std::size_t i = 0; i < whole_records; ++i) {
            visit(static_cast<const std::uint8_t*>(block.data() + i * RecordBytes));
        }
        if (got % RecordBytes != 0) {
            return;
        }
    }
}
// The section of a session history for every bulletin that lists it, and a
// warning (through the job) for a history that is not one of the mail
// program's.
void WriteSessionSections(const BulletinJob& job, const Text& history_path,
                          std::span<const SectionTarget> targets);

struct LoggedSession;
// The section of binkd's inbound or outbound sessions for every bulletin that
// lists it: the header, then the line of each session of that direction.
void WriteLoggedSessionSections(const BulletinJob& job, std::span<const LoggedSession> sessions,
                                bool inbound, std::span<const SectionTarget> targets);

}  // namespace quelt::bulletin
