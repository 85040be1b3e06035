#include "failure/report.h"

#include <array>
#include <string>

#include "base/run_end.h"
#include "images/images.h"

namespace quelt::failure {

namespace {

struct CodeMessage {
    std::uint8_t code = 0;
    std::string_view message;
};

// Some messages end in a blank, one holds two blanks in a row: they are shown
// exactly as listed.
constexpr std::array<CodeMessage, 41> kMessages = {{
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {100, "Disk read "},
    {101, "Disk write "},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Bad drive request struct length"},
    {152, "Drive not ready"},
    {154, "CRC  in data"},
    {156, "Disk seek "},
    {157, "Unknown media type"},
    {158, "Sector Not Found"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check "},
    {202, "Stack overflow "},
    {203, "Heap overflow "},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration "},
    {213, "Collection index out of range"},
    {214, "Collection overflow "},
    {0, {}},
}};

constexpr std::string_view kUnknownMessage = "Unknown error, please contact the author!";
constexpr std::string_view kFileNotFoundPrefix = "                         File not found - ";
constexpr std::string_view kMissingPrefix = "             Sorry, but the '";
constexpr std::string_view kMissingSuffix = "' environment variable isn't set.";

constexpr std::uint8_t kMessageRow = 14;
constexpr std::uint8_t kOwnMessageColumn = 1;
constexpr std::uint8_t kTableMessageColumn = 32;
constexpr std::uint8_t kPromptRow = 18;
constexpr std::uint8_t kMessageForeground = 8;  // dark grey
constexpr std::uint16_t kBeforePause_ms = 500;
constexpr std::uint16_t kAfterPause_ms = 2000;

std::string_view MessageOf(std::uint8_t code) {
    for (const CodeMessage& entry : kMessages) {
        if (entry.code == code && !entry.message.empty()) {
            return entry.message;
        }
    }
    return kUnknownMessage;
}

// The error picture with its message on the row between the two rules.
void ShowErrorPicture(console::Console& console, std::string_view message, std::uint8_t column) {
    console::HideCursor(console);
    console::Pause(console, kBeforePause_ms);
    console::ClearScreen(console);
    console::ShowImage(console, images::ErrorImage);
    console::MoveCursor(console, column, kMessageRow);
    console::SetForeground(console, kMessageForeground);
    console.monitor.AnnounceError(message);
    console::WriteText(console, message);
    console::EndLine(console);
}

}  // namespace

void ReportError(console::Console& console, const FailureState& failure, std::uint8_t code) {
    if (code == kCodeOwnMessage) {
        ShowErrorPicture(console, failure.ErrorMessage, kOwnMessageColumn);
    } else {
        ShowErrorPicture(console, MessageOf(code), kTableMessageColumn);
    }
    console::MoveCursor(console, 1, kPromptRow);
    console::Pause(console, kAfterPause_ms);
    console::ShowCursor(console);
    EndRun(kExitError, EndKind::kErrorScreen);
}

void ReportFileNotFound(console::Console& console, FailureState& failure, const Text& file_name) {
    failure.ErrorMessage = MakeText(std::string(kFileNotFoundPrefix) + UpperCase(file_name));
    ReportError(console, failure, kCodeOwnMessage);
}

void ReportMissingEnvironment(console::Console& console, const Text& variable_name) {
    const Text message =
        MakeText(std::string(kMissingPrefix) + variable_name + std::string(kMissingSuffix));
    ShowErrorPicture(console, message, kOwnMessageColumn);
    // The run ends at once: no pause, and the cursor stays hidden below the message.
    EndRun(kExitMissingEnvironment, EndKind::kErrorScreen);
}

}  // namespace quelt::failure
