// Every byte that the frame writer sends for the standard show and for an error
// screen, pinned for each colour method: a change to how the writer builds its
// sequences must leave what the terminal receives exactly as it was. A change to
// the show or the pictures changes them too; a failure prints the new digest.
// What the bytes make a terminal show is tested against the emulator elsewhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/run_end.h"
#include "console/console.h"
#include "console/stages.h"
#include "failure/report.h"
#include "model_check.h"
#include "support/console_doubles.h"
#include "terminal/terminal_writer.h"

namespace quelt::terminal {
namespace {

// Gathers what a terminal host sends: the enter sequence, a frame at every
// presentation and at the end, the leave sequence and, for an error screen,
// the kept picture.
class ByteMonitor final : public console::Monitor {
  public:
    ByteMonitor(ColourMethod method, bool synchronized, ColourMethod kept_method)
        : method_(method), kept_method_(kept_method), writer_(method, synchronized) {}

    void ReadStartScreen(console::VgaState& vga) override {
        // The user's screen: letters in every attribute, the cursor at column 12, row 7.
        for (std::size_t offset = 0; offset < console::kScreenBytes; offset += 2) {
            vga.cells[offset] = static_cast<std::uint8_t>('a' + offset % 26);
            vga.cells[offset + 1] = static_cast<std::uint8_t>(offset * 7);
        }
        vga.cursor_column = 12;
        vga.cursor_row = 7;
    }
    std::optional<console::CursorPosition> BeginDrawing() override {
        bytes += EnterSequence();
        return std::nullopt;
    }
    void Present(const console::VgaState& vga) override { writer_.AppendFrame(vga, bytes); }
    void AnnounceError(std::string_view /*message*/) override {}
    void EndDrawing(const console::VgaState& vga, console::MonitorEnd how) override {
        writer_.AppendFrame(vga, bytes);
        bytes += LeaveSequence(method_, Saved());
        if (how == console::MonitorEnd::kKeepPicture) {
            AppendKeptPicture(vga, kept_method_, console::kColumns, bytes);
        }
    }

    std::string bytes;

  private:
    // The palette found at the start: all of it on the Linux console, every
    // other entry of the redefined ones elsewhere (the rest go back to default).
    SavedPalette Saved() const {
        SavedPalette saved;
        for (std::size_t slot = 0; slot < saved.size(); ++slot) {
            if (method_ == ColourMethod::kLinuxPalette || slot % 2 == 0) {
                const auto level = static_cast<std::uint8_t>(slot * 16 + 3);
                saved[slot] = Rgb{level, static_cast<std::uint8_t>(255 - level), 0x5a};
            }
        }
        return saved;
    }

    ColourMethod method_;
    ColourMethod kept_method_;
    FrameWriter writer_;
};

// 64-bit FNV-1a: a short, stable name for a long run of bytes.
std::uint64_t Digest(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

struct Pinned {
    const char* name;
    ColourMethod method;
    bool synchronized;
    ColourMethod kept_method;
    std::size_t show_bytes;
    std::uint64_t show_digest;
    std::size_t error_bytes;
    std::uint64_t error_digest;
};

std::string StandardShow(const Pinned& p) {
    ByteMonitor monitor(p.method, p.synchronized, p.kept_method);
    const console::VgaState left = testing::PlayStandardShow(monitor);
    monitor.EndDrawing(left, console::MonitorEnd::kRestoreUserScreen);
    return monitor.bytes;
}

std::string ErrorScreen(const Pinned& p) {
    testing::VirtualClock clock;
    testing::ScriptedKeyboard keyboard;
    ByteMonitor monitor(p.method, p.synchronized, p.kept_method);
    console::Console console(clock, keyboard, monitor);
    console::StartConsole(console);
    failure::FailureState failure;
    try {
        failure::ReportFileNotFound(console, failure, "ENTER.ANS");
    } catch (const RunEnded&) {
    }
    monitor.EndDrawing(console.vga, console::MonitorEnd::kKeepPicture);
    return monitor.bytes;
}

class PinnedBytes : public ::testing::TestWithParam<Pinned> {};

TEST_P(PinnedBytes, OfTheShowAndTheErrorScreenAreUnchanged) {
    const Pinned& p = GetParam();
    const std::string show = StandardShow(p);
    EXPECT_EQ(show.size(), p.show_bytes);
    EXPECT_EQ(Digest(show), p.show_digest) << std::hex << "0x" << Digest(show);
    const std::string error = ErrorScreen(p);
    EXPECT_EQ(error.size(), p.error_bytes);
    EXPECT_EQ(Digest(error), p.error_digest) << std::hex << "0x" << Digest(error);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, PinnedBytes,
    ::testing::Values(
        Pinned{"Palette", ColourMethod::kPalette, true, ColourMethod::kTrueColour, 111819,
               0x1ed0d56f1146ee2eu, 47608, 0xe3e21355b2a449bdu},
        Pinned{"PaletteUnsynchronized", ColourMethod::kPalette, false, ColourMethod::kTrueColour,
               109339, 0xda8563b7e387735eu, 47560, 0x96e47c04a1e0e615u},
        Pinned{"LinuxPalette", ColourMethod::kLinuxPalette, false, ColourMethod::kBasic16, 1057047,
               0x515dc910d6173506u, 26760, 0x3a0b9c60d156272au},
        Pinned{"TrueColour", ColourMethod::kTrueColour, true, ColourMethod::kTrueColour, 2585364,
               0x8a1ac1a81b7f52e5u, 70183, 0x946aa360b6908fa6u},
        Pinned{"Indexed256", ColourMethod::kIndexed256, false, ColourMethod::kIndexed256, 87104,
               0xeb823d77ecf7c62fu, 48167, 0x2ce5265d20b85aceu},
        Pinned{"Basic16", ColourMethod::kBasic16, false, ColourMethod::kBasic16, 43705,
               0x5efd8c9249617da9u, 25020, 0x225a9e6aa522d032u}),
    [](const ::testing::TestParamInfo<Pinned>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelt::terminal
