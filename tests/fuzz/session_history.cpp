// Fuzz target: the sessions' lines of a session history (INBOUND.HIS,
// OUTBOUND.HIS): which sessions are today's, which node is left out, and the
// lines, for records in any order.
//
// Input: today's date (year as two bytes, low first, then month and day), the
// excluded node's length and characters (/X:<node>), then the records that
// follow the history's first one.
//
// Each whole record must give exactly the line of its plain reference form
// when its date key is today's and its node is not the excluded one, and
// nothing otherwise. No control byte of a field reaches the line: its only
// ones are the final CR LF.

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

constexpr std::size_t kSessionRecordBytes = 102;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    namespace reference = quelt::fuzz::reference;
    static const quelt::fuzz::Board& board = quelt::fuzz::Board::Get();

    quelt::fuzz::InputBytes input(data, size);
    quelt::fuzz::SectionChoices section;
    section.today.year = input.Byte();
    section.today.year |= input.Byte() << 8;
    section.today.month = input.Byte();
    section.today.day = input.Byte();
    section.excluded_node = std::string(input.Bytes(input.Byte()));
    const std::string_view history = input.Rest();
    const quelt::bulletin::BulletinJob job = quelt::fuzz::SectionJob(board, section);
    const std::string today_key = reference::DateKey(static_cast<unsigned>(section.today.year),
                                                     static_cast<unsigned>(section.today.month),
                                                     static_cast<unsigned>(section.today.day));
    Expect(job.today_key == today_key, "today's date key is not the one its date gives");

    // The records with the room after them that the line builders may read.
    std::vector<std::uint8_t> records(history.begin(), history.end());
    records.resize(history.size() + quelt::bulletin::LineBuffer::kFieldReadBytes);
    static quelt::bulletin::LineBlock block;
    block.Clear();
    quelt::bulletin::SessionLineMaker line_maker(job);
    for (std::size_t at = 0; at + kSessionRecordBytes <= history.size();
         at += kSessionRecordBytes) {
        const std::uint8_t* record = records.data() + at;
        block.Reserve(quelt::bulletin::kMaxLineBytes);
        const std::size_t before = block.length;
        line_maker.Add(record, block);
        const std::string line(block.View().substr(before));

        const bool today =
            reference::DateKey(reference::Uint16(record, 0), reference::Uint16(record, 2),
                               reference::Uint16(record, 4)) == today_key;
        if (!today) {
            Expect(line.empty(), "a session of another day has a line");
        } else if (reference::NodeText(record) == section.excluded_node) {
            Expect(line.empty(), "a session of the excluded node has a line");
        } else {
            Expect(line == reference::SessionLine(record),
                   "a session's line is not the one its record gives");
            Expect(reference::OnlyOwnControls(line, {}),
                   "a control byte of a field reaches a session's line");
        }
        if (quelt::bulletin::LineBlockFull(block)) {
            block.Clear();
        }
    }
    return 0;
}
