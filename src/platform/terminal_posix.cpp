#include "platform/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/interrupt.h"
#include "platform/terminal_signals_posix.h"

namespace quelt::platform {

using terminal::AppendKeptPicture;
using terminal::EnterSequence;
using terminal::Input;
using terminal::InputKind;
using terminal::kNanosecondsPerMillisecond;
using terminal::kNanosecondsPerSecond;
using terminal::ReadInput;
using terminal::ShownUserColours;
using terminal::TerminalFacts;
using terminal::UserColours;
using terminal::UserColoursSequence;
using terminal::WriterCounts;

namespace {

// The longest that one wait lasts: a redraw asked for by a signal that came
// just before the wait began is done at the latest this late.
constexpr std::int64_t kLongestWaitNs = 250 * kNanosecondsPerMillisecond;

std::int64_t MonotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNanosecondsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
    return ts;
}

// Waits at most `timeout_ns` (forever when negative) for the terminal to have
// input; false when it has none, also when a signal cut the wait short.
bool PollInput(int fd, std::int64_t timeout_ns, bool& hung_up) {
    pollfd watched{fd, POLLIN, 0};
    timespec timeout = ToTimespec(std::max<std::int64_t>(timeout_ns, 0));
    const int ready = ppoll(&watched, 1, timeout_ns < 0 ? nullptr : &timeout, nullptr);
    if (ready <= 0) {
        return false;
    }
    if ((watched.revents & POLLIN) == 0) {
        hung_up = (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint8_t> TerminalConsole::TerminalSource::Get() {
    if (bytes_.empty() && !Fill(gap_ms_)) {
        return std::nullopt;
    }
    const std::uint8_t byte = bytes_.front();
    bytes_.pop_front();
    return byte;
}

bool TerminalConsole::TerminalSource::Fill(int wait_ms) {
    bool hung_up = false;
    bool got = false;
    std::int64_t timeout_ns = wait_ms * kNanosecondsPerMillisecond;
    while (PollInput(fd_, timeout_ns, hung_up)) {
        std::array<std::uint8_t, 4096> buffer{};
        const ssize_t count = read(fd_, buffer.data(), buffer.size());
        if (count <= 0) {
            break;
        }
        bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + count);
        got = true;
        timeout_ns = 0;
    }
    return got;
}

TerminalConsole::TerminalConsole(int fd, TerminalSettings settings)
    : ConsoleOutline(MonotonicNowNs, kLongestWaitNs),
      fd_(fd),
      settings_(std::move(settings)),
      source_(fd, settings_.sequence_gap_ms),
      kernel_(settings_.kernel != nullptr ? settings_.kernel : &RunningKernel()),
      virtual_console_(FindVirtualConsole(fd, *kernel_)) {}

TerminalConsole::~TerminalConsole() {
    GiveTerminalBack();
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<WriterCounts> TerminalConsole::counts() const {
    if (!writer_) {
        return std::nullopt;
    }
    return writer_->counts();
}

bool TerminalConsole::WaitForInput(std::int64_t timeout_ns) {
    bool hung_up = false;
    if (PollInput(fd_, timeout_ns, hung_up)) {
        return true;
    }
    if (hung_up) {
        LoseDisplay();
    }
    return false;
}

void TerminalConsole::TakeInput() {
    ReadInputs(false);
}

void TerminalConsole::Doze(std::int64_t deadline_ns) {
    const timespec deadline = ToTimespec(deadline_ns);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

void TerminalConsole::ReadInputs(bool answering_queries) {
    source_.Fill(0);
    while (!source_.empty()) {
        Handle(ReadInput(source_), answering_queries);
    }
}

void TerminalConsole::Handle(const Input& input, bool answering_queries) {
    if (input.kind == InputKind::kBreak) {
        RequestBreak();
    }
    if (const std::optional<std::uint8_t> key = terminal::KeyOf(input, answering_queries)) {
        keys().push_back(*key);
    } else if (answering_queries) {
        answers_ = terminal::TakeAnswer(std::move(answers_), input);
    }
}

void TerminalConsole::CaptureStartScreen(console::VgaState& vga) {
    if (!virtual_console_) {
        return;
    }
    // The fade starts from the colours that the console shows, and exactly
    // these are put back.
    if (const std::optional<ConsoleColours> colours =
            ReadConsoleColours(fd_, *virtual_console_, *kernel_)) {
        TakeColourMap(colours->map, vga);
        std::copy(colours->map.begin(), colours->map.end(), console_colours_.begin());
    }
    console_screen_ = ReadConsoleScreen(*virtual_console_, *kernel_);
    if (!console_screen_) {
        return;
    }
    CopyIntoModel(*console_screen_, vga);
    start_screen_ = vga;
}

void TerminalConsole::AskTerminal(const TerminalFacts& facts) {
    SendAll(terminal::TerminalQueries(facts));
    const std::int64_t deadline = NowNs() + settings_.answer_wait_ms * kNanosecondsPerMillisecond;
    while (!answers_.over && !lost()) {
        const std::int64_t now = NowNs();
        if (now >= deadline) {
            break;
        }
        if (WaitForInput(deadline - now)) {
            ReadInputs(true);
        }
    }
}

void TerminalConsole::UpdateWindow() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        window_columns_ = size.ws_col;
        writer_->SetWindow(size.ws_col, size.ws_row);
    } else {
        window_columns_ = console::kColumns;
        writer_->SetWindow(console::kColumns, console::kRows);
    }
}

TerminalConsole::Begun TerminalConsole::StartDrawing() {
    have_termios_ = tcgetattr(fd_, &saved_termios_) == 0;
    if (have_termios_) {
        // Raw input: every key byte at once, no echo, Ctrl-C as a byte.
        termios raw = saved_termios_;
        raw.c_iflag &=
            ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw_termios_ = raw;
        tcsetattr(fd_, TCSANOW, &raw);
    }
    TerminalFacts facts;
    facts.term = settings_.term;
    facts.colour_term = settings_.colour_term;
    facts.forced_colours = settings_.forced_colours;
    facts.in_tmux = settings_.in_tmux;
    facts.in_screen = settings_.in_screen;
    facts.virtual_console = virtual_console_.has_value();
    facts.console_colours = console_colours_;
    // The cursor is asked for before the alternate screen, which has its own.
    AskTerminal(facts);
    choice_ = terminal::ChooseTerminalUse(facts, answers_);
    writer_.emplace(choice_.method, choice_.synchronized_update);
    writer_->RepaintPaletteChanges(choice_.repaint_palette_changes);
    if (choice_.user_colours) {
        shown_user_colours_ = *choice_.user_colours;
    }
    leave_sequence_ = terminal::GiveBackSequence(choice_);
    enter_sequence_ = EnterSequence();
    user_screen_leave_ = terminal::GiveBackSequence(choice_, false);
    user_screen_enter_ = "\x1b[?25l";
    on_user_screen_ = choice_.user_colours.has_value();
    HoldForSignals();
    if (console_screen_ && virtual_console_) {
        // A signal that ends the program without a word still gives the screen back.
        kernel_->HoldScreenMemory(*virtual_console_, console_screen_->memory);
    }
    UpdateWindow();
    SendAll(on_user_screen_ ? user_screen_enter_ : enter_sequence_);
    Begun begun;
    begun.drawing = true;
    begun.cursor = choice_.cursor;
    return begun;
}

void TerminalConsole::Show(const console::VgaState& vga) {
    if (TakeRedrawRequest()) {
        writer_->Redraw();
        if (choice_.user_colours) {
            shown_user_colours_ = *choice_.user_colours;  // given back in between
        }
    }
    last_shown_ = vga;
    if (choice_.user_colours) {
        const bool captured_screen =
            std::all_of(vga.cells.begin(), vga.cells.end(), [&vga](const std::uint8_t& byte) {
                const std::size_t at = static_cast<std::size_t>(&byte - vga.cells.data());
                return at % 2 == 1 || byte == 32 || byte == 0 || byte == 255;
            });
        if (on_user_screen_ && captured_screen) {
            ShowUserColours(vga);
            return;
        }
        if (on_user_screen_) {
            // The picture begins: it is drawn in the alternate screen.
            on_user_screen_ = false;
            picture_shown_ = true;
            SendAll(enter_sequence_);
            HoldForSignals();
        } else if (picture_shown_ && captured_screen) {
            // The dissolve has put back the captured screen: the user's own
            // screen shows again, first in the dissolve's colours.
            SendAll("\x1b[0m\x1b[?1049l\x1b[?25l");
            on_user_screen_ = true;
            HoldForSignals();
            ShowUserColours(vga);
            return;
        }
    }
    UpdateWindow();
    frame_.clear();
    writer_->AppendFrame(vga, frame_);
    SendAll(frame_);
}

void TerminalConsole::HoldForSignals() {
    HeldTerminal held;
    held.fd = fd_;
    held.user_modes = have_termios_ ? &saved_termios_ : nullptr;
    held.raw_modes = have_termios_ ? &raw_termios_ : nullptr;
    held.leave = CurrentLeave();
    held.enter = on_user_screen_ ? user_screen_enter_ : enter_sequence_;
    HoldTerminal(held);
}

void TerminalConsole::ShowUserColours(const console::VgaState& vga) {
    const UserColours wanted = ShownUserColours(*choice_.user_colours, vga);
    if (wanted == shown_user_colours_) {
        return;
    }
    std::string out;
    // Only the colours that changed, each in a sequence of its own.
    const std::string all = UserColoursSequence(wanted);
    const std::string before = UserColoursSequence(shown_user_colours_);
    std::size_t at = 0;
    std::size_t was = 0;
    while (at < all.size()) {
        const std::size_t end = all.find("\x1b\\", at) + 2;
        const std::size_t was_end = before.find("\x1b\\", was) + 2;
        if (all.compare(at, end - at, before, was, was_end - was) != 0) {
            out.append(all, at, end - at);
        }
        at = end;
        was = was_end;
    }
    shown_user_colours_ = wanted;
    SendAll(out);
}

void TerminalConsole::Refresh() {
    if (!TakeRedrawRequest() || !writer_ || lost()) {
        return;
    }
    writer_->Redraw();
    if (last_shown_) {
        const console::VgaState shown = *last_shown_;
        Present(shown);
    }
}

void TerminalConsole::GiveBack(const console::VgaState& vga, console::MonitorEnd how) {
    std::string out;
    if (choice_.linux_console) {
        // The Linux console has no alternate screen: what stays is drawn in place.
        console::VgaState stays =
            how == console::MonitorEnd::kKeepPicture || !start_screen_ ? vga : *start_screen_;
        stays.cursor_visible = true;
        stays.display_on = true;
        Present(stays);
        out = leave_sequence_;
        if (how == console::MonitorEnd::kRestoreUserScreen && !console_screen_) {
            // A screen that could not be read is not drawn back from blanks
            // around what the show left: the console is cleared, as by clear.
            out += "\x1b[H\x1b[2J";
        }
    } else {
        out = CurrentLeave();
    }
    SendAll(out);
    if (how == console::MonitorEnd::kRestoreUserScreen && console_screen_ && virtual_console_) {
        // The whole screen, also beyond the show's 80 x 25, and its cursor.
        kernel_->WriteScreenMemory(*virtual_console_, console_screen_->memory);
    }
    if (have_termios_) {
        tcsetattr(fd_, TCSADRAIN, &saved_termios_);
    }
    ReleaseTerminal();
    kernel_->ReleaseScreenMemory();
    if (!choice_.linux_console && how == console::MonitorEnd::kKeepPicture) {
        // The picture goes to the normal screen, which is the user's again.
        std::string picture;
        AppendKeptPicture(vga, choice_.kept_picture_method, window_columns_, picture);
        SendAll(picture);
    }
}

void TerminalConsole::GiveTerminalBack() {
    if (!drawing()) {
        return;
    }
    SendAll(CurrentLeave());
    if (have_termios_) {
        tcsetattr(fd_, TCSADRAIN, &saved_termios_);
    }
    ReleaseTerminal();
    kernel_->ReleaseScreenMemory();
}

void TerminalConsole::SendAll(const std::string& bytes) {
    const TerminalSignalsHeld whole;
    std::size_t sent = 0;
    while (sent < bytes.size() && !lost()) {
        const ssize_t count = write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;  // a frame is always sent whole; the break is noticed after it
        } else if (count < 0 && errno == EAGAIN) {
            pollfd watched{fd_, POLLOUT, 0};
            poll(&watched, 1, 100);
        } else {
            LoseDisplay();
        }
    }
    bytes_sent_ += sent;
}

}  // namespace quelt::platform
