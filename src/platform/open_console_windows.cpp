// Opens the console host of a real run on Windows: the process's console,
// through the console API. A run without a console (a scheduled task, a
// service) or with its standard output redirected runs as it does without a
// terminal: nothing is shown and nothing waits. A console that cannot give its
// screen back but takes escape sequences is drawn on with the frame writer.

#include <windows.h>

#include <memory>

#include "platform/host_console.h"
#include "platform/terminal_windows.h"

namespace quelt::platform {

namespace {

HANDLE OpenConsoleDevice(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<HostConsole> OpenHostConsole() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        return MakeHeadlessConsole();
    }
    HANDLE output = OpenConsoleDevice(L"CONOUT$");
    HANDLE input = OpenConsoleDevice(L"CONIN$");
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(output, &mode) || !GetConsoleMode(input, &mode)) {
        if (output != INVALID_HANDLE_VALUE) {
            CloseHandle(output);
        }
        if (input != INVALID_HANDLE_VALUE) {
            CloseHandle(input);
        }
        return MakeHeadlessConsole();
    }
    const terminal::Display display = terminal::ChooseDisplay(ProbeConsole(output));
    if (display == terminal::Display::kNone) {
        CloseHandle(output);
        CloseHandle(input);
        return MakeHeadlessConsole();
    }
    return std::make_unique<WindowsConsole>(output, input, display);
}

}  // namespace quelt::platform
