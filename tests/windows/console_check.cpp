// Checks the Windows console host against the console itself: everything is
// read back through the console API (cells, attributes, cursor, colours, the
// active buffer, the input mode), never from the host's own state. Run in a
// console (under wine: in a pseudo-terminal); reports each failed check and
// exits 1 when one failed, 77 when there is no console to check.
//
//   quelt-console-check.exe [REPORT_FILE]      (standard output without one)

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "console/vga.h"
#include "platform/fatal_signals.h"
#include "platform/interrupt.h"
#include "platform/terminal_windows.h"

namespace {

using quelt::console::CellOffset;
using quelt::console::MonitorEnd;
using quelt::console::VgaState;
using quelt::platform::WindowsConsole;

int failures = 0;
std::FILE* report = stdout;

void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(report, "FAILED: %s\n", what);
        ++failures;
    }
}

HANDLE OpenDevice(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The cell at column x, row y (from 0) of the buffer that the console shows now.
CHAR_INFO ShownCell(SHORT x, SHORT y) {
    HANDLE active = OpenDevice(L"CONOUT$");
    CHAR_INFO cell{};
    SMALL_RECT region{x, y, x, y};
    ReadConsoleOutputW(active, &cell, COORD{1, 1}, COORD{0, 0}, &region);
    CloseHandle(active);
    return cell;
}

std::wstring ShownRow(HANDLE buffer, SHORT y, SHORT width) {
    std::wstring text(static_cast<std::size_t>(width), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(buffer, text.data(), static_cast<DWORD>(width), COORD{0, y}, &got);
    text.resize(got);
    return text;
}

void WriteAt(HANDLE buffer, SHORT x, SHORT y, std::wstring_view text, WORD attribute) {
    DWORD done = 0;
    WriteConsoleOutputCharacterW(buffer, text.data(), static_cast<DWORD>(text.size()), COORD{x, y},
                                 &done);
    FillConsoleOutputAttribute(buffer, attribute, static_cast<DWORD>(text.size()), COORD{x, y},
                               &done);
}

void TypeKey(HANDLE input, wchar_t character, WORD virtual_key) {
    INPUT_RECORD records[2]{};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        records[i].Event.KeyEvent.bKeyDown = i == 0;
        records[i].Event.KeyEvent.wRepeatCount = 1;
        records[i].Event.KeyEvent.wVirtualKeyCode = virtual_key;
        records[i].Event.KeyEvent.uChar.UnicodeChar = character;
    }
    DWORD written = 0;
    WriteConsoleInputW(input, records, 2, &written);
}

// The next key with a character. A key without one may come in between the
// keys typed here at any moment: under script(1) with no input of its own, the
// console is sometimes given a NUL from the pseudo-terminal (as Ctrl-@).
std::uint8_t TakeTypedKey(WindowsConsole& host) {
    std::uint8_t key = 0;
    for (int taken = 0; taken < 4 && key == 0; ++taken) {
        key = host.TakeKey();
    }
    return key;
}

bool SameColours(const CONSOLE_SCREEN_BUFFER_INFOEX& a, const CONSOLE_SCREEN_BUFFER_INFOEX& b) {
    for (int i = 0; i < 16; ++i) {
        if (a.ColorTable[i] != b.ColorTable[i]) {
            return false;
        }
    }
    return true;
}

CONSOLE_SCREEN_BUFFER_INFOEX InfoOf(HANDLE buffer) {
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    GetConsoleScreenBufferInfoEx(buffer, &info);
    return info;
}

// The user's screen, pre-filled; then a show on it that ends by giving it back.
void CheckShowGivesScreenBack(HANDLE user, HANDLE input) {
    const CONSOLE_SCREEN_BUFFER_INFOEX before = InfoOf(user);
    const SHORT top = before.srWindow.Top;
    WriteAt(user, 0, static_cast<SHORT>(top + 2), L"USER SCREEN \u2592", 0x1e);
    SetConsoleCursorPosition(user, COORD{4, static_cast<SHORT>(top + 3)});
    DWORD mode_before = 0;
    GetConsoleMode(input, &mode_before);

    auto* host = new WindowsConsole(OpenDevice(L"CONOUT$"), OpenDevice(L"CONIN$"));
    VgaState vga;
    host->ReadStartScreen(vga);
    const std::size_t at = CellOffset(1, 3);
    Check(vga.cells[at] == 'U' && vga.cells[at + 1] == 0x1e, "the capture reads the user's cells");
    Check(vga.cells[CellOffset(13, 3)] == 0xb1, "the capture turns characters into code page 437");
    Check(vga.cursor_column == 5 && vga.cursor_row == 4, "the capture reads the user's cursor");
    const COLORREF blue = before.ColorTable[1];
    Check(vga.colour_table[3] == (GetBValue(blue) * 63 + 127) / 255,
          "the capture takes the console's own colours");

    Check(ShownCell(0, static_cast<SHORT>(top + 2)).Char.UnicodeChar == L'U',
          "nothing changes before drawing begins");
    host->BeginDrawing();
    for (std::size_t cell = 0; cell < quelt::console::kScreenBytes; cell += 2) {
        vga.cells[cell] = ' ';
        vga.cells[cell + 1] = 0x07;
    }
    vga.cells[CellOffset(10, 10)] = 0xdb;  // a full block
    vga.cells[CellOffset(10, 10) + 1] = 0x4f;
    vga.cursor_visible = false;
    // Half the blue: a fade step.
    for (int component = 0; component < 3; ++component) {
        vga.colour_table[3 + component] =
            static_cast<std::uint8_t>(vga.colour_table[3 + component] / 2);
    }
    host->Present(vga);
    const CHAR_INFO drawn = ShownCell(9, 9);
    Check(drawn.Char.UnicodeChar == 0x2588 && drawn.Attributes == 0x4f,
          "the show's cell is on the active buffer with its glyph and attribute");
    Check(ShownRow(user, static_cast<SHORT>(top + 2), 11) == L"USER SCREEN",
          "the user's buffer keeps its cells while the show is drawn");
    // The show's buffer is the active one while the show is drawn.
    HANDLE show = OpenDevice(L"CONOUT$");
    const CONSOLE_SCREEN_BUFFER_INFOEX shown = InfoOf(show);
    Check(GetBValue(shown.ColorTable[1]) < GetBValue(blue) || GetBValue(blue) == 0,
          "a fade step changes the console's colour");
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(show, &cursor);
    CloseHandle(show);
    Check(!cursor.bVisible, "the show's cursor is hidden");
    Check(
        shown.srWindow.Right - shown.srWindow.Left == before.srWindow.Right - before.srWindow.Left,
        "setting the colours keeps the window's size");

    TypeKey(input, L'k', 'K');
    Check(host->KeyWaiting(), "a typed key is waiting");
    Check(TakeTypedKey(*host) == 'k', "the typed key is taken");
    TypeKey(input, L'\u00e9', 0);
    Check(TakeTypedKey(*host) == 0x82, "a typed key comes in code page 437");
    TypeKey(input, 0x03, 'C');
    Check(TakeTypedKey(*host) == 0x03 && quelt::platform::BreakRequested(),
          "Ctrl-C typed during the show is a break request");
    quelt::platform::ClearBreakRequest();

    host->EndDrawing(vga, MonitorEnd::kRestoreUserScreen);
    Check(ShownCell(0, static_cast<SHORT>(top + 2)).Char.UnicodeChar == L'U' &&
              ShownCell(0, static_cast<SHORT>(top + 2)).Attributes == 0x1e,
          "the user's screen is shown again after the show");
    const CONSOLE_SCREEN_BUFFER_INFOEX after = InfoOf(user);
    Check(SameColours(before, after), "the console's colours are put back");
    DWORD mode_after = 0;
    GetConsoleMode(input, &mode_after);
    Check(mode_after == mode_before, "the input mode is put back");
    GetConsoleCursorInfo(user, &cursor);
    Check(cursor.bVisible, "the cursor is visible after the show");
    delete host;
}

// An error picture stays in the user's buffer, the cursor below its message.
void CheckErrorPictureStays(HANDLE user) {
    WindowsConsole host(OpenDevice(L"CONOUT$"), OpenDevice(L"CONIN$"));
    VgaState vga;
    host.ReadStartScreen(vga);
    host.BeginDrawing();
    for (std::size_t cell = 0; cell < quelt::console::kScreenBytes; cell += 2) {
        vga.cells[cell] = ' ';
        vga.cells[cell + 1] = 0x07;
    }
    const std::string_view message = "ERROR PICTURE";
    for (std::size_t i = 0; i < message.size(); ++i) {
        vga.cells[CellOffset(static_cast<int>(i) + 3, 2)] = static_cast<std::uint8_t>(message[i]);
        vga.cells[CellOffset(static_cast<int>(i) + 3, 2) + 1] = 0x4e;
    }
    vga.cursor_column = 7;
    vga.cursor_row = 4;
    host.Present(vga);
    host.EndDrawing(vga, MonitorEnd::kKeepPicture);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(user, &info);
    Check(info.dwCursorPosition.X == 6, "the cursor stays in its column after an error picture");
    const SHORT message_row = static_cast<SHORT>(info.dwCursorPosition.Y - 3 + 1);
    Check(message_row >= 0 && ShownRow(user, message_row, 15) == L"  ERROR PICTURE",
          "the error picture stays in the user's buffer above the cursor");
}

// The child's side of CheckFaultGivesConsoleBack: a show that ends in a fault.
int CrashWhileDrawing() {
    // No crash dialog or debugger: the process just ends.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    quelt::platform::InstallFatalSignalHandlers();
    static WindowsConsole host(OpenDevice(L"CONOUT$"), OpenDevice(L"CONIN$"));
    VgaState vga;
    host.ReadStartScreen(vga);
    host.BeginDrawing();
    vga.colour_table[3] = 0;
    host.Present(vga);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

// A show whose process ends on a fault still gives the console back.
void CheckFaultGivesConsoleBack(HANDLE user, HANDLE input) {
    const CONSOLE_SCREEN_BUFFER_INFOEX before = InfoOf(user);
    const SHORT top = before.srWindow.Top;
    DWORD mode_before = 0;
    GetConsoleMode(input, &mode_before);
    std::wstring command(MAX_PATH, L'\0');
    command.resize(GetModuleFileNameW(nullptr, command.data(), MAX_PATH));
    command = L"\"" + command + L"\" --crash-while-drawing";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
        Check(false, "the faulting child starts");
        return;
    }
    const bool ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD exit_code = 0;
    GetExitCodeProcess(child.hProcess, &exit_code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    Check(ended && exit_code != 0, "the faulting child ends with a failure");
    // A mark written to the user's buffer now is what the console shows.
    WriteAt(user, 0, top, L"AFTER THE FAULT", 0x2e);
    const CHAR_INFO shown = ShownCell(0, top);
    Check(shown.Char.UnicodeChar == L'A' && shown.Attributes == 0x2e,
          "after a fault the user's buffer is shown again");
    Check(SameColours(before, InfoOf(user)), "after a fault the console's colours are put back");
    DWORD mode_after = 0;
    GetConsoleMode(input, &mode_after);
    Check(mode_after == mode_before, "after a fault the input mode is put back");
}

// Ctrl-C through the console's control handler.
void CheckControlHandler() {
    quelt::platform::InstallBreakHandlers();
    quelt::platform::ClearBreakRequest();
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    for (int wait = 0; wait < 100 && !quelt::platform::BreakRequested(); ++wait) {
        Sleep(10);
    }
    Check(quelt::platform::BreakRequested(),
          "Ctrl-C reaches the control handler as a break request");
    quelt::platform::ClearBreakRequest();
}

// The display of escape sequences, chosen where the console gives no screen
// back. Wine's console reads back, so the host is made with that display here;
// wine hands the bytes written to the pseudo-terminal, where the caller looks
// for the frame's text. Read back here: the blank start screen, and the output
// and input modes as they were.
void CheckTerminalDisplay(HANDLE user, HANDLE input) {
    Check(quelt::platform::ProbeConsole(user).reads_back, "wine's console reads its screen back");
    DWORD output_mode_before = 0;
    DWORD input_mode_before = 0;
    GetConsoleMode(user, &output_mode_before);
    GetConsoleMode(input, &input_mode_before);
    {
        VgaState vga;
        auto host = std::make_unique<WindowsConsole>(OpenDevice(L"CONOUT$"), OpenDevice(L"CONIN$"),
                                                     quelt::terminal::Display::kEscapeSequences);
        host->ReadStartScreen(vga);
        bool blank = true;
        for (std::size_t at = 0; at < quelt::console::kScreenBytes; at += 2) {
            blank = blank && vga.cells[at] == ' ' && vga.cells[at + 1] == 0x07;
        }
        Check(blank, "the display of escape sequences starts from a blank screen");
        host->BeginDrawing();
        DWORD drawing_mode = 0;
        GetConsoleMode(user, &drawing_mode);
        Check((drawing_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0,
              "the output takes escape sequences while drawing");
        const std::string_view text = "TERMINAL FRAME";
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t at = CellOffset(static_cast<int>(i) + 3, 5);
            vga.cells[at] = static_cast<std::uint8_t>(text[i]);
            vga.cells[at + 1] = 0x1e;
        }
        host->Present(vga);
        host->EndDrawing(vga, MonitorEnd::kRestoreUserScreen);
    }
    DWORD output_mode_after = 0;
    DWORD input_mode_after = 0;
    GetConsoleMode(user, &output_mode_after);
    GetConsoleMode(input, &input_mode_after);
    Check(output_mode_after == output_mode_before,
          "the output mode is put back after escape sequences");
    Check(input_mode_after == input_mode_before,
          "the input mode is put back after escape sequences");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--crash-while-drawing") {
        return CrashWhileDrawing();
    }
    // The console is what is being checked: the report goes to a file.
    if (argc > 1) {
        report = std::fopen(argv[1], "w");
        if (report == nullptr) {
            return 2;
        }
    }
    HANDLE user = OpenDevice(L"CONOUT$");
    HANDLE input = OpenDevice(L"CONIN$");
    DWORD mode = 0;
    if (user == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(user, &mode)) {
        std::fprintf(report, "SKIPPED: no console to check\n");
        return 77;
    }
    CheckShowGivesScreenBack(user, input);
    CheckErrorPictureStays(user);
    CheckFaultGivesConsoleBack(user, input);
    CheckControlHandler();
    CheckTerminalDisplay(user, input);
    if (failures != 0) {
        std::fprintf(report, "%d console checks failed\n", failures);
        return 1;
    }
    std::fprintf(report, "console checks passed\n");
    return 0;
}
