// The terminal's signal handlers. Everything they use is prepared before they
// can run and published through atomics; they call only write, tcsetattr,
// sigaction, sigprocmask and raise.

#include "platform/terminal_signals_posix.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include "platform/fatal_signals.h"

namespace quelt::platform {

namespace {

struct Held {
    std::atomic<int> fd{-1};  // -1: no terminal is held
    termios user_modes{};
    termios raw_modes{};
    bool have_modes = false;
    std::string_view leave;
    std::string_view enter;
};

Held held;
std::atomic<bool> given_back{false};
std::atomic<bool> redraw_wanted{false};
std::once_flag handlers_installed;

// CAN ends whatever escape sequence the terminal was in the middle of.
constexpr char kCancel = '\x18';

void WriteAll(int fd, const char* bytes, std::size_t size) {
    int attempts = 0;
    while (size > 0 && attempts < 1000) {
        const ssize_t count = write(fd, bytes, size);
        if (count > 0) {
            bytes += count;
            size -= static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            ++attempts;
        } else {
            return;  // the terminal is gone, or would block: nothing more to do
        }
    }
}

void GiveBack() {
    const int fd = held.fd.load();
    if (fd < 0 || given_back.exchange(true)) {
        return;
    }
    WriteAll(fd, &kCancel, 1);
    WriteAll(fd, held.leave.data(), held.leave.size());
    if (held.have_modes) {
        tcsetattr(fd, TCSANOW, &held.user_modes);
    }
}

void TakeAgain() {
    const int fd = held.fd.load();
    if (fd < 0) {
        return;
    }
    if (held.have_modes) {
        tcsetattr(fd, TCSANOW, &held.raw_modes);
    }
    WriteAll(fd, &kCancel, 1);
    WriteAll(fd, held.enter.data(), held.enter.size());
    given_back.store(false);
    redraw_wanted.store(true);
}

extern "C" void OnStop(int signal_number) {
    const int saved_errno = errno;
    GiveBack();
    // Stops as the signal does by default, and goes on from here when continued.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(signal_number, &stop, &ours);
    raise(signal_number);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigaction(signal_number, &ours, nullptr);
    if (given_back.load()) {
        // No SIGCONT came: the process did not stop (the kernel does not stop a
        // process group that no shell looks after), so the show goes on at once.
        TakeAgain();
    }
    errno = saved_errno;
}

extern "C" void OnContinue(int) {
    const int saved_errno = errno;
    TakeAgain();
    errno = saved_errno;
}

void InstallHandlers() {
    AddFatalSignalAction(GiveBack);
    struct sigaction current {};
    // A shell without job control has the program ignore SIGTSTP: it cannot be stopped.
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        struct sigaction stop {};
        stop.sa_handler = OnStop;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &stop, nullptr);
    }
    struct sigaction resume {};
    resume.sa_handler = OnContinue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, nullptr);
}

}  // namespace

void HoldTerminal(const HeldTerminal& terminal) {
    std::call_once(handlers_installed, InstallHandlers);
    held.fd.store(-1);
    held.have_modes = terminal.user_modes != nullptr && terminal.raw_modes != nullptr;
    if (held.have_modes) {
        held.user_modes = *terminal.user_modes;
        held.raw_modes = *terminal.raw_modes;
    }
    held.leave = terminal.leave;
    held.enter = terminal.enter;
    given_back.store(false);
    redraw_wanted.store(false);
    held.fd.store(terminal.fd);
}

void ReleaseTerminal() {
    held.fd.store(-1);
    redraw_wanted.store(false);
}

bool TakeRedrawRequest() {
    return redraw_wanted.exchange(false);
}

TerminalSignalsHeld::TerminalSignalsHeld() {
    sigset_t held_off{};
    sigemptyset(&held_off);
    for (const int signal_number : {SIGTSTP, SIGCONT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                    SIGVTALRM, SIGPROF, SIGPIPE}) {
        sigaddset(&held_off, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held_off, &before_);
}

TerminalSignalsHeld::~TerminalSignalsHeld() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace quelt::platform
