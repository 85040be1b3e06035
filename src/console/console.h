#pragma once
// The console operations: everything the program shows passes through them.
// None of them fails. Each one that changes what the console shows first makes
// sure the monitor knows drawing has begun; pauses, retrace waits and key tests
// present the model to the monitor; every operation notices a pending break
// request and ends the run with exit code 255.

#include <cstdint>
#include <string_view>

#include "console/host.h"
#include "console/vga.h"
#include "images/images.h"

namespace quelt::console {

struct Console {
    Console(Clock& clock_in, Keyboard& keyboard_in, Monitor& monitor_in)
        : clock(clock_in), keyboard(keyboard_in), monitor(monitor_in) {}

    VgaState vga;
    Clock& clock;
    Keyboard& keyboard;
    Monitor& monitor;
    bool drawing_begun = false;
    // Set by CaptureScreen: where a cursor position that the monitor reports at
    // the first drawing operation is recorded as the captured one.
    CursorPosition* captured_cursor = nullptr;
};

// The start state: the user's screen from the monitor; the current attribute is
// the attribute of the cell under the cursor with the blink bit cleared.
void StartConsole(Console& console);

void ReadScreen(Console& console, ScreenBuffer& buffer);
void WriteScreen(Console& console, const ScreenBuffer& buffer);
// Shows the first 25 rows of a screen image.
void ShowImage(Console& console, const images::ScreenImage& image);
std::uint8_t CellChar(const Console& console, std::uint8_t column, std::uint8_t row);
void PutText(Console& console, std::uint16_t column, std::uint16_t row, std::string_view text,
             std::uint8_t background, std::uint8_t foreground, std::uint8_t extra);
void MoveCursor(Console& console, std::uint8_t column, std::uint8_t row);
std::uint8_t CursorColumn(const Console& console);
std::uint8_t CursorRow(const Console& console);
void SetForeground(Console& console, std::uint8_t colour);
void SetBackground(Console& console, std::uint8_t colour);
void WriteText(Console& console, std::string_view text);
void WriteAt(Console& console, std::string_view text, std::uint8_t column, std::uint8_t row);
void EndLine(Console& console);
void ClearScreen(Console& console);
void HideCursor(Console& console);
void ShowCursor(Console& console);
void WaitRetrace(Console& console);
void DisplayOff(Console& console);
void DisplayOn(Console& console);
void ReadColourEntry(const Console& console, std::uint8_t index, std::uint8_t& red,
                     std::uint8_t& green, std::uint8_t& blue);
void WriteColourEntry(Console& console, std::uint8_t index, std::uint8_t red, std::uint8_t green,
                      std::uint8_t blue);
bool KeyWaiting(Console& console);
std::uint8_t TakeKey(Console& console);
void Pause(Console& console, std::uint16_t delay_ms);

}  // namespace quelt::console
