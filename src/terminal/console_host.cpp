#include "terminal/console_host.h"

#include <algorithm>

#include "base/break_request.h"

namespace quelt::terminal {

namespace {

constexpr std::int64_t kRetracesPerSecond = 70;
// A pause that starts this soon after the previous wait ended counts from that
// wait's deadline, so that the time spent drawing in between does not add up
// over a show; after a longer gap (a key wait, say) it counts from now.
constexpr std::int64_t kCatchUpLimitNs = 100 * kNanosecondsPerMillisecond;

}  // namespace

Display ChooseDisplay(const DisplayAbilities& abilities) {
    if (abilities.reads_back) {
        return Display::kConsoleApi;
    }
    if (abilities.escape_sequences) {
        return Display::kEscapeSequences;
    }
    return Display::kNone;
}

ConsoleOutline::ConsoleOutline(std::int64_t (*now_ns)(), std::int64_t longest_wait_ns)
    : now_ns_(now_ns), longest_wait_ns_(longest_wait_ns), epoch_ns_(now_ns()) {}

void ConsoleOutline::SleepUntil(std::int64_t deadline_ns) {
    while (!BreakRequested()) {
        const std::int64_t now = NowNs();
        if (now >= deadline_ns) {
            return;
        }
        if (drawing_ && !lost_) {
            Refresh();
            // Keys typed meanwhile are read at once: a Ctrl-C ends the wait.
            if (WaitForInput(std::min(deadline_ns - now, longest_wait_ns_))) {
                TakeInput();
            }
        } else {
            Doze(deadline_ns);
        }
    }
}

void ConsoleOutline::Pause(std::uint16_t delay_ms) {
    const std::int64_t now = NowNs();
    std::int64_t start = now;
    if (last_deadline_ns_ && now - *last_deadline_ns_ < kCatchUpLimitNs) {
        start = *last_deadline_ns_;
    }
    const std::int64_t deadline = start + delay_ms * kNanosecondsPerMillisecond;
    last_deadline_ns_ = deadline;
    SleepUntil(deadline);
}

void ConsoleOutline::WaitRetrace() {
    // Retraces begin at every 70th of a second counted from the host's start;
    // the wait ends at the first one strictly after now.
    const std::int64_t elapsed = NowNs() - epoch_ns_;
    const std::int64_t tick = elapsed * kRetracesPerSecond / kNanosecondsPerSecond + 1;
    const std::int64_t boundary =
        epoch_ns_ + (tick * kNanosecondsPerSecond + kRetracesPerSecond - 1) / kRetracesPerSecond;
    last_deadline_ns_ = boundary;
    SleepUntil(boundary);
}

bool ConsoleOutline::KeyWaiting() {
    if (drawing_ && !lost_) {
        Refresh();
        TakeInput();
    }
    // With the display gone nobody can press a key: waiting for one would hang.
    return !keys_.empty() || lost_ || BreakRequested();
}

std::uint8_t ConsoleOutline::TakeKey() {
    while (keys_.empty()) {
        if (BreakRequested() || lost_) {
            return 0;
        }
        if (drawing_) {
            Refresh();
        }
        if (WaitForInput(longest_wait_ns_)) {
            TakeInput();
        }
    }
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
}

void ConsoleOutline::ReadStartScreen(console::VgaState& vga) {
    for (std::size_t at = 0; at < console::kScreenBytes; at += 2) {
        vga.cells[at] = ' ';
        vga.cells[at + 1] = 0x07;
    }
    vga.cursor_column = 1;
    vga.cursor_row = 1;
    CaptureStartScreen(vga);
}

std::optional<console::CursorPosition> ConsoleOutline::BeginDrawing() {
    if (begun_ || ended_) {
        return std::nullopt;
    }
    begun_ = true;
    const Begun begun = StartDrawing();
    drawing_ = begun.drawing;
    return begun.cursor;
}

void ConsoleOutline::Present(const console::VgaState& vga) {
    if (!drawing_ || lost_) {
        return;
    }
    Show(vga);
}

void ConsoleOutline::AnnounceError(std::string_view /*message*/) {}

void ConsoleOutline::EndDrawing(const console::VgaState& vga, console::MonitorEnd how) {
    if (drawing_) {
        GiveBack(vga, how);
        drawing_ = false;
    }
    ended_ = true;
}

}  // namespace quelt::terminal
