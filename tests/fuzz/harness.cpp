// Whole quiet runs of the program for the fuzz targets, on a board of their own.

#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "console/host.h"
#include "run/program.h"

namespace quelt::fuzz {

std::uint8_t InputBytes::Byte() {
    return taken_ < size_ ? data_[taken_++] : 0;
}

std::string_view InputBytes::Bytes(std::size_t count) {
    const std::size_t kept = count < size_ - taken_ ? count : size_ - taken_;
    const std::string_view bytes(reinterpret_cast<const char*>(data_) + taken_, kept);
    taken_ += kept;
    return bytes;
}

std::string_view InputBytes::Rest() {
    return Bytes(size_ - taken_);
}

namespace {

// A host that shows nothing and never waits: a key is always there.
class SilentHost final : public console::Clock, public console::Keyboard, public console::Monitor {
  public:
    void Pause(std::uint16_t /*delay_ms*/) override {}
    void WaitRetrace() override {}
    bool KeyWaiting() override { return true; }
    std::uint8_t TakeKey() override { return 0; }
    void ReadStartScreen(console::VgaState& vga) override {
        for (std::size_t offset = 0; offset < console::kScreenBytes; offset += 2) {
            vga.cells[offset] = ' ';
            vga.cells[offset + 1] = 0x07;
        }
    }
    std::optional<console::CursorPosition> BeginDrawing() override { return std::nullopt; }
    void Present(const console::VgaState& /*vga*/) override {}
    void AnnounceError(std::string_view /*message*/) override {}
    void EndDrawing(const console::VgaState& /*vga*/, console::MonitorEnd /*how*/) override {}
};

const char* const kFolders[] = {"board", "ra", "fd", "bulletins"};

}  // namespace

const Board& Board::Get() {
    static const Board board;
    return board;
}

Board::Board() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelt-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = pattern;
    for (const char* folder : kFolders) {
        std::filesystem::create_directory(root_ / folder);
    }
}

Board::~Board() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> Board::Environment() const {
    return {"RA=" + ra().string(), "FD=" + fd().string(), "QUELT_DRIVE_B=" + root_.string()};
}

void Board::Clear() const {
    for (const char* folder : kFolders) {
        for (const auto& entry : std::filesystem::directory_iterator(root_ / folder)) {
            std::filesystem::remove(entry.path());
        }
    }
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutText(std::string& image, std::size_t offset, std::string_view text) {
    image[offset] = static_cast<char>(text.size());
    image.replace(offset + 1, text.size(), text);
}

std::string ConfigNamingBulletins(const Board& board) {
    std::string image(kConfigBytes, '\0');
    PutText(image, kBulletinPathOffset, board.bulletins().string());
    return image;
}

RunResult RunQuiet(const Board& board, std::vector<std::string> arguments,
                   const platform::Date& today) {
    arguments.emplace_back("/Q");
    run::Invocation invocation;
    invocation.arguments = std::move(arguments);
    invocation.files.environment = board.Environment();
    invocation.today = today;

    // The failure line is read back from a pipe; it is far shorter than the pipe holds.
    std::array<int, 2> output{-1, -1};
    if (pipe2(output.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    invocation.stdout_fd = output[1];

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(board.board());
    SilentHost host;
    RunResult result;
    result.exit_code = run::RunProgram(invocation, host, host, host);
    std::filesystem::current_path(previous);

    close(output[1]);
    char buffer[512];
    for (;;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        result.standard_output.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    result.ansi = ReadFile(board.bulletins() / "QUELT.ANS");
    result.ascii = ReadFile(board.bulletins() / "QUELT.ASC");
    return result;
}

}  // namespace quelt::fuzz
