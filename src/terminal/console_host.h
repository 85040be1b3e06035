#pragma once
// The console host of a real run, and the outline that every host with a
// display follows (a terminal on a POSIX host, a Windows console): pauses and
// retrace waits paced on the host's monotonic clock, keys read while it waits,
// a blank start screen that the host fills in where it can read the screen,
// and the order of drawing (begun once, shown only while drawing, ended once),
// over what each host does. It calls nothing of the host itself.

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "console/host.h"
#include "console/vga.h"

namespace quelt::terminal {

inline constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The console host of a real run: the console's clock, keyboard and monitor in one.
class HostConsole : public console::Clock, public console::Keyboard, public console::Monitor {};

// How a console shows the show.
enum class Display {
    kConsoleApi,       // cells, colours and screen buffers through the console API
    kEscapeSequences,  // escape sequences, written by the frame writer
    kNone,             // nothing can be drawn: the run without a terminal
};

// What a console offers.
struct DisplayAbilities {
    bool reads_back = false;        // its cells and colours can be read through the console API
    bool escape_sequences = false;  // it takes escape sequences
};

// The console API where the screen can be read back (a capture, real fades);
// else escape sequences where the console takes them; else no display.
Display ChooseDisplay(const DisplayAbilities& abilities);

class ConsoleOutline : public HostConsole {
  public:
    void Pause(std::uint16_t delay_ms) final;
    void WaitRetrace() final;

    bool KeyWaiting() final;
    std::uint8_t TakeKey() final;

    void ReadStartScreen(console::VgaState& vga) final;
    std::optional<console::CursorPosition> BeginDrawing() final;
    void Present(const console::VgaState& vga) final;
    // The error picture itself is on the display.
    void AnnounceError(std::string_view message) final;
    void EndDrawing(const console::VgaState& vga, console::MonitorEnd how) final;

  protected:
    // `now_ns` is the host's monotonic clock, which the retraces count from
    // now on; a wait for input lasts at most `longest_wait_ns`, so that a
    // break request is seen soon.
    ConsoleOutline(std::int64_t (*now_ns)(), std::int64_t longest_wait_ns);

    // The host's part.
    // Puts what the host can read of the user's screen over the blank one.
    virtual void CaptureStartScreen(console::VgaState& vga) = 0;
    // Takes the display and the keyboard; `drawing` false when they cannot
    // be had. A host that learns the user's cursor only now returns it.
    struct Begun {
        bool drawing = false;
        std::optional<console::CursorPosition> cursor;
    };
    virtual Begun StartDrawing() = 0;
    virtual void Show(const console::VgaState& vga) = 0;
    // Gives the display and the keyboard back; an error picture stays.
    virtual void GiveBack(const console::VgaState& vga, console::MonitorEnd how) = 0;
    // Waits at most `timeout_ns` for input: true when some is there.
    virtual bool WaitForInput(std::int64_t timeout_ns) = 0;
    // Takes the input that is there: keys go to keys().
    virtual void TakeInput() = 0;
    // Sleeps, without looking at the input, until `deadline_ns` or less.
    virtual void Doze(std::int64_t deadline_ns) = 0;
    // Called before each look at the input while drawing.
    virtual void Refresh() {}

    std::int64_t NowNs() const { return now_ns_(); }
    std::int64_t epoch_ns() const { return epoch_ns_; }
    bool drawing() const { return drawing_; }
    // The display is gone (a terminal that hung up, a console that could not
    // be drawn on): nothing waits for a key that cannot come.
    bool lost() const { return lost_; }
    void LoseDisplay() { lost_ = true; }
    std::deque<std::uint8_t>& keys() { return keys_; }

  private:
    void SleepUntil(std::int64_t deadline_ns);

    std::int64_t (*now_ns_)() = nullptr;
    std::int64_t longest_wait_ns_ = 0;
    std::int64_t epoch_ns_ = 0;
    std::optional<std::int64_t> last_deadline_ns_;
    bool begun_ = false;
    bool drawing_ = false;
    bool ended_ = false;
    bool lost_ = false;
    std::deque<std::uint8_t> keys_;
};

}  // namespace quelt::terminal
