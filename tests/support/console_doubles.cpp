#include "console_doubles.h"

#include <gtest/gtest.h>

#include <utility>

namespace quelt::testing {

void VirtualClock::Pause(std::uint16_t delay_ms) {
    waits.push_back(Wait{WaitKind::kPause, delay_ms});
    total_ms += delay_ms;
    if (on_wait) {
        on_wait(waits.back());
    }
}

void VirtualClock::WaitRetrace() {
    waits.push_back(Wait{WaitKind::kRetrace, 0});
    ++retraces;
    if (on_wait) {
        on_wait(waits.back());
    }
}

std::vector<std::uint16_t> VirtualClock::Pauses_ms() const {
    std::vector<std::uint16_t> pauses;
    for (const Wait& wait : waits) {
        if (wait.kind == WaitKind::kPause) {
            pauses.push_back(wait.delay_ms);
        }
    }
    return pauses;
}

ScriptedKeyboard::ScriptedKeyboard(std::vector<Key> script) : keys(script.begin(), script.end()) {}

void ScriptedKeyboard::Add(std::uint8_t character, int polls_before_waiting) {
    keys.push_back(Key{character, polls_before_waiting});
}

bool ScriptedKeyboard::KeyWaiting() {
    ++polls;
    if (keys.empty()) {
        ADD_FAILURE() << "KeyWaiting polled with no scripted key left";
        return true;
    }
    if (keys.front().polls_before_waiting > 0) {
        --keys.front().polls_before_waiting;
        return false;
    }
    return true;
}

std::uint8_t ScriptedKeyboard::TakeKey() {
    ++keys_taken;
    if (keys.empty()) {
        ADD_FAILURE() << "TakeKey called with no scripted key left";
        return 0;
    }
    const std::uint8_t character = keys.front().character;
    keys.pop_front();
    return character;
}

void RecordingMonitor::ReadStartScreen(console::VgaState& vga) {
    calls.push_back(Call::kReadStartScreen);
    vga.cells = start_screen.cells;
    vga.cursor_column = start_screen.cursor_column;
    vga.cursor_row = start_screen.cursor_row;
}

std::optional<console::CursorPosition> RecordingMonitor::BeginDrawing() {
    calls.push_back(Call::kBeginDrawing);
    return reported_cursor;
}

void RecordingMonitor::Present(const console::VgaState& vga) {
    calls.push_back(Call::kPresent);
    if (keep_frames) {
        frames.push_back(vga);
    }
}

void RecordingMonitor::AnnounceError(std::string_view message) {
    calls.push_back(Call::kAnnounceError);
    announced.emplace_back(message);
}

void RecordingMonitor::EndDrawing(const console::VgaState& vga, console::MonitorEnd how) {
    calls.push_back(Call::kEndDrawing);
    end_frame = vga;
    end_how = how;
}

int RecordingMonitor::CountOf(Call call) const {
    int count = 0;
    for (const Call made : calls) {
        count += made == call ? 1 : 0;
    }
    return count;
}

console::VgaState RecordingMonitor::BlankScreen(std::uint8_t attribute) {
    console::VgaState vga;
    for (std::size_t offset = 0; offset < console::kScreenBytes; offset += 2) {
        vga.cells[offset] = ' ';
        vga.cells[offset + 1] = attribute;
    }
    return vga;
}

std::string RowText(const console::VgaState& vga, int column, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += static_cast<char>(vga.cells[console::CellOffset(column + i, row)]);
    }
    return text;
}

std::uint8_t CellAttribute(const console::VgaState& vga, int column, int row) {
    return vga.cells[console::CellOffset(column, row) + 1];
}

}  // namespace quelt::testing
