// Whole quiet runs of the program for the fuzz targets, on a board of their own.

#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "base/run_end.h"
#include "bulletin/assembly.h"
#include "console/console.h"
#include "console/host.h"
#include "files/files.h"
#include "run/host_config.h"
#include "run/state.h"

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
    return {"RA=" + ra().string(), "FD=" + fd().string()};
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

void PutFile(const std::filesystem::path& path, std::optional<std::string_view> bytes) {
    if (bytes) {
        WriteFile(path, *bytes);
    } else {
        std::filesystem::remove(path);
    }
}

std::string TemplateText(std::string_view name) {
    return "<" + std::string(name) + ">\r\n";
}

namespace {

void RemoveBulletins(const Board& board) {
    std::filesystem::remove(board.bulletins() / "QUELT.ANS");
    std::filesystem::remove(board.bulletins() / "QUELT.ASC");
}

}  // namespace

void PutText(std::string& image, std::size_t offset, std::string_view text) {
    image[offset] = static_cast<char>(text.size());
    image.replace(offset + 1, text.size(), text);
}

namespace {

// A host that shows nothing and never waits: a key is always there.
class SilentHost final : public console::Clock, public console::Keyboard, public console::Monitor {
  public:
    void Pause(std::uint16_t /*delay_ms*/) override {}
    void WaitRetrace() override {}
    bool KeyWaiting() override { return true; }
    std::uint8_t TakeKey() override { return 0; }
    void ReadStartScreen(console::VgaState& /*vga*/) override {}
    std::optional<console::CursorPosition> BeginDrawing() override { return std::nullopt; }
    void Present(const console::VgaState& /*vga*/) override {}
    void AnnounceError(std::string_view /*message*/) override {}
    void EndDrawing(const console::VgaState& /*vga*/, console::MonitorEnd /*how*/) override {}
};

// Sets the current directory for the lifetime of the object.
class InFolder {
  public:
    explicit InFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    ~InFolder() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

const files::HostFileSystem& BoardFiles(const Board& board) {
    static const files::HostFileSystem files = [&board] {
        files::HostFileSystem host;
        host.environment = board.Environment();
        return host;
    }();
    return files;
}

}  // namespace

bulletin::BulletinJob SectionJob(const Board& board, const SectionChoices& choices) {
    return bulletin::BulletinJob{
        .files = BoardFiles(board),
        .templates = {},
        .bulletin_directory = board.bulletins().string() + "/",
        .credit_name = {},
        .excluded_name = choices.excluded_name,
        .exclude_name = choices.exclude_name,
        .show_hidden = choices.show_hidden,
        .use_handles = choices.use_handles,
        .excluded_node = choices.excluded_node,
        .today_key = bulletin::BuildTodayKey(choices.today),
        .host_directory =
            [&board](const Text& variable_name) {
                return (variable_name == "RA" ? board.ra() : board.fd()).string() + "/";
            },
        .today = choices.today,
        .binkd_log = {},
        .code_page = BoardCodePage::k437,
        .warning = {},
        .look_only = false,
        .note = {},
        .carry_on = {},
        .page_path = {},
    };
}

std::optional<std::string> CopyTemplateToBulletin(const Board& board,
                                                  std::string_view template_name) {
    const files::HostFileSystem& files = BoardFiles(board);
    RemoveBulletins(board);
    const InFolder in_board(board.board());
    {
        files::BulletinFile bulletin;
        const std::string path = (board.bulletins() / "QUELT.ANS").string();
        Expect(bulletin.Create(files, path) == 0, "a bulletin of the board cannot be created");
        bulletin::CopyTemplate(files, Text(template_name), bulletin);
        Expect(bulletin.Close() == 0, "a bulletin of the board cannot be closed");
    }
    return ReadFile(board.bulletins() / "QUELT.ANS");
}

ConfigRead ReadConfig(const Board& board) {
    SilentHost host;
    console::Console console(host, host, host);
    ConfigRead read;
    run::HostConfig config;
    try {
        config = run::ReadHostConfig(console, BoardFiles(board));
    } catch (const RunEnded& ended) {
        read.ended = true;
        read.exit_code = ended.exit_code;
        return read;
    }
    read.image.assign(config.image.begin(), config.image.end());
    read.bulletin_path = run::BulletinPath(config);
    read.credit_name = run::CreditName(config);
    read.exclude_name_flag = run::ExcludeNameFlag(config);
    read.excluded_name = run::ExcludedName(config);
    return read;
}

}  // namespace quelt::fuzz
