#include "console/console.h"

#include <algorithm>
#include <cstddef>

#include "base/break_request.h"
#include "base/run_end.h"

namespace quelt::console {

namespace {

constexpr std::uint8_t kBlank = 32;
constexpr std::size_t kRowBytes = kColumns * 2;

// A pending break request ends the run wherever the console is.
void NoticeBreak() {
    if (BreakRequested()) {
        EndRun(kExitInterrupted, EndKind::kInterrupted);
    }
}

// Tells the monitor, once, that the console is about to change what it shows. A
// cursor position the monitor learns only now replaces the model's cursor and
// the captured one.
void BeginDrawing(Console& console) {
    NoticeBreak();
    if (console.drawing_begun) {
        return;
    }
    console.drawing_begun = true;
    const std::optional<CursorPosition> reported = console.monitor.BeginDrawing();
    if (!reported) {
        return;
    }
    const CursorPosition position{std::clamp<std::uint8_t>(reported->column, 1, kColumns),
                                  std::clamp<std::uint8_t>(reported->row, 1, kRows)};
    console.vga.cursor_column = position.column;
    console.vga.cursor_row = position.row;
    if (console.captured_cursor != nullptr) {
        *console.captured_cursor = position;
    }
}

// Before every wait and key test the monitor gets the model as it is now, so a
// terminal shows each step of an effect.
void Present(Console& console) {
    NoticeBreak();
    if (console.drawing_begun) {
        console.monitor.Present(console.vga);
    }
}

void ScrollUp(VgaState& vga) {
    std::copy(vga.cells.begin() + kRowBytes, vga.cells.end(), vga.cells.begin());
    for (std::size_t offset = kScreenBytes - kRowBytes; offset < kScreenBytes; offset += 2) {
        vga.cells[offset] = kBlank;
        vga.cells[offset + 1] = vga.attribute;
    }
}

// Column 1 of the next row; below row 25 the screen scrolls up instead.
void NextLine(VgaState& vga) {
    vga.cursor_column = 1;
    if (vga.cursor_row >= kRows) {
        vga.cursor_row = kRows;
        ScrollUp(vga);
    } else {
        ++vga.cursor_row;
    }
}

bool OnScreen(int column, int row) {
    return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
}

}  // namespace

void StartConsole(Console& console) {
    NoticeBreak();
    console.vga = VgaState{};
    console.monitor.ReadStartScreen(console.vga);
    VgaState& vga = console.vga;
    vga.cursor_column = std::clamp<std::uint8_t>(vga.cursor_column, 1, kColumns);
    vga.cursor_row = std::clamp<std::uint8_t>(vga.cursor_row, 1, kRows);
    const std::uint8_t found = vga.cells[CellOffset(vga.cursor_column, vga.cursor_row) + 1];
    vga.attribute = WithoutBlink(found);
}

void ReadScreen(Console& console, ScreenBuffer& buffer) {
    NoticeBreak();
    buffer = console.vga.cells;
}

void WriteScreen(Console& console, const ScreenBuffer& buffer) {
    BeginDrawing(console);
    console.vga.cells = buffer;
}

void ShowImage(Console& console, const images::ScreenImage& image) {
    constexpr std::size_t kHeaderBytes = 6;
    static_assert(kHeaderBytes + kScreenBytes <= images::kImageBytes);
    BeginDrawing(console);
    std::copy_n(image.begin() + kHeaderBytes, kScreenBytes, console.vga.cells.begin());
}

std::uint8_t CellChar(const Console& console, std::uint8_t column, std::uint8_t row) {
    NoticeBreak();
    // Callers stay on the screen; a position off it reads as a blank rather than
    // beyond the cells.
    if (!OnScreen(column, row)) {
        return kBlank;
    }
    return console.vga.cells[CellOffset(column, row)];
}

void PutText(Console& console, std::uint16_t column, std::uint16_t row, std::string_view text,
             std::uint8_t background, std::uint8_t foreground, std::uint8_t extra) {
    BeginDrawing(console);
    if (column > kColumns || row > kRows || column < 1 || row < 1) {
        return;
    }
    if (text.size() + column > kColumns + 1 || text.empty()) {
        return;
    }
    const auto attribute = static_cast<std::uint8_t>(background * 16 + foreground + extra);
    std::size_t offset = CellOffset(column, row);
    for (const char character : text) {
        console.vga.cells[offset] = static_cast<std::uint8_t>(character);
        console.vga.cells[offset + 1] = attribute;
        offset += 2;
    }
}

void MoveCursor(Console& console, std::uint8_t column, std::uint8_t row) {
    BeginDrawing(console);
    if (!OnScreen(column, row)) {
        return;
    }
    console.vga.cursor_column = column;
    console.vga.cursor_row = row;
}

std::uint8_t CursorColumn(const Console& console) {
    NoticeBreak();
    return console.vga.cursor_column;
}

std::uint8_t CursorRow(const Console& console) {
    NoticeBreak();
    return console.vga.cursor_row;
}

void SetForeground(Console& console, std::uint8_t colour) {
    NoticeBreak();
    // A colour of 16 or more is the colour of its low bits, blinking.
    std::uint8_t& attribute = console.vga.attribute;
    attribute = MakeAttribute(BackgroundOf(attribute), colour, (colour & 0xF0) != 0);
}

void SetBackground(Console& console, std::uint8_t colour) {
    NoticeBreak();
    std::uint8_t& attribute = console.vga.attribute;
    attribute = MakeAttribute(colour, ForegroundOf(attribute), Blinks(attribute));
}

void WriteText(Console& console, std::string_view text) {
    BeginDrawing(console);
    VgaState& vga = console.vga;
    for (const char character : text) {
        const std::size_t offset = CellOffset(vga.cursor_column, vga.cursor_row);
        vga.cells[offset] = static_cast<std::uint8_t>(character);
        vga.cells[offset + 1] = vga.attribute;
        if (vga.cursor_column >= kColumns) {
            NextLine(vga);
        } else {
            ++vga.cursor_column;
        }
    }
}

void WriteAt(Console& console, std::string_view text, std::uint8_t column, std::uint8_t row) {
    MoveCursor(console, column, row);
    WriteText(console, text);
}

void EndLine(Console& console) {
    BeginDrawing(console);
    NextLine(console.vga);
}

void ClearScreen(Console& console) {
    BeginDrawing(console);
    VgaState& vga = console.vga;
    for (std::size_t offset = 0; offset < kScreenBytes; offset += 2) {
        vga.cells[offset] = kBlank;
        vga.cells[offset + 1] = vga.attribute;
    }
    vga.cursor_column = 1;
    vga.cursor_row = 1;
}

void HideCursor(Console& console) {
    BeginDrawing(console);
    console.vga.cursor_visible = false;
}

void ShowCursor(Console& console) {
    BeginDrawing(console);
    console.vga.cursor_visible = true;
}

void WaitRetrace(Console& console) {
    Present(console);
    console.clock.WaitRetrace();
    NoticeBreak();
}

void DisplayOff(Console& console) {
    BeginDrawing(console);
    console.vga.display_on = false;
}

void DisplayOn(Console& console) {
    BeginDrawing(console);
    console.vga.display_on = true;
}

void ReadColourEntry(const Console& console, std::uint8_t index, std::uint8_t& red,
                     std::uint8_t& green, std::uint8_t& blue) {
    NoticeBreak();
    const std::size_t offset = static_cast<std::size_t>(index) * 3;
    red = console.vga.colour_table[offset];
    green = console.vga.colour_table[offset + 1];
    blue = console.vga.colour_table[offset + 2];
}

void WriteColourEntry(Console& console, std::uint8_t index, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue) {
    constexpr std::uint8_t kSixBits = 0x3F;
    BeginDrawing(console);
    const std::size_t offset = static_cast<std::size_t>(index) * 3;
    console.vga.colour_table[offset] = static_cast<std::uint8_t>(red & kSixBits);
    console.vga.colour_table[offset + 1] = static_cast<std::uint8_t>(green & kSixBits);
    console.vga.colour_table[offset + 2] = static_cast<std::uint8_t>(blue & kSixBits);
}

bool KeyWaiting(Console& console) {
    Present(console);
    const bool waiting = console.keyboard.KeyWaiting();
    NoticeBreak();
    return waiting;
}

std::uint8_t TakeKey(Console& console) {
    Present(console);
    const std::uint8_t key = console.keyboard.TakeKey();
    NoticeBreak();
    return key;
}

void Pause(Console& console, std::uint16_t delay_ms) {
    Present(console);
    console.clock.Pause(delay_ms);
    NoticeBreak();
}

}  // namespace quelt::console
