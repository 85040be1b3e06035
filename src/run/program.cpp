// The run from start to exit: the order of the stages, which options skip
// which of them, and how every way of ending the run gives back the terminal
// and the exit code. A check (quelt --check) goes through the same stages in
// a mode that writes nothing, takes no lock and shows nothing, and is told
// what a run would read, write and say.

#include "run/program.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/environment.h"
#include "base/file_check.h"
#include "base/run_end.h"
#include "bulletin/assembly.h"
#include "failure/report.h"
#include "files/files.h"
#include "platform/date.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/host_config.h"
#include "run/state.h"

namespace quelt::run {

namespace {

// Failures that no file operation reports: the run ends as after a failed
// file operation, with the memory code for an allocation that failed and the
// general failure code for anything else.
constexpr int kOutOfMemoryCode = 8;
constexpr int kUnexpectedFailureCode = 31;
constexpr FailureLocation kUnexpectedFailure{kSegmentRun, 0xFFF0};

constexpr std::string_view kNoTemplatesMessage =
    "                         No custom ANS/ASC files found";

// The pause after each bar cell follows the section header templates of the ANSI
// flavour when it has any, else those of the plain flavour.
std::optional<std::uint16_t> StepPause_ms(const bulletin::TemplateSet& templates) {
    const bool ansi = bulletin::AnsiActive(templates);
    const bool lastcall = ansi ? templates.HasLastcallAns : templates.HasLastcallAsc;
    const bool inbound = ansi ? templates.HasInboundAns : templates.HasInboundAsc;
    const bool outbound = ansi ? templates.HasOutboundAns : templates.HasOutboundAsc;
    if (inbound) {
        if (lastcall) {
            return outbound ? 40 : 30;
        }
        return outbound ? 30 : 20;
    }
    if (lastcall && !outbound) {
        return 20;
    }
    return std::nullopt;
}

// The file as the host names it, for the lines written to standard error.
std::string HostName(const files::HostFileSystem& files, const Text& subject) {
    return files::HostPath(files, subject).value_or(subject);
}

// What a check is told, besides the items its stages note: the report, and
// the error screen's message that the console announced last.
struct Check {
    CheckReport& report;
    const std::string& announced;
};

void TellEnd(const Check& check, const files::HostFileSystem& files, const RunEnded& ended);

// Makes what would end a run (`ends`, which throws) end it, or in a check
// tells it and goes on.
template <typename Ends>
void EndOrTell(const Check* check, const files::HostFileSystem& files, Ends&& ends) {
    if (check == nullptr) {
        ends();
        return;
    }
    try {
        ends();
    } catch (const RunEnded& ended) {
        if (ended.kind == EndKind::kInterrupted) {
            throw;
        }
        TellEnd(*check, files, ended);
    }
}

// Tells a check which templates were found and which flavours they make.
void NoteTemplates(CheckReport& report, const bulletin::TemplateDiscovery& found) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    report.Item("templates' directory",
                error ? std::string("(not known)") : Printable(here.string(), std::nullopt));
    const bulletin::TemplateSet& t = found.templates;
    // A separator is looked for only for an active flavour, and only up to the
    // first one missing.
    const bool ansi_separator = AnsiActive(t) && found.missing_separator != "ENTER.ANS";
    const bool ascii_separator = AsciiActive(t) && found.missing_separator.empty();
    const struct {
        const char* bulletin;
        const char* names[4];
        bool found[4];
        bool active;
        const char* none;
    } flavours[] = {
        {"QUELT.ANS",
         {"LASTCALL.ANS", "INBOUND.ANS", "OUTBOUND.ANS", "ENTER.ANS"},
         {t.HasLastcallAns, t.HasInboundAns, t.HasOutboundAns, ansi_separator},
         AnsiActive(t),
         "not written: no .ANS section header"},
        {"QUELT.ASC",
         {"LASTCALL.ASC", "INBOUND.ASC", "OUTBOUND.ASC", "ENTER.ASC"},
         {t.HasLastcallAsc, t.HasInboundAsc, t.HasOutboundAsc, ascii_separator},
         AsciiActive(t),
         "not written: no .ASC section header"},
    };
    for (const auto& flavour : flavours) {
        std::string from;
        for (int i = 0; i < 4; ++i) {
            if (flavour.found[i]) {
                report.Item("template", flavour.names[i]);
                from += (from.empty() ? "" : ", ") + std::string(flavour.names[i]);
            }
        }
        report.Item(flavour.bulletin, flavour.active ? "written from " + from : flavour.none);
    }
}

// The templates of the current directory; no section header template at all,
// or a missing separator, ends the run on an error screen. A check goes on
// with the flavours that can be written.
bulletin::TemplateSet TemplatesOrErrorScreen(console::Console& console,
                                             const files::HostFileSystem& files,
                                             const Check* check) {
    const bulletin::TemplateDiscovery found = bulletin::DiscoverTemplates(files);
    if (check != nullptr) {
        NoteTemplates(check->report, found);
    }
    bulletin::TemplateSet templates = found.templates;
    failure::FailureState failure;
    if (found.no_header_templates) {
        EndOrTell(check, files, [&] {
            failure.ErrorMessage = MakeText(kNoTemplatesMessage);
            failure::ReportError(console, failure, failure::kCodeOwnMessage);
        });
    }
    if (!found.missing_separator.empty()) {
        EndOrTell(check, files,
                  [&] { failure::ReportFileNotFound(console, failure, found.missing_separator); });
        bulletin::TemplateSet& t = templates;
        if (found.missing_separator == "ENTER.ANS") {
            t.HasLastcallAns = t.HasInboundAns = t.HasOutboundAns = false;
        } else {
            t.HasLastcallAsc = t.HasInboundAsc = t.HasOutboundAsc = false;
        }
    }
    return templates;
}

// A host path made whole where it counts from the current directory, for a
// check's items.
std::string WholePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(path, error);
    return Printable(error ? path : whole.lexically_normal().string(), std::nullopt);
}

// A directory as a check shows it: the host's directory that it names, and
// the text it was given as where that differs.
std::string ShownDirectory(const files::HostFileSystem& files, const Text& text) {
    Text directory = text;
    if (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) {
        directory.pop_back();
    }
    const std::optional<std::string> host = files::HostPath(files, directory);
    if (!host) {
        return Printable(directory, std::nullopt) + " (a drive without its " +
               files::DriveVariable(directory) + " entry)";
    }
    const std::string shown = WholePath(*host);
    return shown == directory ? shown
                              : shown + " (given as " + Printable(directory, std::nullopt) + ")";
}

// Tells a check what CONFIG.RA gave: its names are in the board's code page.
void NoteConfig(CheckReport& report, const files::HostFileSystem& files, const HostConfig& config,
                BoardCodePage code_page) {
    report.Item("bulletin directory", ShownDirectory(files, WithBackslash(BulletinPath(config))));
    report.Item("credit name", Printable(CreditName(config), code_page));
    if (ExcludeNameFlag(config)) {
        report.Item("excluded caller", Printable(ExcludedName(config), code_page));
    }
}

// Tells a check the board's code page and where it comes from.
void NoteCodePage(CheckReport& report, const files::HostFileSystem& files,
                  BoardCodePage code_page) {
    const std::string_view value =
        EnvironmentValue(files.environment, "QUELT_CODEPAGE").value_or(std::string_view());
    report.Item("code page", std::to_string(NumberOf(code_page)) +
                                 (value.empty() ? " (QUELT_CODEPAGE is not set)"
                                                : " (QUELT_CODEPAGE=" + std::string(value) + ")"));
}

// A warning for the log of a job: "quelt: <file>: <what>", one line.
std::string WarningLine(const files::HostFileSystem& files, const Text& subject,
                        std::string_view what) {
    std::string line = "quelt: " + HostName(files, subject) + ": ";
    line += what;
    line += '\n';
    return line;
}

// The bulletin job of this run: the templates found, CONFIG.RA's bulletin
// directory and names, the options, today's date and key, and where the mail
// sessions come from. A check's job looks only, and tells the check.
bulletin::BulletinJob JobOf(const Invocation& invocation, console::Console& console,
                            const bulletin::TemplateSet& templates, const HostConfig& config,
                            const RunOptions& options, const Date& today, const Text& today_key,
                            BoardCodePage code_page, const Check* check) {
    const LockWait wait = LockWaitOf(invocation.files);
    if (!wait.valid) {
        const std::string words = "QUELT_LOCK_WAIT=" + wait.given +
                                  ": not a whole number of seconds from 0 to " +
                                  std::to_string(files::kLongestLockWait_s) + "; the run waits " +
                                  std::to_string(wait.seconds) + " s for another run's lock";
        if (check != nullptr) {
            check->report.Warning(words);
        } else {
            files::WriteAll(invocation.stderr_fd, "quelt: " + words + "\n");
        }
    }
    // The host directories that a check has been told of.
    auto told = std::make_shared<std::set<Text>>();
    if (check != nullptr) {
        told->insert("RA");
    }
    return bulletin::BulletinJob{
        invocation.files,
        templates,
        WithBackslash(BulletinPath(config)),
        CreditName(config),
        ExcludedName(config),
        ExcludeNameFlag(config),
        options.ShowHidden,
        options.UseHandles,
        options.ExcludedNode,
        today_key,
        [&console, &files = invocation.files, check, told](const Text& variable_name) {
            const Text directory = HostDirectory(console, files, variable_name);
            if (check != nullptr && told->insert(variable_name).second) {
                check->report.Item(variable_name, ShownDirectory(files, directory));
            }
            return directory;
        },
        today,
        BinkdLogPath(invocation.files),
        wait.seconds,
        code_page,
        [&invocation, check](const Text& subject, std::string_view what) {
            const std::string line = WarningLine(invocation.files, subject, what);
            if (check != nullptr) {
                // The words after "quelt: ", without the line end.
                check->report.Warning(std::string_view(line).substr(7, line.size() - 8));
            } else {
                files::WriteAll(invocation.stderr_fd, line);
            }
        },
        check != nullptr,
        check == nullptr
            ? nullptr
            : std::function<void(std::string_view, const Text&, std::string_view)>(
                  [check, &files = invocation.files](std::string_view item, const Text& subject,
                                                     std::string_view what) {
                      check->report.Item(
                          item, WholePath(HostName(files, subject)) + ": " + std::string(what));
                  }),
        check == nullptr ? nullptr
                         : std::function<void(const RunEnded&)>(
                               [check, &files = invocation.files](const RunEnded& ended) {
                                   TellEnd(*check, files, ended);
                               }),
        PagePath(invocation.files),
    };
}

// The run in order. The console and the bulletins come from RunProgram, which
// still needs them when the run has ended. A check (`check` not null) goes
// through the same stages, told what they find.
void RunSequence(const Invocation& invocation, console::Console& console,
                 bulletin::Bulletins& bulletins, const Check* check) {
    // A code page that the program does not know ends the run before
    // anything is read, written or shown.
    const BoardCodePage code_page = CodePageSetting(invocation.files);
    if (check != nullptr) {
        NoteCodePage(check->report, invocation.files, code_page);
    }
    console::StartConsole(console);
    console::CaptureState capture;
    console::CaptureScreen(console, capture);

    const std::vector<Text> parameters = SplitParameters(invocation.arguments);
    console::HelpState help;
    if (IsHelpRequest(parameters)) {
        console::ShowHelp(console, help);
    }

    RunOptions options;
    if (!help.HelpShown) {
        const bulletin::TemplateSet templates =
            TemplatesOrErrorScreen(console, invocation.files, check);
        const Date today = invocation.today.value_or(platform::LocalDate());
        const Text today_key = bulletin::BuildTodayKey(today);
        if (check != nullptr) {
            check->report.Item("today", today_key +
                                            " (YY-MM-DD): the mail sections list the "
                                            "sessions of this date");
            // The RA lookup with which ReadHostConfig begins.
            check->report.Item(
                "RA",
                ShownDirectory(invocation.files, HostDirectory(console, invocation.files, "RA")));
        }
        const HostConfig config = ReadHostConfig(console, invocation.files);
        if (check != nullptr) {
            NoteConfig(check->report, invocation.files, config, code_page);
        }
        ParseOptions(parameters, options);
        // A check shows nothing: to the console it is a quiet run.
        options.Quiet = options.Quiet || check != nullptr;

        const bulletin::BulletinJob job = JobOf(invocation, console, templates, config, options,
                                                today, today_key, code_page, check);
        bulletin::CreateBulletins(job, bulletins);
        bulletin::AssembleBulletins(job, bulletins);

        if (!options.Quiet) {
            console::PaletteState palette;
            console::HideCursor(console);
            console::CapturePalette(console, palette);
            console::FadeOut(console, palette);
            console::ShowProgress(console, palette, ProgressShowFor(templates));
        }
    }

    if (!options.Quiet) {
        console::CloseConsole(console, capture);
    }
}

struct Outcome {
    int exit_code = 0;
    console::MonitorEnd how = console::MonitorEnd::kRestoreUserScreen;
};

// Words for a failure that no host error stands behind.
std::string_view FailureWords(int code) {
    switch (code) {
        case 3:
            return "No such directory";
        case 5:
            return "Access denied";
        case 6:
            return "File not open";
        default:
            return "Failed";
    }
}

// The line for the log of a job: the file, as the host names it, and the
// host's error in words. The failure line on standard output stays as it is.
// A path text that begins with a drive letter names the QUELT_DRIVE_ entry
// that it is looked up through: the one to set when it is not, else its value.
std::string FailureReport(const files::HostFileSystem& files, const RunEnded& ended) {
    std::string line = "quelt: ";
    if (!ended.subject.empty()) {
        line += HostName(files, ended.subject);
        line += ": ";
    }
    const std::string drive = files::DriveVariable(ended.subject);
    const std::string_view drive_root =
        drive.empty() ? std::string_view()
                      : EnvironmentValue(files.environment, drive).value_or("");
    // What is wrong, and what more there is to say of the file.
    std::string what;
    std::string more;
    if (!drive.empty() && drive_root.empty()) {
        what = "No such drive: set " + drive + " to the directory that stands for drive " +
               UpperCase(ended.subject.substr(0, 1)) + ":";
        more = ended.words;
    } else if (ended.host_error != 0) {
        what = files::HostErrorWords(ended.host_error);
        more = ended.words;
    } else {
        what = ended.words.empty() ? std::string(FailureWords(ended.exit_code)) : ended.words;
    }
    if (!drive_root.empty()) {
        more += (more.empty() ? "" : "; ") + ended.subject + ", with " + drive + "=" +
                std::string(drive_root);
    }
    line += what;
    if (!more.empty()) {
        line += " (" + more + ")";
    }
    line += '\n';
    return line;
}

Outcome OutcomeOf(const Invocation& invocation, const RunEnded& ended) {
    if (ended.kind == EndKind::kRuntimeFailure) {
        files::WriteAll(invocation.stdout_fd, FailureLine(ended.exit_code, ended.where));
        files::WriteAll(invocation.stderr_fd, FailureReport(invocation.files, ended));
    }
    return Outcome{ended.exit_code, ended.kind == EndKind::kErrorScreen
                                        ? console::MonitorEnd::kKeepPicture
                                        : console::MonitorEnd::kRestoreUserScreen};
}

Outcome UnexpectedFailure(int stdout_fd, int code) {
    files::WriteAll(stdout_fd, FailureLine(code, kUnexpectedFailure));
    return Outcome{code, console::MonitorEnd::kRestoreUserScreen};
}

void TellEnd(const Check& check, const files::HostFileSystem& files, const RunEnded& ended) {
    if (ended.kind == EndKind::kRuntimeFailure) {
        // The words of the line for the job's log, after "quelt: ".
        const std::string line = FailureReport(files, ended);
        check.report.Ended(ended, std::string_view(line).substr(7, line.size() - 8));
        return;
    }
    const std::size_t first = check.announced.find_first_not_of(' ');
    check.report.Ended(ended, first == std::string::npos
                                  ? std::string_view()
                                  : std::string_view(check.announced).substr(first));
}

// The console of a check: nothing is shown and nothing waits, and the message
// of an error screen is kept for the check's report.
class CheckConsoleHost final : public console::Clock,
                               public console::Keyboard,
                               public console::Monitor {
  public:
    void Pause(std::uint16_t /*delay_ms*/) override {}
    void WaitRetrace() override {}
    bool KeyWaiting() override { return true; }
    std::uint8_t TakeKey() override { return 0; }
    void ReadStartScreen(console::VgaState& /*vga*/) override {}
    std::optional<console::CursorPosition> BeginDrawing() override { return std::nullopt; }
    void Present(const console::VgaState& /*vga*/) override {}
    void AnnounceError(std::string_view message) override { announced = message; }
    void EndDrawing(const console::VgaState& /*vga*/, console::MonitorEnd /*how*/) override {}

    std::string announced;
};

}  // namespace

int EndWithoutMemory(int stdout_fd) {
    // Written from a constant: building the line could need memory too.
    static constexpr std::string_view kLine = "Runtime error 008 at 1000:FFF0.\r\n";
    static_assert(kOutOfMemoryCode == 8 && kUnexpectedFailure.offset == 0xFFF0);
    files::WriteAll(stdout_fd, kLine);
    return kOutOfMemoryCode;
}

console::ProgressShow ProgressShowFor(const bulletin::TemplateSet& templates) {
    return console::ProgressShow{templates.HasInboundAns || templates.HasInboundAsc,
                                 templates.HasOutboundAns || templates.HasOutboundAsc,
                                 StepPause_ms(templates)};
}

int RunProgram(const Invocation& invocation, console::Clock& clock, console::Keyboard& keyboard,
               console::Monitor& monitor) {
    console::Console console(clock, keyboard, monitor);
    Outcome outcome;
    {
        // The bulletins outlive the sequence: the failure line is written
        // before the bulletins that were not completed are removed, and they
        // are removed before the terminal is given back.
        std::unique_ptr<bulletin::Bulletins> bulletins;
        try {
            bulletins = std::make_unique<bulletin::Bulletins>();
            RunSequence(invocation, console, *bulletins, nullptr);
        } catch (const RunEnded& ended) {
            outcome = OutcomeOf(invocation, ended);
        } catch (const std::bad_alloc&) {
            outcome = UnexpectedFailure(invocation.stdout_fd, kOutOfMemoryCode);
        } catch (...) {
            outcome = UnexpectedFailure(invocation.stdout_fd, kUnexpectedFailureCode);
        }
    }
    try {
        monitor.EndDrawing(console.vga, outcome.how);
    } catch (...) {
        // The terminal is beyond help here; the exit code still tells how the run went.
    }
    return outcome.exit_code;
}

int CheckProgram(const Invocation& invocation) {
    CheckConsoleHost host;
    CheckReport report(invocation.stdout_fd);
    const Check check{report, host.announced};
    try {
        console::Console console(host, host, host);
        bulletin::Bulletins bulletins;
        try {
            RunSequence(invocation, console, bulletins, &check);
        } catch (const RunEnded& ended) {
            if (ended.kind == EndKind::kInterrupted) {
                return ended.exit_code;
            }
            TellEnd(check, invocation.files, ended);
        }
    } catch (const std::bad_alloc&) {
        return EndWithoutMemory(invocation.stdout_fd);
    } catch (...) {
        return UnexpectedFailure(invocation.stdout_fd, kUnexpectedFailureCode).exit_code;
    }
    report.Result();
    return report.ExitCode();
}

}  // namespace quelt::run
