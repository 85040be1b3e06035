// Plays an ordinary run's show (all six header templates) on the console model
// and counts the bytes that the terminal would receive with each colour
// method: the frames, the bytes sent when drawing begins and ends, and the
// cells sent and left alone. No terminal is needed.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/stages.h"
#include "run/program.h"
#include "terminal/terminal_writer.h"

namespace {

using quelt::terminal::ColourMethod;

class NoWaitClock final : public quelt::console::Clock {
  public:
    void Pause(std::uint16_t delay_ms) override { paused_ms += delay_ms; }
    void WaitRetrace() override { ++retraces; }
    std::uint64_t paused_ms = 0;
    std::uint64_t retraces = 0;
};

class NoKeys final : public quelt::console::Keyboard {
  public:
    bool KeyWaiting() override { return true; }
    std::uint8_t TakeKey() override { return 0; }
};

// A monitor that writes what a terminal would get into a counter.
class CountingMonitor final : public quelt::console::Monitor {
  public:
    CountingMonitor(ColourMethod method, bool synchronized, bool repaint)
        : writer_(method, synchronized), leave_(quelt::terminal::LeaveSequence(method, {})) {
        writer_.RepaintPaletteChanges(repaint);
    }

    void ReadStartScreen(quelt::console::VgaState& vga) override {
        for (std::size_t at = 0; at < quelt::console::kScreenBytes; at += 2) {
            vga.cells[at] = ' ';
            vga.cells[at + 1] = 0x07;
        }
    }
    std::optional<quelt::console::CursorPosition> BeginDrawing() override {
        session_bytes += quelt::terminal::EnterSequence().size();
        return std::nullopt;
    }
    void Present(const quelt::console::VgaState& vga) override {
        frame_.clear();
        writer_.AppendFrame(vga, frame_);
        largest_frame = std::max(largest_frame, frame_.size());
    }
    void AnnounceError(std::string_view) override {}
    void EndDrawing(const quelt::console::VgaState&, quelt::console::MonitorEnd) override {
        session_bytes += leave_.size();
    }

    const quelt::terminal::WriterCounts& counts() const { return writer_.counts(); }
    std::size_t session_bytes = 0;
    std::size_t largest_frame = 0;

  private:
    quelt::terminal::FrameWriter writer_;
    std::string leave_;
    std::string frame_;
};

struct Row {
    const char* name;
    ColourMethod method;
    bool synchronized;
    std::uint64_t goal_bytes;  // 0: no goal
    bool repaint = false;      // palette changes repainted in the cells they show in
};

}  // namespace

int main() {
    using namespace quelt::console;
    const Row rows[] = {
        {"palette", ColourMethod::kPalette, true, 64 * 1024},
        {"palette (no sync)", ColourMethod::kPalette, false, 64 * 1024},
        {"palette, repainted", ColourMethod::kPalette, true, 512 * 1024, true},
        {"24-bit", ColourMethod::kTrueColour, true, 512 * 1024},
        {"24-bit (no sync)", ColourMethod::kTrueColour, false, 512 * 1024},
        {"256 colours", ColourMethod::kIndexed256, false, 0},
        {"16 colours", ColourMethod::kBasic16, false, 0},
    };
    std::printf("%-18s %10s %8s %8s %12s %12s %10s %s\n", "method", "bytes", "KiB", "frames",
                "cells sent", "cells kept", "largest", "goal");
    bool all_met = true;
    for (const Row& row : rows) {
        NoWaitClock clock;
        NoKeys keys;
        CountingMonitor monitor(row.method, row.synchronized, row.repaint);
        Console console(clock, keys, monitor);
        StartConsole(console);
        CaptureState capture;
        PaletteState palette;
        quelt::bulletin::TemplateSet templates;
        templates.HasLastcallAns = templates.HasInboundAns = templates.HasOutboundAns = true;
        templates.HasLastcallAsc = templates.HasInboundAsc = templates.HasOutboundAsc = true;
        CaptureScreen(console, capture);
        HideCursor(console);
        CapturePalette(console, palette);
        FadeOut(console, palette);
        ShowProgress(console, palette, quelt::run::ProgressShowFor(templates));
        CloseConsole(console, capture);
        monitor.EndDrawing(console.vga, MonitorEnd::kRestoreUserScreen);
        const auto& counts = monitor.counts();
        const std::uint64_t total = counts.bytes + monitor.session_bytes;
        const bool met = row.goal_bytes == 0 || total <= row.goal_bytes;
        all_met = all_met && met;
        std::printf("%-18s %10llu %8.1f %8llu %12llu %12llu %10zu %s\n", row.name,
                    static_cast<unsigned long long>(total), total / 1024.0,
                    static_cast<unsigned long long>(counts.frames),
                    static_cast<unsigned long long>(counts.cells_emitted),
                    static_cast<unsigned long long>(counts.cells_elided), monitor.largest_frame,
                    row.goal_bytes == 0 ? "-" : (met ? "met" : "MISSED"));
        if (&row == &rows[0]) {
            std::printf("  (pause budget of the show: %llu ms)\n",
                        static_cast<unsigned long long>(clock.paused_ms));
        }
    }
    return all_met ? 0 : 1;
}
