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
#include <optional>
#include <string>

#include "terminal/console_host.h"
#include "terminal/conversation.h"
#include "terminal/terminal_writer.h"

namespace quelt::platform {

// Asks the console's output what it offers (escape sequences once asked to
// take them); leaves its mode as it was.
terminal::DisplayAbilities ProbeConsole(HANDLE output);

class WindowsConsole final : public terminal::ConsoleOutline {
  public:
    // Takes over the console's output and input (CONOUT$ and CONIN$ opened for
    // reading and writing) and closes them when destroyed. Changes nothing.
    WindowsConsole(HANDLE output, HANDLE input,
                   terminal::Display display = terminal::Display::kConsoleApi);
    ~WindowsConsole() override;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

  private:
    using ColourTable = std::array<COLORREF, 16>;

    // The outline's drawing: through the console API on a screen buffer of
    // its own, or with escape sequences.
    void CaptureStartScreen(console::VgaState& vga) override;
    Begun StartDrawing() override;
    void Show(const console::VgaState& vga) override;
    void GiveBack(const console::VgaState& vga, console::MonitorEnd how) override;
    void GiveConsoleBack();
    void KeepPicture(const console::VgaState& vga);
    bool BeginTerminalDrawing();
    void WriteOut(const std::string& bytes);

    // The outline's waits, on the console's input.
    bool WaitForInput(std::int64_t timeout_ns) override;
    // The keys that the console's input holds.
    void TakeInput() override;
    void Doze(std::int64_t deadline_ns) override;

    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE show_ = INVALID_HANDLE_VALUE;
    terminal::Display display_ = terminal::Display::kConsoleApi;
    std::optional<terminal::FrameWriter> writer_;  // while drawing with escape sequences
    terminal::TerminalChoice choice_{};            // how, when drawing with escape sequences
    std::optional<DWORD> saved_output_mode_;
    std::string leave_sequence_;

    std::optional<DWORD> saved_input_mode_;
    std::optional<CONSOLE_CURSOR_INFO> saved_cursor_;
    std::optional<ColourTable> saved_colours_;  // as the console showed them
    std::optional<ColourTable> shown_colours_;  // as last set on the show's buffer
    bool fine_timer_ = false;
};

}  // namespace quelt::platform
