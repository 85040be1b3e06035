#pragma once
// What the console model needs from its host: time, keys, and a monitor that
// shows the model. The host is a real terminal or console (platform/, on the
// outline of terminal/), a host without a terminal that never waits
// (platform/), or the tests' virtual clock and scripted keyboard.

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/vga.h"

namespace quelt::console {

class Clock {
  public:
    virtual ~Clock() = default;
    // Returns after `delay_ms` milliseconds.
    virtual void Pause(std::uint16_t delay_ms) = 0;
    // Returns at the start of the display's next vertical retrace (70 Hz).
    virtual void WaitRetrace() = 0;
};

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // True when a key press is waiting; nothing is consumed.
    virtual bool KeyWaiting() = 0;
    // Waits for a key press, consumes all of it and returns its character, 0 for
    // keys without one.
    virtual std::uint8_t TakeKey() = 0;
};

struct CursorPosition {
    std::uint8_t column = 1;
    std::uint8_t row = 1;
};

// How the run ended, as far as the monitor must know to give the display back.
enum class MonitorEnd {
    kRestoreUserScreen,  // normal end or interruption: the user's screen comes back
    kKeepPicture,        // an error picture stays visible, the prompt below its message
};

class Monitor {
  public:
    virtual ~Monitor() = default;
    // Fills the model with the user's screen as the program finds it: cells and
    // cursor position (a host that cannot read the screen leaves blanks in
    // attribute 0x07). Sends nothing to the display.
    virtual void ReadStartScreen(VgaState& vga) = 0;
    // Called once, just before the first operation that changes what the console
    // shows. A host that learns the user's cursor only now (by asking the
    // terminal) returns it; the console then takes it as the captured cursor.
    virtual std::optional<CursorPosition> BeginDrawing() = 0;
    // Shows the model as it is now. Called at every pause, retrace wait and key test.
    virtual void Present(const VgaState& vga) = 0;
    // The one-line form of an error screen's message, for a host without a
    // display (a batch log): the program's name, then the text without its
    // leading blanks.
    virtual void AnnounceError(std::string_view message) = 0;
    // The run is over: gives the display and keyboard back. Called at every exit,
    // whether or not drawing began.
    virtual void EndDrawing(const VgaState& vga, MonitorEnd how) = 0;
};

}  // namespace quelt::console
