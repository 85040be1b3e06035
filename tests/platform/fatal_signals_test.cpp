// The fatal signals: in a child process, each signal runs the registered
// actions in order, once, and then ends the process as that signal does.

#include "platform/fatal_signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace quelt::platform {
namespace {

int report_fd = -1;

void WriteMark(char mark) {
    const ssize_t written = write(report_fd, &mark, 1);
    static_cast<void>(written);
}
void FirstAction() {
    WriteMark('1');
}
void SecondAction() {
    WriteMark('2');
}

extern "C" void EarlierHandler(int) {
    WriteMark('E');
}

enum class How { kRaise, kFault, kTwoSignals };

struct Ending {
    int status = 0;
    std::string marks;
};

// Runs `how` in a child whose signals start at their defaults (whatever the
// test runner or a sanitizer runtime installed), after `prepare`.
Ending EndChild(int signal_number, How how, void (*prepare)(int) = nullptr) {
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        report_fd = pipe_ends[1];
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // the signals that dump core leave none here
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int number = 1; number < NSIG; ++number) {
            sigaction(number, &fallback, nullptr);
        }
        if (prepare != nullptr) {
            prepare(signal_number);
        }
        AddFatalSignalAction(FirstAction);
        AddFatalSignalAction(SecondAction);
        InstallFatalSignalHandlers();
        InstallFatalSignalHandlers();
        switch (how) {
            case How::kRaise:
                raise(signal_number);
                break;
            case How::kFault: {
                // A write to a page that may only be read.
                void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *static_cast<volatile char*>(page) = 1;
                break;
            }
            case How::kTwoSignals: {
                // A second fatal signal is pending while the first is handled.
                sigset_t both{};
                sigemptyset(&both);
                sigaddset(&both, SIGUSR2);
                sigaddset(&both, signal_number);
                sigprocmask(SIG_BLOCK, &both, nullptr);
                raise(SIGUSR2);
                raise(signal_number);
                sigprocmask(SIG_UNBLOCK, &both, nullptr);
                break;
            }
        }
        WriteMark('L');  // still alive: the signal did not end the process
        _exit(0);
    }
    close(pipe_ends[1]);
    Ending ending;
    char buffer[64];
    ssize_t count = 0;
    while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        ending.marks.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipe_ends[0]);
    EXPECT_EQ(waitpid(child, &ending.status, 0), child);
    return ending;
}

TEST(FatalSignals, EachSignalRunsTheActionsInOrderThenEndsTheProcessAsItWould) {
    const int signals[] = {SIGQUIT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL, SIGABRT, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGTRAP, SIGPIPE};
    for (const int signal_number : signals) {
        const Ending ending = EndChild(signal_number, How::kRaise);
        EXPECT_EQ(ending.marks, "12") << strsignal(signal_number);
        ASSERT_TRUE(WIFSIGNALED(ending.status)) << strsignal(signal_number);
        EXPECT_EQ(WTERMSIG(ending.status), signal_number) << strsignal(signal_number);
    }
}

TEST(FatalSignals, ARealFaultEndsWithItsSignalAfterTheActions) {
    const Ending ending = EndChild(SIGSEGV, How::kFault);
    EXPECT_EQ(ending.marks, "12");
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_EQ(WTERMSIG(ending.status), SIGSEGV);
}

TEST(FatalSignals, ActionsRunOnceWhenASecondSignalFollows) {
    const Ending ending = EndChild(SIGQUIT, How::kTwoSignals);
    EXPECT_EQ(ending.marks, "12");
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_TRUE(WTERMSIG(ending.status) == SIGQUIT || WTERMSIG(ending.status) == SIGUSR2);
}

TEST(FatalSignals, AnEarlierHandlerIsCalledAfterTheActions) {
    const Ending ending = EndChild(
        SIGUSR1, How::kRaise, [](int signal_number) { signal(signal_number, EarlierHandler); });
    EXPECT_EQ(ending.marks, "12E");
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_EQ(WTERMSIG(ending.status), SIGUSR1);
}

TEST(FatalSignals, AnIgnoredSignalStaysIgnored) {
    const Ending ending =
        EndChild(SIGPIPE, How::kRaise, [](int signal_number) { signal(signal_number, SIG_IGN); });
    EXPECT_EQ(ending.marks, "L");
    ASSERT_TRUE(WIFEXITED(ending.status));
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
}

}  // namespace
}  // namespace quelt::platform
