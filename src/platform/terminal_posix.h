#pragma once
// The console host of a run in a terminal: the model is shown on the
// controlling terminal, keys are read from it in raw mode while something is
// drawn, and pauses and retrace waits sleep on the monotonic clock.
//
// Nothing is sent to the terminal and none of its modes is changed until
// BeginDrawing. From then on the alternate screen shows the model, and at
// EndDrawing (or when the host is destroyed without it) the terminal gets back
// its modes, palette, normal screen and a visible cursor.
//
// What to ask the terminal when drawing begins, what its answers mean and
// what is then chosen is the conversation of terminal/conversation.h: this
// host sends the queries, waits for the answers on the monotonic clock and
// hands each one over as it reads it.

#include <termios.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/linux_console.h"
#include "terminal/console_host.h"
#include "terminal/conversation.h"
#include "terminal/key_parser.h"
#include "terminal/terminal_writer.h"

namespace quelt::platform {

// What the program knows of the terminal before it asks the terminal itself
// (the conversation's facts, with what the kernel tells), and the host's waits.
struct TerminalSettings {
    std::string term;            // TERM
    std::string colour_term;     // COLORTERM
    std::string forced_colours;  // QUELT_COLOURS: palette, truecolor, 256 or 16 forces a method
    bool in_tmux = false;        // TMUX is set: the terminal is a tmux pane
    bool in_screen = false;      // STY is set: the terminal is a GNU screen window
    // How long the terminal may take to answer the queries sent when drawing
    // begins; a terminal that answers the device attributes query ends the wait.
    int answer_wait_ms = 250;
    // How far apart the bytes of one key's escape sequence may arrive.
    int sequence_gap_ms = 30;
    // The kernel asked about the Linux console; the running kernel when null.
    KernelConsoleCalls* kernel = nullptr;
};

class TerminalConsole final : public terminal::ConsoleOutline {
  public:
    // Takes over `fd`, the terminal open for reading and writing, and closes it
    // when destroyed. Sends nothing.
    TerminalConsole(int fd, TerminalSettings settings);
    ~TerminalConsole() override;
    // The virtual console that the terminal is, as the kernel tells; nothing
    // for any other terminal.
    std::optional<int> virtual_console() const { return virtual_console_; }
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Known once drawing has begun.
    terminal::ColourMethod colour_method() const { return choice_.method; }
    bool synchronized_update() const { return choice_.synchronized_update; }
    std::uint64_t bytes_sent() const { return bytes_sent_; }
    std::optional<terminal::WriterCounts> counts() const;

  private:
    // The outline's waits: for the terminal's input, which holds keys and
    // answers, or for the deadline alone.
    bool WaitForInput(std::int64_t timeout_ns) override;
    void TakeInput() override;
    void Doze(std::int64_t deadline_ns) override;
    // Draws the last picture anew once the terminal was given back and taken again.
    void Refresh() override;

    class TerminalSource : public terminal::ByteSource {
      public:
        TerminalSource(int fd, int gap_ms) : fd_(fd), gap_ms_(gap_ms) {}
        std::optional<std::uint8_t> Get() override;
        void Unget(std::uint8_t byte) override { bytes_.push_front(byte); }
        // Reads what the terminal has sent, waiting at most `wait_ms` for the first byte.
        bool Fill(int wait_ms);
        bool empty() const { return bytes_.empty(); }

      private:
        int fd_ = -1;
        int gap_ms_ = 30;
        std::deque<std::uint8_t> bytes_;
    };

    // The outline's drawing: the Linux console's screen captured, the
    // terminal taken, shown the model and given back.
    void CaptureStartScreen(console::VgaState& vga) override;
    Begun StartDrawing() override;
    void Show(const console::VgaState& vga) override;
    void GiveBack(const console::VgaState& vga, console::MonitorEnd how) override;

    // Sends the queries and reads the answers until the terminal has given
    // them all or the wait is over.
    void AskTerminal(const terminal::TerminalFacts& facts);
    void ReadInputs(bool answering_queries);
    void Handle(const terminal::Input& input, bool answering_queries);
    void SendAll(const std::string& bytes);
    void GiveTerminalBack();
    void UpdateWindow();
    // Hands the signal handlers the sequences for the screen now shown.
    void HoldForSignals();
    const std::string& CurrentLeave() const {
        return on_user_screen_ ? user_screen_leave_ : leave_sequence_;
    }
    // Shows the user's screen in the colours that stand for `vga`.
    void ShowUserColours(const console::VgaState& vga);

    int fd_ = -1;
    TerminalSettings settings_{};
    TerminalSource source_;

    bool have_termios_ = false;
    termios saved_termios_{};
    termios raw_termios_{};

    terminal::TerminalAnswers answers_{};  // what the terminal's answers told
    terminal::TerminalChoice choice_{};    // what is done with the terminal, from drawing on
    // Where the user's colours are known (the choice's user_colours), the
    // user's own screen stands for the captured screen: it is dimmed by the
    // fade-out before the picture and shown again in the dissolve's colours.
    terminal::UserColours shown_user_colours_{};
    bool on_user_screen_ = false;
    bool picture_shown_ = false;
    // The Linux console's colours as the kernel told them at the capture.
    terminal::SavedPalette console_colours_{};
    std::optional<terminal::FrameWriter> writer_;
    // Sent as they are to give the terminal back, whenever that comes, and to
    // take it again; the signal handlers send them too while drawing.
    std::string leave_sequence_;
    std::string enter_sequence_;
    // The same while the user's own screen is shown instead of the alternate
    // screen: it is not left, and not entered when the terminal is taken again.
    std::string user_screen_leave_;
    std::string user_screen_enter_;
    std::string frame_;
    std::optional<console::VgaState> last_shown_;

    std::optional<console::VgaState> start_screen_;  // the Linux console's screen as found
    KernelConsoleCalls* kernel_ = nullptr;
    std::optional<int> virtual_console_;           // the kernel's number of this console
    std::optional<ConsoleScreen> console_screen_;  // all of it, to be given back as it was

    std::uint64_t bytes_sent_ = 0;
    int window_columns_ = console::kColumns;
};

}  // namespace quelt::platform
