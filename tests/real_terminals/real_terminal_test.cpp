// The show in real terminal emulators on a virtual X server. Each terminal
// runs a user's session: a few lines of the user's own output, then the
// program, then a look at the terminal's colours. Screenshots of the window,
// taken as fast as the X server gives them, are judged by their pixels:
//   fade        the picture's red passes through darker levels before it
//               shows in full (the terminal repaints what the fade changes)
//   red         the picture's red is the red the picture asks for
//   screen      the user's lines look as they did before the run
//   palette     the terminal reports the same colours before and after
//   input       no answer of the terminal is left over as input after the run
//   cursor      the cursor shows after the run
// A terminal, the X server or xwd that is not installed or does not start
// skips that terminal's test with the reason.
//
// With QUELT_RECORD_ANSWERS naming a folder, each session first records what
// the terminal answers to the program's queries (terminal_probe --answers)
// and the test writes it there as NAME.txt, the terminal and its version
// named at the top: the fixtures of tests/terminal/answers/.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "screenshot.h"
#include "support/records.h"

namespace quelt::testing {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `argv` with `environment` added to this process's own; its output
// goes to `log`. `keep_fd` stays open in the child.
pid_t Start(std::vector<std::string> argv, const std::vector<std::string>& environment,
            const fs::path& log, int keep_fd = -1) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env_text.emplace_back(*entry);
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env_text);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (keep_fd >= 0) {
            fcntl(keep_fd, F_SETFD, 0);
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return child;
}

void Stop(pid_t& pid) {
    if (pid > 0) {
        kill(-pid, SIGTERM);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Runs `argv` and returns what it wrote to standard output.
std::string Capture(std::vector<std::string> argv, const std::vector<std::string>& environment) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return {};
    }
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env_text.emplace_back(*entry);
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env_text);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string out;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return out;
}

bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit) {
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Terminal {
    const char* name;     // the test's name, and the program where `program` is null
    const char* package;  // Debian's package
    // The arguments before the command, with {title} for the window's title.
    std::vector<std::string> arguments;
    // It reports the user's colours (palette entries 0 to 15 and the default
    // colours) and lets the program set them: the user's screen dims.
    bool dims = false;
    const char* program = nullptr;
    // The picture fades: GNU screen passes on neither palette changes nor
    // 24-bit colour, and shows the terminal's 16 colours.
    bool fades = true;
    // The user's lines come back: GNU screen has an alternate screen only
    // where `altscreen on` is set.
    bool gives_screen_back = true;
};

void PrintTo(const Terminal& terminal, std::ostream* out) {
    *out << terminal.name;
}

const std::vector<Terminal>& Terminals() {
    static const std::vector<Terminal> terminals = {
        {"xterm",
         "xterm",
         {"-T", "{title}", "-geometry", "80x25+0+0", "-fa", "DejaVu Sans Mono", "-fs", "10", "-b",
          "0", "-e"},
         true},
        {"urxvt",
         "rxvt-unicode",
         {"-title", "{title}", "-geometry", "80x25+0+0", "-fn", "xft:DejaVu Sans Mono:pixelsize=13",
          "-b", "0", "+sb", "-e"}},
        {"stterm",
         "stterm",
         {"-t", "{title}", "-g", "80x25+0+0", "-f", "DejaVu Sans Mono:pixelsize=13", "-e"},
         true},
        {"mlterm", "mlterm", {"--title", "{title}", "-g", "80x25+0+0", "--sbmod=none", "-e"}, true},
        // Both draw with OpenGL: on the virtual X server only with Mesa's
        // software renderer, where they start at all.
        {"kitty",
         "kitty",
         // (its cursor blinks unless told not to: a screenshot may miss it)
         {"--title", "{title}", "-o", "remember_window_size=no", "-o", "cursor_blink_interval=0",
          "-o", "initial_window_width=80c", "-o", "initial_window_height=25c"},
         true},
        {"alacritty",
         "alacritty",
         {"-t", "{title}", "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=25",
          "-e"},
         true},
        // tmux in xterm, told that xterm shows 24-bit colour.
        {"tmux",
         "tmux",
         {"xterm", "-T", "{title}", "-geometry", "80x25+0+0", "-fa", "DejaVu Sans Mono", "-fs",
          "10", "-b", "0", "-e", "tmux", "-S", "{folder}/tmux.socket", "-f", "{folder}/tmux.conf",
          "new-session"}},
        // GNU screen in xterm, with its own configuration: as it comes, and
        // with the alternate screen switched on.
        {"screen",
         "screen",
         {"xterm", "-T", "{title}", "-geometry", "80x25+0+0", "-fa", "DejaVu Sans Mono", "-fs",
          "10", "-b", "0", "-e", "screen", "-c", "{folder}/screenrc"},
         false,
         nullptr,
         false,
         false},
        {"screen_altscreen",
         "screen",
         {"xterm", "-T", "{title}", "-geometry", "80x25+0+0", "-fa", "DejaVu Sans Mono", "-fs",
          "10", "-b", "0", "-e", "screen", "-c", "{folder}/screenrc.altscreen"},
         false,
         "screen",
         false},
    };
    return terminals;
}

// A colour of the picture's red family: red well above green and blue.
bool Reddish(const Pixel& p) {
    return p.red >= 30 && p.green * 2 < p.red && p.blue * 2 < p.red;
}

bool Near(const Pixel& p, int red, int green, int blue, int tolerance) {
    return std::abs(p.red - red) <= tolerance && std::abs(p.green - green) <= tolerance &&
           std::abs(p.blue - blue) <= tolerance;
}

struct RedLevels {
    int reddish = 0;    // pixels of the red family
    int brightest = 0;  // the highest red among them
    int full_red = 0;   // pixels of the picture's red, 0xAA0000
};

RedLevels Measure(const Screenshot& shot) {
    RedLevels levels;
    for (const Pixel& p : shot.pixels) {
        if (Reddish(p)) {
            ++levels.reddish;
            levels.brightest = std::max<int>(levels.brightest, p.red);
        }
        if (Near(p, 0xAA, 0, 0, 24)) {
            ++levels.full_red;
        }
    }
    return levels;
}

// The share of pixels that are the same in both pictures, in rows [top, bottom),
// leaving out the window's outermost pixels: mlterm does not repaint its
// margin when the screen changes, and keeps a trace of the picture there.
double SameShare(const Screenshot& a, const Screenshot& b, int top, int bottom) {
    if (a.width != b.width || a.height != b.height) {
        return 0;
    }
    long same = 0;
    long all = 0;
    constexpr int kMargin = 2;
    for (int y = std::max(top, kMargin); y < std::min(bottom, a.height - kMargin); ++y) {
        for (int x = kMargin; x < a.width - kMargin; ++x) {
            const Pixel& p = a.At(x, y);
            const Pixel& q = b.At(x, y);
            same += p.red == q.red && p.green == q.green && p.blue == q.blue ? 1 : 0;
            ++all;
        }
    }
    return all == 0 ? 0 : static_cast<double>(same) / static_cast<double>(all);
}

// The summed brightness of rows [top, bottom), and how many of their pixels
// are green (the user's lines) or grey.
struct RegionLight {
    long brightness = 0;
    long green = 0;
    long grey = 0;
};

RegionLight LightOf(const Screenshot& shot, int top, int bottom) {
    RegionLight light;
    for (int y = top; y < std::min(bottom, shot.height); ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const Pixel& p = shot.At(x, y);
            light.brightness += p.red + p.green + p.blue;
            light.green += p.green > 60 && p.green > 2 * p.red && p.green > 2 * p.blue ? 1 : 0;
            light.grey += p.red > 40 && std::abs(p.red - p.green) < 12 &&
                                  std::abs(p.red - p.blue) < 12 && p.red < 200
                              ? 1
                              : 0;
        }
    }
    return light;
}

int DifferentPixels(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height) {
        return a.width * a.height;
    }
    int different = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const Pixel& p = a.pixels[i];
        const Pixel& q = b.pixels[i];
        different += p.red != q.red || p.green != q.green || p.blue != q.blue ? 1 : 0;
    }
    return different;
}

void WritePortablePixmap(const Screenshot& shot, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (const Pixel& p : shot.pixels) {
        out.put(static_cast<char>(p.red))
            .put(static_cast<char>(p.green))
            .put(static_cast<char>(p.blue));
    }
}

// The version of a Debian package that is installed.
std::string PackageVersion(const char* package) {
    return Capture({"dpkg-query", "-W", "-f=${Version}", package}, {});
}

// Writes the answers that the session recorded to FOLDER/NAME.txt, under a
// line that names the terminal, its version and where it ran.
void RecordAnswers(const Terminal& terminal, const fs::path& answers, const fs::path& folder) {
    const std::string recorded = ReadText(answers);
    ASSERT_FALSE(recorded.empty()) << terminal.name << ": no answers recorded";
    std::string where = std::string(terminal.package) + " " + PackageVersion(terminal.package);
    if (!terminal.arguments.empty() && terminal.arguments.front() == "xterm") {
        where += " in xterm " + PackageVersion("xterm");
    }
    fs::create_directories(folder);
    std::ofstream(folder / (std::string(terminal.name) + ".txt"), std::ios::binary)
        << "# " << terminal.name << ": " << where
        << ", in a window of 80 x 25 on a virtual X server\n"
        << recorded;
}

class RealTerminal : public ::testing::TestWithParam<Terminal> {
  protected:
    void TearDown() override {
        Stop(terminal_);
        Stop(server_);
    }

    // Starts the virtual X server; empty when it started, otherwise why not.
    std::string StartServer() {
        const std::optional<std::string> xvfb = FindProgram("Xvfb");
        if (!xvfb) {
            return "Xvfb is not installed (Debian: xvfb)";
        }
        if (!FindProgram("xwd")) {
            return "xwd is not installed (Debian: x11-apps)";
        }
        if (!FindProgram("xwininfo")) {
            return "xwininfo is not installed (Debian: x11-utils)";
        }
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            return "no pipe";
        }
        server_ = Start({*xvfb, "-displayfd", std::to_string(pipe_ends[1]), "-screen", "0",
                         "1280x800x24", "-nolisten", "tcp"},
                        {}, folder_ / "xvfb.log", pipe_ends[1]);
        close(pipe_ends[1]);
        std::string number;
        pollfd watched{pipe_ends[0], POLLIN, 0};
        char c = 0;
        while (poll(&watched, 1, 10000) > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(pipe_ends[0]);
        if (number.empty()) {
            return "Xvfb did not start: " + ReadText(folder_ / "xvfb.log");
        }
        display_ = ":" + number;
        return {};
    }

    // Finds the terminal's window by its title (some terminals give the title
    // only in a form that xwd's own search does not read).
    bool FindWindow() {
        const std::string tree = Capture({"xwininfo", "-root", "-tree"}, {"DISPLAY=" + display_});
        std::stringstream lines(tree);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("\"" + title_ + "\"") == std::string::npos) {
                continue;
            }
            std::stringstream words(line);
            words >> window_;
            return window_.rfind("0x", 0) == 0;
        }
        return false;
    }

    std::optional<Screenshot> Shoot(double at_ms) {
        std::optional<Screenshot> shot =
            ParseWindowDump(Capture({"xwd", "-silent", "-id", window_}, {"DISPLAY=" + display_}));
        if (shot) {
            shot->at_ms = at_ms;
        }
        return shot;
    }

    fs::path folder_;
    std::string display_;
    std::string title_ = "quelt-real-terminal";
    std::string window_;
    pid_t server_ = -1;
    pid_t terminal_ = -1;
};

TEST_P(RealTerminal, ShowFadesInTheRightColoursAndGivesEverythingBack) {
    const Terminal& terminal = GetParam();
    TempBoard board;
    board.WriteAllTemplates();
    board.WriteConfig();
    CallerFields caller;
    caller.RealName = "Ada Lovelace";
    caller.Handle = "ada";
    board.WriteCallers({caller, caller});
    folder_ = board.root() / "session";
    fs::create_directories(folder_);

    const char* program_name = terminal.program != nullptr ? terminal.program : terminal.name;
    const std::optional<std::string> program = FindProgram(program_name);
    if (!program) {
        GTEST_SKIP() << program_name << " is not installed (Debian: " << terminal.package << ")";
    }
    if (const std::string why = StartServer(); !why.empty()) {
        GTEST_SKIP() << why;
    }

    const char* record_folder = std::getenv("QUELT_RECORD_ANSWERS");
    const bool recording = record_folder != nullptr && *record_folder != '\0';

    // The user's session in the terminal.
    const fs::path script = folder_ / "session.sh";
    std::ofstream(script) << "session='" << folder_.string() << "'\n"
                          << "cd '" << board.board().string() << "'\n"
                          << "printf '\\033[H\\033[2J'\n"
                          << "i=1; while [ $i -le 5 ]; do\n"
                          << "  printf '\\033[1;32mUSER LINE %d ##############################"
                             "\\033[0m\\n' $i; i=$((i+1)); done\n"
                          << (recording ? "'" + std::string(QUELT_PROBE) +
                                              "' --answers \"$session/answers\"\n"
                                        : std::string())
                          << "'" << QUELT_PROBE << "' \"$session/probe.before\"\n"
                          << ": > \"$session/ready\"\n"
                          << "while [ ! -e \"$session/go\" ]; do sleep 0.02; done\n"
                          << "'" << QUELT_BINARY << "'; echo $? > \"$session/status.tmp\"\n"
                          << "'" << QUELT_PROBE << "' \"$session/probe.after\"\n"
                          << "printf 'DONE'; mv \"$session/status.tmp\" \"$session/status\"\n"
                          << "while [ ! -e \"$session/hide\" ]; do sleep 0.02; done\n"
                          << "printf '\\033[?25l'; : > \"$session/hidden\"; sleep 600\n";
    std::ofstream(folder_ / "tmux.conf")
        << "set -g status off\nset -as terminal-features 'xterm*:RGB'\n";
    std::ofstream(folder_ / "screenrc") << "startup_message off\n";
    std::ofstream(folder_ / "screenrc.altscreen") << "startup_message off\naltscreen on\n";
    const fs::path screen_sockets = folder_ / "screen";
    fs::create_directories(screen_sockets);
    fs::permissions(screen_sockets, fs::perms::owner_all);
    std::vector<std::string> argv;
    if (terminal.arguments.empty() || terminal.arguments.front() != "xterm") {
        argv.push_back(*program);
    } else if (!FindProgram("xterm")) {
        GTEST_SKIP() << "xterm is not installed (Debian: xterm)";
    }
    for (std::string argument : terminal.arguments) {
        if (argument == "{title}") {
            argument = title_;
        }
        if (const std::size_t at = argument.find("{folder}"); at != std::string::npos) {
            argument.replace(at, 8, folder_.string());
        }
        argv.push_back(argument);
    }
    argv.insert(argv.end(), {"/bin/sh", script.string()});
    std::vector<std::string> environment = board.Environment();
    environment.insert(
        environment.end(),
        {"DISPLAY=" + display_, "LIBGL_ALWAYS_SOFTWARE=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
         "HOME=" + folder_.string(), "SCREENDIR=" + screen_sockets.string()});
    terminal_ = Start(argv, environment, folder_ / "terminal.log");
    if (!WaitForFile(folder_ / "ready", std::chrono::seconds(20))) {
        GTEST_SKIP() << terminal.name << " did not start: " << ReadText(folder_ / "terminal.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(FindWindow()) << "the terminal's window";
    const std::optional<Screenshot> before = Shoot(0);
    ASSERT_TRUE(before.has_value()) << "a screenshot of the window";

    // The show, shot as fast as the server allows.
    std::vector<Screenshot> show;
    const auto start = Clock::now();
    std::ofstream(folder_ / "go").close();
    while (!fs::exists(folder_ / "status") && Clock::now() - start < std::chrono::seconds(40)) {
        const double at_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (std::optional<Screenshot> shot = Shoot(at_ms)) {
            show.push_back(std::move(*shot));
        }
    }
    ASSERT_TRUE(fs::exists(folder_ / "status")) << "the run ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<Screenshot> after = Shoot(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<Screenshot> after_again = Shoot(0);
    std::ofstream(folder_ / "hide").close();
    ASSERT_TRUE(WaitForFile(folder_ / "hidden", std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<Screenshot> hidden = Shoot(0);
    ASSERT_TRUE(after && after_again && hidden);

    EXPECT_EQ(ReadText(folder_ / "status"), "0\n") << ReadText(folder_ / "terminal.log");
    if (recording) {
        RecordAnswers(terminal, folder_ / "answers", record_folder);
    }

    // fade and red
    std::set<int> darker_levels;  // the brightest red of each screenshot before the full red
    bool full = false;
    double full_at = 0;
    std::string trace;  // time and brightest red of each screenshot up to the full red
    for (const Screenshot& shot : show) {
        const RedLevels levels = Measure(shot);
        trace += " " + std::to_string(static_cast<int>(shot.at_ms)) + ":" +
                 std::to_string(levels.reddish >= 300 ? levels.brightest : 0);
        if (levels.full_red >= 300) {
            full = true;
            full_at = shot.at_ms;
            break;
        }
        if (levels.reddish >= 300 && levels.brightest <= 150) {
            darker_levels.insert(levels.brightest);
        }
    }
    // A fade that the terminal repaints climbs through several levels; one that
    // it does not shows one dim level (the first frame's) until a redraw.
    const bool faded = darker_levels.size() >= 3;
    EXPECT_TRUE(full) << terminal.name << ": the picture's red never showed in " << show.size()
                      << " screenshots";
    EXPECT_EQ(faded, terminal.fades)
        << terminal.name << ": " << darker_levels.size()
        << " darker levels of red before the full red at " << full_at << " ms";

    // dims: before the picture the user's lines darken; grey: after it they
    // show in grey, without their green, before their own colours come back
    const int user_rows = before->height * 5 / 25;
    const RegionLight own = LightOf(*before, 0, user_rows);
    bool dimmed = false;
    bool greyed = false;
    bool picture_seen = false;
    for (const Screenshot& shot : show) {
        const RedLevels levels = Measure(shot);
        picture_seen = picture_seen || levels.reddish >= 300;
        const RegionLight light = LightOf(shot, 0, user_rows);
        if (!picture_seen && levels.reddish < 300 && light.brightness < own.brightness * 8 / 10 &&
            light.brightness > 0) {
            dimmed = true;
        }
        if (picture_seen && levels.reddish < 300 && light.green == 0 && light.grey > 200) {
            greyed = true;
        }
    }
    if (terminal.dims) {
        EXPECT_TRUE(dimmed) << terminal.name << ": the user's lines dim before the picture";
        EXPECT_TRUE(greyed) << terminal.name << ": the user's lines in grey after the picture";
    }

    // screen: the user's five lines, the top fifth of the window
    const double same = SameShare(*before, *after, 0, before->height * 5 / 25);
    EXPECT_EQ(same >= 0.995, terminal.gives_screen_back)
        << terminal.name << ": the user's lines after the run, " << same << " the same";

    // palette and input
    const std::string probe_before = ReadText(folder_ / "probe.before");
    const std::string probe_after = ReadText(folder_ / "probe.after");
    EXPECT_EQ(probe_before, probe_after) << terminal.name << ": the colours the terminal reports";
    EXPECT_EQ(probe_after.substr(0, 8), "stray 0\n") << terminal.name << ": input left over";

    // log: the terminal met nothing it does not know (st, for one, reports
    // every unknown sequence on its standard error)
    std::string log = ReadText(folder_ / "terminal.log");
    EXPECT_EQ(log.find("unknown"), std::string::npos) << terminal.name << ": " << log;
    EXPECT_EQ(log.find("erresc"), std::string::npos) << terminal.name << ": " << log;
    // (kitty, for one, logs an update's end without its start)
    EXPECT_EQ(log.find("PARSE ERROR"), std::string::npos) << terminal.name << ": " << log;

    // cursor: hiding it changes what the window shows
    EXPECT_GT(std::max(DifferentPixels(*after, *hidden), DifferentPixels(*after_again, *hidden)),
              10)
        << terminal.name << ": the cursor after the run";

    std::printf(
        "[ RESULT   ] %s: fade %s, red %s, dims %s, grey %s, screen %.4f, palette %s, "
        "input %s, %zu screenshots\n",
        terminal.name, faded ? "yes" : "no", full ? "yes" : "no", dimmed ? "yes" : "no",
        greyed ? "yes" : "no", same, probe_before == probe_after ? "same" : "changed",
        probe_after.substr(0, 8) == "stray 0\n" ? "clean" : "left over", show.size());
    std::printf("[ RESULT   ] %s: time (ms) and brightest red:%s\n", terminal.name, trace.c_str());

    if (const char* keep = std::getenv("QUELT_KEEP_SCREENSHOTS"); keep != nullptr) {
        const std::string prefix = std::string(keep) + "/" + terminal.name;
        WritePortablePixmap(*before, prefix + "-before.ppm");
        WritePortablePixmap(*after, prefix + "-after.ppm");
        std::ofstream(prefix + "-terminal.log") << ReadText(folder_ / "terminal.log");
        for (std::size_t i = 0; i < show.size(); i += 10) {
            WritePortablePixmap(show[i], prefix + "-show-" + std::to_string(i) + ".ppm");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::ValuesIn(Terminals()),
                         [](const ::testing::TestParamInfo<Terminal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quelt::testing
