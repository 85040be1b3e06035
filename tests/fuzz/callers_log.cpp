// Fuzz target: the callers' lines of the callers log LASTCALL.BBS, under every
// combination of the options that shape them.
//
// Input: one byte of choices, then the excluded name's length and characters
// (CONFIG.RA's ExcludedName, of which the run keeps the first 35 while the
// flag is set), then the records of LASTCALL.BBS.
//   bit 0  /H (handles instead of real names)
//   bit 1  /D (hidden callers left out)
//   bit 2  ExcludeNameFlag set
//
// Each whole record must give exactly the line of its plain reference form,
// unless the choices leave the caller out, and nothing else. No control byte
// of a field reaches the line: its only ones are the blink codes around a
// count of 1 and the final CR LF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/line_buffer.h"
#include "bulletin/sections.h"
#include "harness.h"
#include "reference_lines.h"

namespace {

constexpr std::size_t kCallerRecordBytes = 118;
constexpr std::size_t kAttributeFlagsOffset = 117;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    namespace reference = quelt::fuzz::reference;
    static const quelt::fuzz::Board& board = quelt::fuzz::Board::Get();

    quelt::fuzz::InputBytes input(data, size);
    const unsigned choices = input.Byte();
    const std::string_view name = input.Bytes(input.Byte());
    const std::string_view log = input.Rest();

    quelt::fuzz::SectionChoices section;
    section.use_handles = (choices & 1U) != 0;
    section.show_hidden = (choices & 2U) == 0;
    section.exclude_name = (choices & 4U) != 0;
    section.excluded_name = section.exclude_name ? std::string(name.substr(0, 35)) : "";
    const quelt::bulletin::BulletinJob job = quelt::fuzz::SectionJob(board, section);

    // The records with the room after them that the line builders may read.
    std::vector<std::uint8_t> records(log.begin(), log.end());
    records.resize(log.size() + quelt::bulletin::LineBuffer::kFieldReadBytes);
    static quelt::bulletin::LineBlock block;
    block.Clear();
    for (std::size_t at = 0; at + kCallerRecordBytes <= log.size(); at += kCallerRecordBytes) {
        const std::uint8_t* record = records.data() + at;
        block.Reserve(quelt::bulletin::kMaxLineBytes);
        const std::size_t before = block.length;
        quelt::bulletin::AddCallerLine(job, record, block);
        const std::string line(block.View().substr(before));

        const bool excluded =
            section.exclude_name && reference::FieldText(record, 1, 35) == section.excluded_name;
        const bool hidden = (record[kAttributeFlagsOffset] & 1U) != 0;
        if (excluded || (hidden && !section.show_hidden)) {
            Expect(line.empty(), "a caller that the options leave out has a line");
        } else {
            Expect(line == reference::CallerLine(record, section.use_handles),
                   "a caller's line is not the one its record gives");
            const bool blinks = reference::CallCount(record) == 1;
            Expect(blinks ? reference::OnlyOwnControls(line, {"\x1b[5m", "\x1b[0m"})
                          : reference::OnlyOwnControls(line, {}),
                   "a control byte of a field reaches a caller's line");
        }
        if (quelt::bulletin::LineBlockFull(block)) {
            block.Clear();
        }
    }
    return 0;
}
