#pragma once
// Test doubles of the console host: a virtual clock that never sleeps, a
// keyboard that plays a script, and a monitor that records what it is shown.
// Hand them to a console::Console (clock, keyboard, monitor) or to
// run::RunProgram.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "console/vga.h"

namespace quelt::testing {

// Records every pause and retrace wait in order; its time only moves by them.
class VirtualClock : public console::Clock {
  public:
    enum class WaitKind { kPause, kRetrace };
    struct Wait {
        WaitKind kind = WaitKind::kPause;
        std::uint16_t delay_ms = 0;  // 0 for a retrace wait
    };

    void Pause(std::uint16_t delay_ms) override;
    void WaitRetrace() override;

    // The pauses alone, in milliseconds, in the order they came.
    std::vector<std::uint16_t> Pauses_ms() const;

    std::vector<Wait> waits;     // pauses and retrace waits in order
    std::uint64_t total_ms = 0;  // the sum of all pauses
    std::uint64_t retraces = 0;  // how many retrace waits
    // Called after each wait is recorded: a test takes its snapshots of the
    // console here, for example the colour table at every fade step.
    std::function<void(const Wait&)> on_wait;
};

// Plays a list of keys. Each key becomes waiting after a number of KeyWaiting
// polls that answered false (0: waiting at once); TakeKey takes the first key of
// the list at once, ready or not. When the list is exhausted KeyWaiting records
// a test failure and answers true, so that a loop waiting for a key cannot hang
// the test.
class ScriptedKeyboard : public console::Keyboard {
  public:
    struct Key {
        std::uint8_t character = 0;
        int polls_before_waiting = 0;
    };

    ScriptedKeyboard() = default;
    explicit ScriptedKeyboard(std::vector<Key> script);

    // Adds a key that becomes waiting after `polls_before_waiting` false answers.
    void Add(std::uint8_t character, int polls_before_waiting = 0);

    bool KeyWaiting() override;
    std::uint8_t TakeKey() override;

    std::deque<Key> keys;
    int polls = 0;       // KeyWaiting calls in all
    int keys_taken = 0;  // TakeKey calls in all
};

// Records the calls the console makes and a copy of every presented frame.
class RecordingMonitor : public console::Monitor {
  public:
    enum class Call { kReadStartScreen, kBeginDrawing, kPresent, kAnnounceError, kEndDrawing };

    void ReadStartScreen(console::VgaState& vga) override;
    std::optional<console::CursorPosition> BeginDrawing() override;
    void Present(const console::VgaState& vga) override;
    void AnnounceError(std::string_view message) override;
    void EndDrawing(const console::VgaState& vga, console::MonitorEnd how) override;

    int CountOf(Call call) const;

    // What ReadStartScreen hands the console: cells and cursor. Blank in 0x07,
    // cursor at column 1, row 1 unless the test changes it.
    console::VgaState start_screen = BlankScreen(0x07);
    // What BeginDrawing reports, as a terminal that asks for its cursor would.
    std::optional<console::CursorPosition> reported_cursor;
    // Keep a copy of every presented frame (turn off for long runs).
    bool keep_frames = true;

    std::vector<Call> calls;
    std::vector<console::VgaState> frames;
    std::vector<std::string> announced;
    std::optional<console::VgaState> end_frame;
    std::optional<console::MonitorEnd> end_how;

    // A screen of blanks in one attribute, everything else as the model starts.
    static console::VgaState BlankScreen(std::uint8_t attribute);
};

// The characters of `length` cells of a row from `column` on.
std::string RowText(const console::VgaState& vga, int column, int row, int length);
// The attribute of one cell.
std::uint8_t CellAttribute(const console::VgaState& vga, int column, int row);

}  // namespace quelt::testing
