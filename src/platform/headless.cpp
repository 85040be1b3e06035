#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_console.h"

namespace quelt::platform {

namespace {

// Without a terminal nothing is shown and nothing waits; an error screen leaves
// its message in the batch log instead.
class HeadlessConsole final : public HostConsole {
  public:
    void Pause(std::uint16_t /*delay_ms*/) override {}
    void WaitRetrace() override {}

    bool KeyWaiting() override { return true; }
    std::uint8_t TakeKey() override { return 0; }

    void ReadStartScreen(console::VgaState& vga) override {
        constexpr std::uint8_t kBlank = 32;
        constexpr std::uint8_t kLightGreyOnBlack = 0x07;
        for (std::size_t offset = 0; offset < console::kScreenBytes; offset += 2) {
            vga.cells[offset] = kBlank;
            vga.cells[offset + 1] = kLightGreyOnBlack;
        }
        vga.cursor_column = 1;
        vga.cursor_row = 1;
    }

    std::optional<console::CursorPosition> BeginDrawing() override { return std::nullopt; }
    void Present(const console::VgaState& /*vga*/) override {}

    // One line that a log reader can place: the program's name first, as on
    // the failure's line for the job's log.
    void AnnounceError(std::string_view message) override {
        const std::size_t first = message.find_first_not_of(' ');
        const std::string_view words =
            first == std::string_view::npos ? std::string_view() : message.substr(first);
        std::string line = "quelt: ";
        line += words;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    void EndDrawing(const console::VgaState& /*vga*/, console::MonitorEnd /*how*/) override {}
};

}  // namespace

std::unique_ptr<HostConsole> MakeHeadlessConsole() {
    return std::make_unique<HeadlessConsole>();
}

}  // namespace quelt::platform
