#pragma once
// The console host of a run in a Windows console: the model is shown through
// the console API on a screen buffer of its own, keys come from the console's
// input, and pauses and retrace waits sleep on the high-resolution clock.
//
// Nothing of the console changes until BeginDrawing. ReadStartScreen reads the
// user's cells, cursor and the sixteen colours the console shows; the fades
// start from those colours. From BeginDrawing on, a second screen buffer is
// the active one and the console's input mode lets every key through (Ctrl-C
// too, as a key that requests a break). At EndDrawing, when the host is
// destroyed without it, or when the process ends on a fault, the user's
// buffer is active again with its colours, cursor and input mode as they were.
//
// A console whose screen cannot be read back but that takes escape sequences
// (a pseudo-console behind a terminal window) is drawn on by the frame writer
// instead: the start screen is blank, the show is sent as escape sequences on
// the terminal's alternate screen in 24-bit colour, and leaving it gives the
// user's screen back. Keys and pacing are the console's as above.

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/host_console.h"
#include "terminal/terminal_writer.h"

namespace quelt::platform {

// How a console shows the show.
enum class WindowsDisplay {
    kConsoleApi,       // cells, colours and screen buffers through the console API
    kVirtualTerminal,  // escape sequences, written by the frame writer
    kNone,             // nothing can be drawn: the run without a terminal
};

// What a console's output offers.
struct ConsoleAbilities {
    bool reads_back = false;        // its cells and colours can be read through the console API
    bool virtual_terminal = false;  // it takes escape sequences once asked to
};

// The console API where the screen can be read back (a capture, real fades);
// else escape sequences where the console takes them; else no display.
WindowsDisplay ChooseDisplay(const ConsoleAbilities& abilities);

// Asks the console's output what it offers; leaves its mode as it was.
ConsoleAbilities ProbeConsole(HANDLE output);

class WindowsConsole final : public HostConsole {
  public:
    // Takes over the console's output and input (CONOUT$ and CONIN$ opened for
    // reading and writing) and closes them when destroyed. Changes nothing.
    WindowsConsole(HANDLE output, HANDLE input,
                   WindowsDisplay display = WindowsDisplay::kConsoleApi);
    ~WindowsConsole() override;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    void Pause(std::uint16_t delay_ms) override;
    void WaitRetrace() override;

    bool KeyWaiting() override;
    std::uint8_t TakeKey() override;

    void ReadStartScreen(console::VgaState& vga) override;
    std::optional<console::CursorPosition> BeginDrawing() override;
    void Present(const console::VgaState& vga) override;
    void AnnounceError(std::string_view message) override;
    void EndDrawing(const console::VgaState& vga, console::MonitorEnd how) override;

    // The screen buffer that the show is drawn on while drawing (for tests).
    HANDLE show_buffer() const { return show_; }

  private:
    using ColourTable = std::array<COLORREF, 16>;

    void SleepUntil(std::int64_t deadline_ns);
    void ReadKeys();
    void GiveConsoleBack();
    void KeepPicture(const console::VgaState& vga);
    bool BeginTerminalDrawing();
    void WriteOut(const std::string& bytes);

    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE show_ = INVALID_HANDLE_VALUE;
    WindowsDisplay display_ = WindowsDisplay::kConsoleApi;
    std::optional<terminal::FrameWriter> writer_;  // while drawing with escape sequences
    std::optional<DWORD> saved_output_mode_;
    std::string leave_sequence_;
    bool drawing_ = false;
    bool console_lost_ = false;  // drawing could not begin: nothing may wait for a key

    std::optional<DWORD> saved_input_mode_;
    std::optional<CONSOLE_CURSOR_INFO> saved_cursor_;
    std::optional<ColourTable> saved_colours_;  // as the console showed them
    std::optional<ColourTable> shown_colours_;  // as last set on the show's buffer
    bool fine_timer_ = false;

    std::deque<std::uint8_t> keys_;
    std::int64_t epoch_ns_ = 0;
    std::optional<std::int64_t> last_deadline_ns_;
};

}  // namespace quelt::platform
