// The callers section: the callers log LASTCALL.BBS of the BBS, one
// fixed-column line per caller that is not left out.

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

// Failure locations of the checks in this file (segment kSegmentCallers).
constexpr FailureLocation kLogOpen{kSegmentCallers, 0x0010};
constexpr FailureLocation kLogAtEnd{kSegmentCallers, 0x0011};
constexpr FailureLocation kLogRead{kSegmentCallers, 0x0012};
constexpr FailureLocation kLogClose{kSegmentCallers, 0x0013};
constexpr FailureLocation kLineWrite{kSegmentCallers, 0x0020};

/*
 * CallerRecord, one entry of LASTCALL.BBS: 118 bytes, little-endian, no header
 * and nothing between entries. A text is a length byte followed by its
 * characters inside a field of fixed room; a length byte above the room counts
 * as the room.
 *
 *   offset  size  field           use
 *        0     1  (unused)
 *        1    36  RealName        text, room 35: compared with ExcludedName; shown
 *                                 unless handles are used
 *       37    36  Handle          text, room 35: shown when handles are used
 *       73    26  ExtraText       text, room 25: the last column
 *       99     2  Figure          unsigned 16-bit: the second column
 *      101     4  CallCount       signed 32-bit: right-justified; exactly 1 blinks
 *      105     6  StartText       text, room 5: before the arrow
 *      111     6  EndText         text, room 5: after the arrow
 *      117     1  AttributeFlags  bit 0: the caller is hidden
 */
constexpr std::size_t kCallerRecordBytes = 118;

constexpr TextField kRealName{1, 35};
constexpr TextField kHandle{37, 35};
constexpr TextField kExtraText{73, 25};
constexpr std::size_t kFigureOffset = 99;
constexpr std::size_t kCallCountOffset = 101;
constexpr TextField kStartText{105, 5};
constexpr TextField kEndText{111, 5};
constexpr std::size_t kAttributeFlagsOffset = 117;
constexpr std::uint8_t kHiddenBit = 0x01;

// One record: kCallerRecordBytes bytes inside a read block.
using CallerRecord = const std::uint8_t*;

std::uint16_t Figure(CallerRecord record) {
    return static_cast<std::uint16_t>(Uint16At(record, kFigureOffset));
}

std::int32_t CallCount(CallerRecord record) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(record[kCallCountOffset + i]) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

constexpr std::string_view kBlinkOn = "\x1b[5m";
constexpr std::string_view kBlinkOff = "\x1b[0m";

// Appends the caller's line, CR LF included, to the block.
void AppendCallerLine(LineBlock& line, CallerRecord record, bool use_handles) {
    line.AppendBlanks(2);
    const std::string_view name = FieldText(record, use_handles ? kHandle : kRealName);
    static_assert(kRealName.room >= 23 && kHandle.room >= 23);
    line.AppendFittedField<23>(name.data(), name.size());
    line.AppendBlanks(2);
    line.AppendNumberFitted(Figure(record), 5);
    line.AppendBlanks(2);
    const std::string_view start = FieldText(record, kStartText);
    line.AppendStoredField<kStartText.room>(start.data(), start.size());
    line.Append(" -> ");
    const std::string_view end = FieldText(record, kEndText);
    line.AppendStoredField<kEndText.room>(end.data(), end.size());
    line.AppendBlanks(2);
    const std::int32_t call_count = CallCount(record);
    if (call_count == 1) {
        line.Append(kBlinkOn);
    }
    line.AppendNumberRightJustified(call_count, 5);
    if (call_count == 1) {
        line.Append(kBlinkOff);
    }
    line.AppendBlanks(2);
    const std::string_view extra = FieldText(record, kExtraText);
    static_assert(kExtraText.room >= 22);
    line.AppendFittedField<22>(extra.data(), extra.size());
    line.Append("\r\n");
}

}  // namespace

void AddCallerLine(const BulletinJob& job, const std::uint8_t* record, LineBlock& block) {
    if (job.exclude_name) {
        const std::string_view real_name = FieldText(record, kRealName);
        if (real_name.size() == job.excluded_name.size() &&
            std::memcmp(real_name.data(), job.excluded_name.data(), real_name.size()) == 0) {
            return;
        }
    }
    if (!job.show_hidden && (record[kAttributeFlagsOffset] & kHiddenBit) != 0) {
        return;
    }
    AppendCallerLine(block, record, job.use_handles);
}

void WriteCallersSections(const BulletinJob& job, std::span<const SectionTarget> targets) {
    // A section that no bulletin lists leaves its data file unopened.
    if (targets.empty()) {
        return;
    }
    for (const SectionTarget& target : targets) {
        WarnOfTemplate(job, target.header_template,
                       CopyTemplate(job.files, target.header_template, *target.bulletin));
    }

    const Text path = job.host_directory("RA") + "LASTCALL.BBS";
    if (!FileExists(job.files, path)) {
        return;
    }

    files::InputFile log;
    const files::FileCode opened = log.Open(job.files, path);
    CheckFile(opened, kLogOpen, path, log.Explanation());
    const std::uint64_t size = log.Size();
    SectionLines lines(targets, kLineWrite, size);
    ForEachRecord<kCallerRecordBytes>(log, {kLogAtEnd, kLogRead}, [&](CallerRecord record) {
        AddCallerLine(job, record, lines.Block());
        lines.LineAdded();
    });
    lines.Finish();
    CheckFile(log.Close(), kLogClose, log.Path());
    if (job.note) {
        job.note("callers log", path,
                 Counted(size / kCallerRecordBytes, "record") + ", " +
                     Counted(lines.Lines(), "caller") + " listed");
    }
}

}  // namespace quelt::bulletin
