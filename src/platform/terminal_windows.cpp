// The console host of a run in a Windows console.

#include "platform/terminal_windows.h"

#include <timeapi.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fatal_signals.h"
#include "platform/interrupt.h"
#include "terminal/colour_levels.h"
#include "terminal/cp437.h"

namespace quelt::platform {

namespace {

using terminal::kNanosecondsPerMillisecond;
using terminal::kNanosecondsPerSecond;

constexpr std::int64_t kRetracesPerSecond = 70;
// The longest single wait, so that a break request is seen soon.
constexpr std::int64_t kLongestWaitMs = 20;
// The VGA shows blinking characters for 16 frames, then hides them for 16.
constexpr std::int64_t kBlinkHalfPeriodNs = 16 * kNanosecondsPerSecond / kRetracesPerSecond;

std::int64_t HighResolutionNowNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return static_cast<std::int64_t>(value.QuadPart);
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const std::int64_t ticks = counter.QuadPart;
    return ticks / frequency * kNanosecondsPerSecond +
           ticks % frequency * kNanosecondsPerSecond / frequency;
}

// Whole milliseconds, rounded up: a wait never ends before its deadline.
DWORD WaitMs(std::int64_t ns) {
    return static_cast<DWORD>(std::clamp<std::int64_t>(
        (ns + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond, 0, kLongestWaitMs));
}

using ColourTable = std::array<COLORREF, 16>;

// The sixteen colours that the model's colour table gives the text colours.
ColourTable ColoursOf(const console::VgaState& vga) {
    ColourTable colours{};
    for (std::size_t colour = 0; colour < colours.size(); ++colour) {
        const std::size_t entry = console::kColourEntryOfTextColour[colour] * 3u;
        colours[colour] = RGB(terminal::kEightBitLevel[vga.colour_table[entry] & 63u],
                              terminal::kEightBitLevel[vga.colour_table[entry + 1] & 63u],
                              terminal::kEightBitLevel[vga.colour_table[entry + 2] & 63u]);
    }
    return colours;
}

std::uint8_t SixBitLevel(BYTE level) {
    return static_cast<std::uint8_t>((level * 63 + 127) / 255);
}

std::optional<ColourTable> ReadColours(HANDLE buffer) {
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    if (!GetConsoleScreenBufferInfoEx(buffer, &info)) {
        return std::nullopt;
    }
    ColourTable colours{};
    std::copy(std::begin(info.ColorTable), std::end(info.ColorTable), colours.begin());
    return colours;
}

// Sets a buffer's sixteen colours and keeps its window where it was (setting
// the colours can move the window's edges by a cell).
bool SetColours(HANDLE buffer, const ColourTable& colours) {
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    if (!GetConsoleScreenBufferInfoEx(buffer, &info)) {
        return false;
    }
    const SMALL_RECT window = info.srWindow;
    std::copy(colours.begin(), colours.end(), std::begin(info.ColorTable));
    const bool set = SetConsoleScreenBufferInfoEx(buffer, &info) != 0;
    SetConsoleWindowInfo(buffer, TRUE, &window);
    return set;
}

// What a fault that ends the process puts back: kept where its action, which
// may not allocate, finds it.
std::atomic<HANDLE> fault_output{INVALID_HANDLE_VALUE};
std::atomic<HANDLE> fault_input{INVALID_HANDLE_VALUE};
std::atomic<DWORD> fault_input_mode{0};
std::atomic<bool> fault_has_colours{false};
ColourTable fault_colours{};
std::atomic<bool> fault_action_added{false};
// For a console drawn on with escape sequences: the bytes that leave the
// show's screen, and the output mode to put back.
std::atomic<HANDLE> fault_terminal{INVALID_HANDLE_VALUE};
std::atomic<const std::string*> fault_leave_sequence{nullptr};
std::atomic<DWORD> fault_output_mode{0};

void WriteAllTo(HANDLE output, const char* bytes, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(output, bytes, static_cast<DWORD>(size), &written, nullptr) ||
            written == 0) {
            return;
        }
        bytes += written;
        size -= written;
    }
}

void GiveConsoleBackAfterFault() {
    const HANDLE terminal = fault_terminal.exchange(INVALID_HANDLE_VALUE);
    if (terminal != INVALID_HANDLE_VALUE) {
        const std::string* leave = fault_leave_sequence.load();
        if (leave != nullptr) {
            WriteAllTo(terminal, leave->data(), leave->size());
        }
        SetConsoleMode(terminal, fault_output_mode.load());
        const HANDLE input = fault_input.load();
        if (input != INVALID_HANDLE_VALUE) {
            SetConsoleMode(input, fault_input_mode.load());
        }
        return;
    }
    const HANDLE output = fault_output.exchange(INVALID_HANDLE_VALUE);
    if (output == INVALID_HANDLE_VALUE) {
        return;
    }
    SetConsoleActiveScreenBuffer(output);
    if (fault_has_colours.load()) {
        SetColours(output, fault_colours);
    }
    const HANDLE input = fault_input.load();
    if (input != INVALID_HANDLE_VALUE) {
        SetConsoleMode(input, fault_input_mode.load());
    }
}

bool IsModifierOnly(WORD key) {
    switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
    }
}

// The code page 437 code of a character typed or found on the console: ASCII
// as it is (control characters too: Enter, Esc, Ctrl-C), the rest through the
// code page's glyphs; nothing for a character that the code page lacks.
std::optional<std::uint8_t> CodeOf(WCHAR character) {
    if (character < 0x80) {
        return static_cast<std::uint8_t>(character);
    }
    std::uint8_t code = 0;
    if (!terminal::Cp437FromUnicode(character, code)) {
        return std::nullopt;
    }
    return code;
}

CHAR_INFO CellOf(std::uint8_t code, std::uint8_t attribute, bool blink_shown) {
    std::uint8_t foreground = attribute & 0x0f;
    const std::uint8_t background = (attribute >> 4) & 0x07;
    if ((attribute & 0x80) != 0 && !blink_shown) {
        foreground = background;
    }
    CHAR_INFO cell{};
    cell.Char.UnicodeChar = static_cast<WCHAR>(terminal::kCp437ToUnicode[code]);
    // The console keeps the VGA's order of colour bits.
    cell.Attributes = static_cast<WORD>(foreground | background << 4);
    return cell;
}

void AddFaultAction() {
    if (!fault_action_added.exchange(true)) {
        AddFatalSignalAction(GiveConsoleBackAfterFault);
    }
}

}  // namespace

terminal::DisplayAbilities ProbeConsole(HANDLE output) {
    terminal::DisplayAbilities abilities;
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    if (GetConsoleScreenBufferInfoEx(output, &info)) {
        CHAR_INFO cell{};
        SMALL_RECT region{info.srWindow.Left, info.srWindow.Top, info.srWindow.Left,
                          info.srWindow.Top};
        abilities.reads_back =
            ReadConsoleOutputW(output, &cell, COORD{1, 1}, COORD{0, 0}, &region) != 0;
    }
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode)) {
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            abilities.escape_sequences = true;
        } else if (SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            abilities.escape_sequences = true;
            SetConsoleMode(output, mode);
        }
    }
    return abilities;
}

WindowsConsole::WindowsConsole(HANDLE output, HANDLE input, terminal::Display display)
    : ConsoleOutline(HighResolutionNowNs, kLongestWaitMs * kNanosecondsPerMillisecond),
      output_(output),
      input_(input),
      display_(display) {}

WindowsConsole::~WindowsConsole() {
    GiveConsoleBack();
    CloseHandle(output_);
    CloseHandle(input_);
}

bool WindowsConsole::WaitForInput(std::int64_t timeout_ns) {
    return WaitForSingleObject(input_, WaitMs(timeout_ns)) == WAIT_OBJECT_0;
}

void WindowsConsole::Doze(std::int64_t deadline_ns) {
    Sleep(WaitMs(deadline_ns - NowNs()));
}

void WindowsConsole::TakeInput() {
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(input_, &waiting) && waiting > 0) {
        std::array<INPUT_RECORD, 64> records{};
        DWORD got = 0;
        if (!ReadConsoleInputW(input_, records.data(),
                               std::min<DWORD>(waiting, static_cast<DWORD>(records.size())),
                               &got) ||
            got == 0) {
            return;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType != KEY_EVENT) {
                continue;  // mouse, focus, menu and window events are no keys
            }
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            if (!key.bKeyDown || IsModifierOnly(key.wVirtualKeyCode)) {
                continue;
            }
            const std::uint8_t code = CodeOf(key.uChar.UnicodeChar).value_or(0);
            if (code == 0x03) {
                RequestBreak();  // Ctrl-C comes as a key while the show owns the input
            }
            for (WORD repeat = 0; repeat < std::max<WORD>(key.wRepeatCount, 1); ++repeat) {
                keys().push_back(code);
            }
        }
    }
}

void WindowsConsole::CaptureStartScreen(console::VgaState& vga) {
    if (display_ == terminal::Display::kEscapeSequences) {
        return;  // the screen cannot be read back: blank, as on a terminal
    }
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    if (!GetConsoleScreenBufferInfoEx(output_, &info)) {
        return;
    }
    // The fades start from the colours the console shows, and exactly these are put back.
    ColourTable colours{};
    std::copy(std::begin(info.ColorTable), std::end(info.ColorTable), colours.begin());
    saved_colours_ = colours;
    for (std::size_t colour = 0; colour < colours.size(); ++colour) {
        const std::size_t entry = console::kColourEntryOfTextColour[colour] * 3u;
        vga.colour_table[entry] = SixBitLevel(GetRValue(colours[colour]));
        vga.colour_table[entry + 1] = SixBitLevel(GetGValue(colours[colour]));
        vga.colour_table[entry + 2] = SixBitLevel(GetBValue(colours[colour]));
    }

    // The top-left 80 x 25 of what the window shows.
    const SMALL_RECT window = info.srWindow;
    const int columns = std::min(console::kColumns, window.Right - window.Left + 1);
    const int rows = std::min(console::kRows, window.Bottom - window.Top + 1);
    if (columns <= 0 || rows <= 0) {
        return;
    }
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns * rows));
    SMALL_RECT region{window.Left, window.Top, static_cast<SHORT>(window.Left + columns - 1),
                      static_cast<SHORT>(window.Top + rows - 1)};
    if (!ReadConsoleOutputW(output_, cells.data(),
                            COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)},
                            COORD{0, 0}, &region)) {
        return;
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const CHAR_INFO& cell = cells[static_cast<std::size_t>(row * columns + column)];
            const std::uint8_t code =
                cell.Char.UnicodeChar == 0 ? ' ' : CodeOf(cell.Char.UnicodeChar).value_or('?');
            const std::size_t at = console::CellOffset(column + 1, row + 1);
            vga.cells[at] = code;
            vga.cells[at + 1] = static_cast<std::uint8_t>(cell.Attributes & 0xff);
        }
    }
    const int cursor_column = info.dwCursorPosition.X - window.Left + 1;
    const int cursor_row = info.dwCursorPosition.Y - window.Top + 1;
    vga.cursor_column = static_cast<std::uint8_t>(std::clamp(cursor_column, 1, console::kColumns));
    vga.cursor_row = static_cast<std::uint8_t>(std::clamp(cursor_row, 1, console::kRows));
}

WindowsConsole::Begun WindowsConsole::StartDrawing() {
    Begun begun;
    if (display_ == terminal::Display::kEscapeSequences) {
        begun.drawing = BeginTerminalDrawing();
        if (!begun.drawing) {
            LoseDisplay();
        }
        return begun;
    }
    show_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (show_ == INVALID_HANDLE_VALUE) {
        LoseDisplay();
        return begun;
    }
    if (!saved_colours_) {
        saved_colours_ = ReadColours(output_);
    }
    CONSOLE_CURSOR_INFO cursor{};
    if (GetConsoleCursorInfo(output_, &cursor)) {
        saved_cursor_ = cursor;
    }
    DWORD mode = 0;
    if (GetConsoleMode(input_, &mode)) {
        saved_input_mode_ = mode;
    }

    // Whatever ends the process from here on gives the console back first.
    fault_input_mode.store(mode);
    fault_input.store(saved_input_mode_ ? input_ : INVALID_HANDLE_VALUE);
    if (saved_colours_) {
        fault_colours = *saved_colours_;
        fault_has_colours.store(true);
    }
    fault_output.store(output_);
    AddFaultAction();

    if (!SetConsoleActiveScreenBuffer(show_)) {
        GiveConsoleBack();
        LoseDisplay();
        return begun;
    }
    begun.drawing = true;
    // Every key reaches the show as it is typed, Ctrl-C too; no selection
    // with the mouse freezes it.
    if (saved_input_mode_) {
        SetConsoleMode(input_, ENABLE_EXTENDED_FLAGS);
    }
    fine_timer_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    return begun;
}

bool WindowsConsole::BeginTerminalDrawing() {
    DWORD output_mode = 0;
    if (!GetConsoleMode(output_, &output_mode) ||
        !SetConsoleMode(output_, output_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                     DISABLE_NEWLINE_AUTO_RETURN)) {
        return false;
    }
    saved_output_mode_ = output_mode;
    DWORD input_mode = 0;
    if (GetConsoleMode(input_, &input_mode)) {
        saved_input_mode_ = input_mode;
    }
    // A console that takes escape sequences shows 24-bit colour, as
    // COLORTERM=truecolor tells of a terminal elsewhere. It is asked nothing
    // (where it answers at all, the answers come among the keys of the
    // console's input), so every colour goes in 24 bits: a fade repaints the
    // cells it changes, the terminal's own palette is never touched, and a
    // picture that stays keeps its colours.
    terminal::TerminalFacts facts;
    facts.colour_term = "truecolor";
    choice_ = terminal::ChooseTerminalUse(facts, terminal::TerminalAnswers{});
    writer_.emplace(choice_.method, choice_.synchronized_update);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output_, &info)) {
        writer_->SetWindow(info.srWindow.Right - info.srWindow.Left + 1,
                           info.srWindow.Bottom - info.srWindow.Top + 1);
    }
    leave_sequence_ = terminal::GiveBackSequence(choice_);

    fault_input_mode.store(input_mode);
    fault_input.store(saved_input_mode_ ? input_ : INVALID_HANDLE_VALUE);
    fault_output_mode.store(output_mode);
    fault_leave_sequence.store(&leave_sequence_);
    fault_terminal.store(output_);
    AddFaultAction();

    WriteOut(terminal::EnterSequence());
    if (saved_input_mode_) {
        SetConsoleMode(input_, ENABLE_EXTENDED_FLAGS);
    }
    fine_timer_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    return true;
}

void WindowsConsole::WriteOut(const std::string& bytes) {
    WriteAllTo(output_, bytes.data(), bytes.size());
}

void WindowsConsole::Show(const console::VgaState& vga) {
    if (writer_) {
        std::string frame;
        writer_->AppendFrame(vga, frame);
        WriteOut(frame);
        return;
    }
    const bool blink_shown = (NowNs() - epoch_ns()) / kBlinkHalfPeriodNs % 2 == 0;
    std::array<CHAR_INFO, console::kColumns * console::kRows> cells{};
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
        cells[cell] = vga.display_on
                          ? CellOf(vga.cells[cell * 2], vga.cells[cell * 2 + 1], blink_shown)
                          : CellOf(' ', 0x00, true);
    }
    const ColourTable colours = ColoursOf(vga);
    if (shown_colours_ != colours && SetColours(show_, colours)) {
        shown_colours_ = colours;
    }
    SMALL_RECT region{0, 0, console::kColumns - 1, console::kRows - 1};
    WriteConsoleOutputW(show_, cells.data(), COORD{console::kColumns, console::kRows}, COORD{0, 0},
                        &region);
    SetConsoleCursorPosition(show_, COORD{static_cast<SHORT>(vga.cursor_column - 1),
                                          static_cast<SHORT>(vga.cursor_row - 1)});
    CONSOLE_CURSOR_INFO cursor{saved_cursor_ ? saved_cursor_->dwSize : 25,
                               vga.cursor_visible && vga.display_on};
    SetConsoleCursorInfo(show_, &cursor);
}

void WindowsConsole::GiveConsoleBack() {
    if (writer_) {
        fault_terminal.store(INVALID_HANDLE_VALUE);
        WriteOut(leave_sequence_);
        SetConsoleMode(output_, *saved_output_mode_);
        if (saved_input_mode_) {
            SetConsoleMode(input_, *saved_input_mode_);
        }
        writer_.reset();
        fault_leave_sequence.store(nullptr);
        if (fine_timer_) {
            timeEndPeriod(1);
            fine_timer_ = false;
        }
        return;
    }
    if (show_ == INVALID_HANDLE_VALUE) {
        return;
    }
    fault_output.store(INVALID_HANDLE_VALUE);
    SetConsoleActiveScreenBuffer(output_);
    if (saved_colours_) {
        SetColours(output_, *saved_colours_);
    }
    if (saved_input_mode_) {
        SetConsoleMode(input_, *saved_input_mode_);
    }
    // The cursor is visible again, whatever the show did with it.
    CONSOLE_CURSOR_INFO cursor{saved_cursor_ ? saved_cursor_->dwSize : 25, TRUE};
    SetConsoleCursorInfo(output_, &cursor);
    CloseHandle(show_);
    show_ = INVALID_HANDLE_VALUE;
    if (fine_timer_) {
        timeEndPeriod(1);
        fine_timer_ = false;
    }
}

void WindowsConsole::KeepPicture(const console::VgaState& vga) {
    // From the first row down to the last one that shows anything, and at least
    // to the row above the cursor.
    int last_row = std::max(vga.cursor_row - 1, 0);
    for (int row = console::kRows; row > last_row; --row) {
        bool shows = false;
        for (int column = 1; column <= console::kColumns && !shows; ++column) {
            const std::size_t at = console::CellOffset(column, row);
            shows = !terminal::IsBlankCode(vga.cells[at]) || (vga.cells[at + 1] & 0x70) != 0;
        }
        if (shows) {
            last_row = row;
        }
    }
    if (last_row == 0) {
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output_, &info)) {
        return;
    }
    // Room below what the user's buffer holds: the picture goes on fresh lines.
    std::wstring lines;
    for (int row = info.dwCursorPosition.X == 0 ? 0 : -1; row < last_row; ++row) {
        lines += L"\r\n";
    }
    DWORD written = 0;
    WriteConsoleW(output_, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    if (!GetConsoleScreenBufferInfo(output_, &info)) {
        return;
    }
    const SHORT top = static_cast<SHORT>(std::max(info.dwCursorPosition.Y - last_row, 0));
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(console::kColumns * last_row));
    for (int row = 1; row <= last_row; ++row) {
        for (int column = 1; column <= console::kColumns; ++column) {
            const std::size_t at = console::CellOffset(column, row);
            cells[static_cast<std::size_t>((row - 1) * console::kColumns + column - 1)] =
                CellOf(vga.cells[at], vga.cells[at + 1], true);
        }
    }
    SMALL_RECT region{0, top, console::kColumns - 1, static_cast<SHORT>(top + last_row - 1)};
    WriteConsoleOutputW(output_, cells.data(),
                        COORD{console::kColumns, static_cast<SHORT>(last_row)}, COORD{0, 0},
                        &region);
    SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(vga.cursor_column - 1),
                                            static_cast<SHORT>(top + last_row)});
}

void WindowsConsole::GiveBack(const console::VgaState& vga, console::MonitorEnd how) {
    const bool terminal = writer_.has_value();
    int columns = console::kColumns;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (terminal && GetConsoleScreenBufferInfo(output_, &info)) {
        columns = info.srWindow.Right - info.srWindow.Left + 1;
    }
    GiveConsoleBack();
    if (how != console::MonitorEnd::kKeepPicture) {
        return;
    }
    if (terminal) {
        // Printed into the user's screen with the output mode still taking escape sequences.
        std::string picture;
        terminal::AppendKeptPicture(vga, choice_.kept_picture_method, columns, picture);
        DWORD mode = 0;
        const bool has_mode = GetConsoleMode(output_, &mode) != 0;
        if (has_mode) {
            SetConsoleMode(output_, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
        WriteOut(picture);
        if (has_mode) {
            SetConsoleMode(output_, mode);
        }
    } else {
        KeepPicture(vga);
    }
}

}  // namespace quelt::platform
