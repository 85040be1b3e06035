#pragma once
// The terminal and the signals that interrupt a show: a fatal signal gives the
// terminal back before the process ends, SIGTSTP gives it back before the
// process stops, and SIGCONT takes it again and asks for the picture to be
// drawn anew. The handlers only write bytes and set modes prepared in advance.

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace quelt::platform {

// What the handlers need, prepared when drawing begins. The bytes and modes
// must stay unchanged until ReleaseTerminal.
struct HeldTerminal {
    int fd = -1;
    const termios* user_modes = nullptr;  // none when the modes could not be read
    const termios* raw_modes = nullptr;
    std::string_view leave;  // gives the terminal back from any point of a frame
    std::string_view enter;  // takes it again: alternate screen, cursor hidden
};

// From now on the handlers act on `terminal` (installing them the first time).
void HoldTerminal(const HeldTerminal& terminal);
// From now on the handlers leave the terminal alone.
void ReleaseTerminal();
// True once after the terminal was taken again: what it showed is gone.
bool TakeRedrawRequest();

// While one exists, the signals that would give the terminal back wait, so
// that a frame is never cut in the middle of an escape sequence.
class TerminalSignalsHeld {
  public:
    TerminalSignalsHeld();
    ~TerminalSignalsHeld();
    TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
    TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;

  private:
    sigset_t before_{};
};

}  // namespace quelt::platform
