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
#include <string_view>

#include "platform/interrupt.h"
#include "platform/terminal_signals_posix.h"

namespace quelt::platform {

using terminal::AppendKeptPicture;
using terminal::ColourMethod;
using terminal::EnterSequence;
using terminal::Input;
using terminal::InputKind;
using terminal::kFirstRedefinedEntry;
using terminal::kNanosecondsPerMillisecond;
using terminal::kNanosecondsPerSecond;
using terminal::LeaveSequence;
using terminal::ReadInput;
using terminal::Rgb;
using terminal::ShownUserColours;
using terminal::UserColours;
using terminal::UserColoursSequence;
using terminal::WriterCounts;

namespace {

// The longest that one wait lasts: a redraw asked for by a signal that came
// just before the wait began is done at the latest this late.
constexpr std::int64_t kLongestWaitNs = 250 * kNanosecondsPerMillisecond;
constexpr int kXtermType = 41;
// GNU screen's type in its secondary device attributes ('S').
constexpr int kScreenType = 83;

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

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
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

bool TerminalConsole::IsLinuxConsole() const {
    return virtual_console_.has_value() || StartsWith(settings_.term, "linux");
}

bool TerminalConsole::InScreen() const {
    // The innermost multiplexer answers the secondary device attributes; STY
    // alone may be left from a GNU screen that a tmux runs in.
    if (terminal_type_) {
        return *terminal_type_ == kScreenType;
    }
    return settings_.in_screen && !settings_.in_tmux;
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
    switch (input.kind) {
        case InputKind::kKey:
            keys().push_back(input.character);
            break;
        case InputKind::kBreak:
            RequestBreak();
            keys().push_back(0x03);
            break;
        case InputKind::kCursorReport:
            if (answering_queries && !reported_cursor_) {
                reported_cursor_ = console::CursorPosition{
                    static_cast<std::uint8_t>(std::clamp(input.second, 1, 255)),
                    static_cast<std::uint8_t>(std::clamp(input.first, 1, 255))};
            } else if (!answering_queries && input.first == 1) {
                keys().push_back(0);  // F3 with a modifier looks the same
            }
            break;
        case InputKind::kModeReport:
            if (answering_queries && input.first == 2026) {
                synchronized_update_ = input.second == 1 || input.second == 2;
            }
            break;
        case InputKind::kDeviceAttributes:
            attributes_answered_ = true;
            break;
        case InputKind::kTerminalIdentity:
            if (answering_queries) {
                terminal_type_ = input.first;
            }
            break;
        case InputKind::kDefaultColourReport:
            if (answering_queries) {
                (input.first == 10 ? reported_foreground_ : reported_background_) = input.colour;
            }
            break;
        case InputKind::kColourReport:
            if (answering_queries && input.first >= 0 && input.first < 16) {
                reported_user_entries_[static_cast<std::size_t>(input.first)] = input.colour;
            }
            if (answering_queries && input.first >= kFirstRedefinedEntry &&
                input.first < kFirstRedefinedEntry + 16) {
                saved_palette_[static_cast<std::size_t>(input.first - kFirstRedefinedEntry)] =
                    input.colour;
            }
            break;
        case InputKind::kNothing:
        case InputKind::kOther:
            break;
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
        for (int slot = 0; slot < 16; ++slot) {
            saved_palette_[static_cast<std::size_t>(slot)] =
                colours->map[static_cast<std::size_t>(slot)];
        }
    }
    console_screen_ = ReadConsoleScreen(*virtual_console_, *kernel_);
    if (!console_screen_) {
        return;
    }
    CopyIntoModel(*console_screen_, vga);
    start_screen_ = vga;
}

void TerminalConsole::AskTerminal() {
    const bool linux_console = IsLinuxConsole();
    const std::string_view forced = settings_.forced_colours;
    // The Linux console prints what it does not understand: it is asked only
    // for the cursor and its attributes, which it answers.
    const bool is_st = StartsWith(settings_.term, "st-") || settings_.term == "st";
    std::string queries = "\x1b[6n";
    if (!linux_console) {
        // st does not know the mode query nor the secondary device attributes,
        // and reports them as errors.
        if (!is_st) {
            queries += "\x1b[?2026$p";
        }
        if (forced.empty() || forced == "palette") {
            // Each entry asked in a sequence of its own: some terminals answer
            // only the first entry of a query that names several.
            for (int entry = 0; entry < kFirstRedefinedEntry + 16; ++entry) {
                queries += "\x1b]4;";
                queries += std::to_string(entry);
                queries += ";?\x1b\\";
            }
            // The user's default colours, for the user's screen to be dimmed.
            queries += "\x1b]10;?\x1b\\\x1b]11;?\x1b\\";
        }
    }
    // Which terminal it is: some show palette changes only in cells written anew.
    if (!linux_console && !is_st) {
        queries += "\x1b[>c";
    }
    // Every terminal answers the device attributes, and answers in order: its
    // answer means that the others have come, or will not.
    queries += "\x1b[c";
    SendAll(queries);
    const std::int64_t deadline = NowNs() + settings_.answer_wait_ms * kNanosecondsPerMillisecond;
    while (!attributes_answered_ && !lost()) {
        const std::int64_t now = NowNs();
        if (now >= deadline) {
            break;
        }
        if (WaitForInput(deadline - now)) {
            ReadInputs(true);
        }
    }
}

void TerminalConsole::ChooseColourMethod() {
    const std::string_view forced = settings_.forced_colours;
    const std::string_view colour_term = settings_.colour_term;
    const bool true_colour_named = colour_term == "truecolor" || colour_term == "24bit";
    if (forced == "palette") {
        method_ = IsLinuxConsole() ? ColourMethod::kLinuxPalette : ColourMethod::kPalette;
    } else if (forced == "truecolor" || forced == "truecolour" || forced == "24bit") {
        method_ = ColourMethod::kTrueColour;
    } else if (forced == "256") {
        method_ = ColourMethod::kIndexed256;
    } else if (forced == "16") {
        method_ = ColourMethod::kBasic16;
    } else if (IsLinuxConsole()) {
        method_ = ColourMethod::kLinuxPalette;
    } else if (std::all_of(saved_palette_.begin(), saved_palette_.end(),
                           [](const std::optional<Rgb>& entry) { return entry.has_value(); })) {
        // Only a terminal that reported every entry the method redefines can
        // have each of them put back.
        method_ = ColourMethod::kPalette;
    } else if (InScreen()) {
        // GNU screen 4 has no 24-bit colour (whatever COLORTERM, which names
        // the terminal outside it, says) and no palette passed on; it takes
        // 256 colours whatever its TERM and turns them into the nearest colours
        // of the terminal outside.
        method_ = ColourMethod::kIndexed256;
    } else if (true_colour_named || settings_.in_tmux || StartsWith(settings_.term, "tmux")) {
        // tmux passes 24-bit colour on where the terminal outside has it, and
        // turns it into that terminal's nearest colours where it does not.
        method_ = ColourMethod::kTrueColour;
    } else if (settings_.term.find("256") != std::string::npos) {
        method_ = ColourMethod::kIndexed256;
    } else {
        method_ = ColourMethod::kBasic16;
    }
    // A picture left in the normal screen must not depend on the redefined
    // palette entries, which are put back.
    switch (method_) {
        case ColourMethod::kPalette:
            kept_picture_method_ =
                true_colour_named ? ColourMethod::kTrueColour : ColourMethod::kIndexed256;
            break;
        case ColourMethod::kLinuxPalette:
            kept_picture_method_ = ColourMethod::kBasic16;
            break;
        default:
            kept_picture_method_ = method_;
            break;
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
    // The cursor is asked for before the alternate screen, which has its own.
    AskTerminal();
    ChooseColourMethod();
    writer_.emplace(method_, synchronized_update_);
    // xterm (type 41 in its answer) shows a palette change only where it writes
    // anew: the cells that show a changed entry are sent again, which costs
    // fewer bytes than the 24-bit method's repainting.
    writer_->RepaintPaletteChanges(terminal_type_ == kXtermType);
    const bool user_colours_known =
        reported_foreground_ && reported_background_ &&
        std::all_of(reported_user_entries_.begin(), reported_user_entries_.end(),
                    [](const std::optional<Rgb>& entry) { return entry.has_value(); });
    if (method_ == ColourMethod::kPalette && user_colours_known) {
        UserColours own;
        for (std::size_t entry = 0; entry < 16; ++entry) {
            own.entries[entry] = *reported_user_entries_[entry];
        }
        own.foreground = *reported_foreground_;
        own.background = *reported_background_;
        user_colours_ = own;
        shown_user_colours_ = own;
    }
    const std::string own_colours = user_colours_ ? UserColoursSequence(*user_colours_) : "";
    leave_sequence_ = own_colours + LeaveSequence(method_, saved_palette_);
    enter_sequence_ = EnterSequence();
    user_screen_leave_ = own_colours + LeaveSequence(method_, saved_palette_, false);
    user_screen_enter_ = "\x1b[?25l";
    on_user_screen_ = user_colours_.has_value();
    HoldForSignals();
    if (console_screen_ && virtual_console_) {
        // A signal that ends the program without a word still gives the screen back.
        kernel_->HoldScreenMemory(*virtual_console_, console_screen_->memory);
    }
    UpdateWindow();
    SendAll(on_user_screen_ ? user_screen_enter_ : enter_sequence_);
    Begun begun;
    begun.drawing = true;
    if (reported_cursor_) {
        begun.cursor = console::CursorPosition{
            std::min<std::uint8_t>(reported_cursor_->column, console::kColumns),
            std::min<std::uint8_t>(reported_cursor_->row, console::kRows)};
    }
    return begun;
}

void TerminalConsole::Show(const console::VgaState& vga) {
    if (TakeRedrawRequest()) {
        writer_->Redraw();
        if (user_colours_) {
            shown_user_colours_ = *user_colours_;  // given back in between
        }
    }
    last_shown_ = vga;
    if (user_colours_) {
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
    const UserColours wanted = ShownUserColours(*user_colours_, vga);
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
    if (IsLinuxConsole()) {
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
    if (!IsLinuxConsole() && how == console::MonitorEnd::kKeepPicture) {
        // The picture goes to the normal screen, which is the user's again.
        std::string picture;
        AppendKeptPicture(vga, kept_picture_method_, window_columns_, picture);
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
