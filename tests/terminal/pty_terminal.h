#pragma once
// A pseudo-terminal whose far end is the emulated terminal: what a program
// writes to the terminal side is shown by the emulator, the emulator's answers
// to queries go back as terminal input, and the test types keys into it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulated_terminal.h"

namespace quelt::testing {

class PtyTerminal {
  public:
    struct Options {
        EmulatedTerminal::Options emulator{};
        bool answers = true;  // false: a terminal that answers no query at all
    };

    explicit PtyTerminal(Options options);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    bool ok() const { return master_ >= 0; }
    // The terminal side, for the code under test (a new descriptor each call).
    int OpenTerminalSide() const;
    int terminal_side() const { return slave_; }
    int master() const { return master_; }

    // Waits until everything written to the terminal side so far has reached the emulator.
    void Sync();
    // Keys typed at the terminal.
    void Type(std::string_view keys);
    // Runs `look` on the emulator while nothing else touches it.
    void With(const std::function<void(EmulatedTerminal&)>& look);
    // Waits (up to a generous limit against hangs) until `condition` holds.
    bool WaitFor(const std::function<bool(EmulatedTerminal&)>& condition);

    // Starts a program whose controlling terminal is this one, with standard
    // input on the terminal and standard output and error into `output_fd`
    // (so that only what the program sends to its terminal reaches the
    // emulator). After it has ended, Sync makes sure all it sent has arrived.
    pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const std::filesystem::path& directory,
                int output_fd);

    // Starts the program as a shell with job control starts a job: a leader
    // holds the session and the terminal, and the program runs in a process
    // group of its own in the terminal's foreground, so that it can be stopped
    // and continued. The leader ends when the program does.
    struct Job {
        pid_t leader = -1;
        pid_t program = -1;
        int status_fd = -1;  // the program's wait status comes through it
    };
    Job SpawnJob(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment,
                 const std::filesystem::path& directory, int output_fd);
    // Waits for the job's program to end and returns its wait status (-1 when unknown).
    static int WaitJob(Job& job);

  private:
    void Loop();
    bool ReadOnce(int timeout_ms);

    Options options_{};
    int master_ = -1;
    int slave_ = -1;
    EmulatedTerminal emulator_;
    std::mutex mutex_;
    bool stop_ = false;
    bool closed_ = false;
    int next_mark_ = 0;
    std::thread reader_;
};

}  // namespace quelt::testing
