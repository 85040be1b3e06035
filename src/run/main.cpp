// Entry point: hands the command line, the environment and the console host to RunProgram.

#include <exception>
#include <memory>
#include <new>

#include "files/files.h"
#include "platform/fatal_signals.h"
#include "platform/host_console.h"
#include "platform/interrupt.h"
#include "run/host_conventions.h"
#include "run/program.h"

extern char** environ;

int main(int argc, char** argv) {
    quelt::platform::InstallBreakHandlers();
    // A signal that ends the process takes the unfinished bulletins with it.
    quelt::platform::AddFatalSignalAction(quelt::files::RemoveUnfinishedBulletins);
    // After the break handlers, so that the SIGPIPE they ignore stays ignored.
    quelt::platform::InstallFatalSignalHandlers();

    quelt::run::Invocation invocation;
    try {
        for (int i = 1; i < argc; ++i) {
            invocation.arguments.emplace_back(argv[i]);
        }
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            invocation.files.environment.emplace_back(*entry);
        }
    } catch (const std::bad_alloc&) {
        return quelt::run::EndWithoutMemory(invocation.stdout_fd);
    }

    // Answered before the terminal is opened: these runs touch nothing else,
    // and a check shows nothing.
    if (const quelt::run::HostRequest request = quelt::run::HostRequestOf(invocation.arguments);
        request == quelt::run::HostRequest::kCheck) {
        return quelt::run::CheckProgram(invocation);
    } else if (request != quelt::run::HostRequest::kNone) {
        return quelt::run::AnswerHostRequest(request, invocation.stdout_fd);
    }

    std::unique_ptr<quelt::platform::HostConsole> host;
    try {
        host = quelt::platform::OpenHostConsole();
    } catch (const std::exception&) {
        // A terminal that cannot be set up is no reason to leave the bulletins
        // unwritten: the run goes on as it does without a terminal.
        host = quelt::platform::MakeHeadlessConsole();
    }
    return quelt::run::RunProgram(invocation, *host, *host, *host);
}
