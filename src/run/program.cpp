// The run from start to exit: the order of the stages, which options skip
// which of them, and how every way of ending the run gives back the terminal
// and the exit code.

#include "run/program.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "base/file_check.h"
#include "base/run_end.h"
#include "bulletin/assembly.h"
#include "platform/files.h"
#include "run/command_line.h"
#include "run/host_config.h"

namespace quelt::run {

namespace {

// Failures that no file operation reports: the run ends as after a failed
// file operation, with the memory code for an allocation that failed and the
// general failure code for anything else.
constexpr int kOutOfMemoryCode = 8;
constexpr int kUnexpectedFailureCode = 31;
constexpr FailureLocation kUnexpectedFailure{kSegmentRun, 0xFFF0};

void SetDefaultOptions(RunOptions& options) {
    options.Quiet = false;
    options.ShowHidden = true;
    options.UseHandles = false;
}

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

void RunSequence(Run& run) {
    ProgramState& state = run.state;
    console::StartConsole(run.console);
    console::CaptureScreen(run.console, state.Capture);

    const std::vector<Text> parameters = SplitParameters(run.invocation.arguments);
    if (IsHelpRequest(parameters)) {
        console::ShowHelp(run.console, state.Help);
    }

    if (!state.Help.HelpShown) {
        bulletin::DiscoverTemplates(run);
        SetDefaultOptions(state.Options);
        bulletin::BuildTodayKey(run, run.invocation.today.value_or(platform::LocalDate()));
        ReadHostConfig(run);
        ParseOptions(parameters, state.Options);

        bulletin::CreateBulletins(run);
        bulletin::AssembleBulletins(run);

        if (!state.Options.Quiet) {
            console::HideCursor(run.console);
            console::CapturePalette(run.console, state.Palette);
            console::FadeOut(run.console, state.Palette);
            console::ShowProgress(run.console, state.Palette,
                                  ProgressShowFor(state.Bulletin.Templates));
        }
    }

    if (!state.Options.Quiet) {
        console::CloseConsole(run.console, state.Capture);
    }
}

struct Outcome {
    int exit_code = 0;
    console::MonitorEnd how = console::MonitorEnd::kRestoreUserScreen;
};

Outcome OutcomeOf(int stdout_fd, const RunEnded& ended) {
    if (ended.kind == EndKind::kRuntimeFailure) {
        platform::WriteAll(stdout_fd, FailureLine(ended.exit_code, ended.where));
    }
    return Outcome{ended.exit_code, ended.kind == EndKind::kErrorScreen
                                        ? console::MonitorEnd::kKeepPicture
                                        : console::MonitorEnd::kRestoreUserScreen};
}

Outcome UnexpectedFailure(int stdout_fd, int code) {
    platform::WriteAll(stdout_fd, FailureLine(code, kUnexpectedFailure));
    return Outcome{code, console::MonitorEnd::kRestoreUserScreen};
}

}  // namespace

int EndWithoutMemory(int stdout_fd) {
    // Written from a constant: building the line could need memory too.
    static constexpr std::string_view kLine = "Runtime error 008 at 1000:FFF0.\r\n";
    static_assert(kOutOfMemoryCode == 8 && kUnexpectedFailure.offset == 0xFFF0);
    platform::WriteAll(stdout_fd, kLine);
    return kOutOfMemoryCode;
}

console::ProgressShow ProgressShowFor(const bulletin::TemplateSet& templates) {
    return console::ProgressShow{templates.HasInboundAns || templates.HasInboundAsc,
                                 templates.HasOutboundAns || templates.HasOutboundAsc,
                                 StepPause_ms(templates)};
}

int RunProgram(const Invocation& invocation, console::Clock& clock, console::Keyboard& keyboard,
               console::Monitor& monitor) {
    Outcome outcome;
    std::optional<console::VgaState> shown;
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>();
        run->invocation = invocation;
        run->console.clock = &clock;
        run->console.keyboard = &keyboard;
        run->console.monitor = &monitor;
        RunSequence(*run);
    } catch (const RunEnded& ended) {
        outcome = OutcomeOf(invocation.stdout_fd, ended);
    } catch (const std::bad_alloc&) {
        outcome = UnexpectedFailure(invocation.stdout_fd, kOutOfMemoryCode);
    } catch (...) {
        outcome = UnexpectedFailure(invocation.stdout_fd, kUnexpectedFailureCode);
    }

    // The model is kept for the monitor; the rest of the run goes first, so that
    // the bulletins that were not completed are removed before the terminal is
    // given back.
    if (run) {
        shown = run->console.vga;
    } else {
        shown.emplace();
    }
    run.reset();
    try {
        monitor.EndDrawing(*shown, outcome.how);
    } catch (...) {
        // The terminal is beyond help here; the exit code still tells how the run went.
    }
    return outcome.exit_code;
}

}  // namespace quelt::run
