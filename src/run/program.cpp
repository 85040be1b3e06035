// The run from start to exit: the order of the stages, which options skip
// which of them, and how every way of ending the run gives back the terminal
// and the exit code.

#include "run/program.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_check.h"
#include "base/run_end.h"
#include "bulletin/assembly.h"
#include "failure/report.h"
#include "files/files.h"
#include "platform/date.h"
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

// The templates of the current directory; no section header template at all,
// or a missing separator, ends the run on an error screen.
bulletin::TemplateSet TemplatesOrErrorScreen(console::Console& console,
                                             const files::HostFileSystem& files) {
    const bulletin::TemplateDiscovery found = bulletin::DiscoverTemplates(files);
    failure::FailureState failure;
    if (found.no_header_templates) {
        failure.ErrorMessage = MakeText(kNoTemplatesMessage);
        failure::ReportError(console, failure, failure::kCodeOwnMessage);
    }
    if (!found.missing_separator.empty()) {
        failure::ReportFileNotFound(console, failure, found.missing_separator);
    }
    return found.templates;
}

// The file as the host names it, for the lines written to standard error.
std::string HostName(const files::HostFileSystem& files, const Text& subject) {
    return files::HostPath(files, subject).value_or(subject);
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
// sessions come from.
bulletin::BulletinJob JobOf(const Invocation& invocation, console::Console& console,
                            const bulletin::TemplateSet& templates, const HostConfig& config,
                            const RunOptions& options, const Date& today, const Text& today_key) {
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
        [&console, &files = invocation.files](const Text& variable_name) {
            return HostDirectory(console, files, variable_name);
        },
        today,
        BinkdLogPath(invocation.files),
        [&invocation](const Text& subject, std::string_view what) {
            files::WriteAll(invocation.stderr_fd, WarningLine(invocation.files, subject, what));
        },
    };
}

// The run in order. The console and the bulletins come from RunProgram, which
// still needs them when the run has ended.
void RunSequence(const Invocation& invocation, console::Console& console,
                 bulletin::Bulletins& bulletins) {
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
        const bulletin::TemplateSet templates = TemplatesOrErrorScreen(console, invocation.files);
        const Date today = invocation.today.value_or(platform::LocalDate());
        const Text today_key = bulletin::BuildTodayKey(today);
        const HostConfig config = ReadHostConfig(console, invocation.files);
        ParseOptions(parameters, options);

        const bulletin::BulletinJob job =
            JobOf(invocation, console, templates, config, options, today, today_key);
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
            return "No such drive or directory";
        case 5:
            return "Not a regular file, or a read-only bulletin";
        case 6:
            return "File not open";
        default:
            return "Failed";
    }
}

// The line for the log of a job: the file, as the host names it, and the
// host's error in words. The failure line on standard output stays as it is.
std::string FailureReport(const files::HostFileSystem& files, const RunEnded& ended) {
    std::string line = "quelt: ";
    if (!ended.subject.empty()) {
        line += HostName(files, ended.subject);
        line += ": ";
    }
    if (ended.host_error != 0) {
        line += files::HostErrorWords(ended.host_error);
        if (!ended.words.empty()) {
            line += " (" + ended.words + ")";
        }
    } else {
        line += ended.words.empty() ? std::string(FailureWords(ended.exit_code)) : ended.words;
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
            RunSequence(invocation, console, *bulletins);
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

}  // namespace quelt::run
