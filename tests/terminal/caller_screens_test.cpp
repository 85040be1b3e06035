// The bulletins as callers' terminals draw them, proven by the ANSI-art scene's
// own renderer. For a table of boards (credit names of every length that the
// field holds, addresses of every length, an empty day, the example board and
// a template whose lines wrap) both bulletins of a whole run are rendered by
// Debian's ansilove, which draws the way the DOS ANSI driver does, and read
// back cell by cell with ansilove's own font, learned once a run from its
// picture of every glyph and every colour. Each picture must have one row per
// line of the bulletin, and every cell must be the screen model's (src/screen/)
// in glyph and colours; iCE colours are asked for, so that a blinking cell
// shows as a bright background and its blink is seen too. The same bulletins
// are played into libvterm, whose cells must be the model's as well, up to the
// first row where the model wraps: libvterm, as xterm, wraps only when the
// next character comes.

#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulated_terminal.h"
#include "screen/screen.h"
#include "screen/unicode.h"
#include "support/exec_words.h"
#include "support/records.h"
#include "support/whole_run.h"
#include "terminal/cp437.h"

extern char** environ;

namespace quelt::testing {
namespace {

using screen::kColumns;

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb At(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                               3;
        return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
    }
    int rows() const { return height / kGlyphHeight; }
};

// A PNG file as 8-bit RGB, whatever its own format (ansilove writes palette images).
std::optional<Picture> ReadPng(const std::filesystem::path& path, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = path.string() + ": " + image.message;
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        error = path.string() + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// Where ansilove is on the PATH, or empty.
std::string AnsiloveProgram() {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t end = std::min(folders.find(':'), folders.size());
        const std::filesystem::path program =
            std::filesystem::path(folders.substr(0, end)) / "ansilove";
        if (end > 0 && access(program.c_str(), X_OK) == 0) {
            return program.string();
        }
        folders.remove_prefix(std::min(end + 1, folders.size()));
    }
    return std::string();
}

// Renders each file to its PNG (the same name with .png added), several at a
// time; an empty text when every render succeeded.
std::string RenderAll(const std::string& ansilove, const std::vector<std::filesystem::path>& files,
                      std::string_view type) {
    constexpr std::size_t kAtOnce = 8;
    std::string failures;
    std::vector<std::pair<pid_t, std::filesystem::path>> running;
    const auto wait_one = [&] {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        const auto found = std::find_if(running.begin(), running.end(),
                                        [pid](const auto& entry) { return entry.first == pid; });
        if (found == running.end()) {
            return;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failures += "ansilove failed on " + found->second.string() + "\n";
        }
        running.erase(found);
    };
    for (const std::filesystem::path& file : files) {
        while (running.size() >= kAtOnce) {
            wait_one();
        }
        // -i: iCE colours, the blink bit as a bright background; -c 80: 80 columns.
        ExecWords words({ansilove, "-q", "-i", "-t", std::string(type), "-c", "80", "-o",
                         file.string() + ".png", file.string()});
        pid_t pid = -1;
        if (posix_spawn(&pid, ansilove.c_str(), nullptr, nullptr, words.get(), environ) != 0) {
            failures += "cannot start " + ansilove + "\n";
            continue;
        }
        running.emplace_back(pid, file);
    }
    while (!running.empty()) {
        wait_one();
    }
    return failures;
}

// ansilove's font and colours, learned from its picture of a file in its
// binary format (a code and an attribute byte a cell): every glyph in white
// on black, the full block in each of the 16 colours, and a blank on each of
// the 16 backgrounds (bright ones too, with iCE colours).
class AnsiloveFont {
  public:
    // Made once a run; null, with the reason, where ansilove cannot make it.
    static const AnsiloveFont* Get(std::string& why_not) {
        static std::string reason;
        static const std::optional<AnsiloveFont> font = Learn(reason);
        why_not = reason;
        return font ? &*font : nullptr;
    }

    // A glyph's pixels, one bit each, row by row.
    using Mask = std::array<std::uint64_t, 2>;
    static void Light(Mask& mask, int x, int y) {
        const int bit = y * kGlyphWidth + x;
        mask[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
    }
    static bool IsLit(const Mask& mask, int x, int y) {
        const int bit = y * kGlyphWidth + x;
        return (mask[static_cast<std::size_t>(bit / 64)] >> (bit % 64) & 1) != 0;
    }

    // A colour by the attribute's index: 0-7 the VGA's colours, 8-15 their bright forms.
    Rgb Colour(int index) const { return colours_[static_cast<std::size_t>(index)]; }
    const Mask& GlyphOf(int code) const { return masks_[static_cast<std::size_t>(code)]; }
    // The lowest code whose glyph has these pixels, or -1.
    int CodeOf(const Mask& mask) const {
        const auto found = lowest_code_.find(mask);
        return found == lowest_code_.end() ? -1 : found->second;
    }

  private:
    static std::optional<AnsiloveFont> Learn(std::string& why_not) {
        const std::string ansilove = AnsiloveProgram();
        if (ansilove.empty()) {
            why_not = "ansilove is not installed (Debian: ansilove)";
            return std::nullopt;
        }
        const TempBoard folder;
        const std::filesystem::path file = folder.root() / "font.bin";
        std::string cells;
        const auto add = [&cells](int code, int attribute) {
            cells += static_cast<char>(code);
            cells += static_cast<char>(attribute);
        };
        for (int code = 0; code < 256; ++code) {
            add(code, 0x0F);
        }
        for (int colour = 0; colour < 16; ++colour) {
            add(0xDB, colour);
        }
        for (int colour = 0; colour < 16; ++colour) {
            add(' ', colour << 4);
        }
        while (cells.size() / 2 % kColumns != 0) {
            add(' ', 0x07);
        }
        WriteBytes(file, cells);
        const std::string failed = RenderAll(ansilove, {file}, "bin");
        std::string error;
        const std::optional<Picture> picture = ReadPng(file.string() + ".png", error);
        if (!failed.empty() || !picture) {
            why_not = "ansilove cannot render its font: " + failed + error;
            return std::nullopt;
        }
        const auto corner = [&picture](int cell) {
            return picture->At(cell % kColumns * kGlyphWidth, cell / kColumns * kGlyphHeight);
        };
        AnsiloveFont font;
        for (int colour = 0; colour < 16; ++colour) {
            font.colours_[static_cast<std::size_t>(colour)] = corner(256 + colour);
            const Rgb background = corner(256 + 16 + colour);
            if (background != font.colours_[static_cast<std::size_t>(colour)]) {
                why_not = "ansilove's background " + std::to_string(colour) +
                          " is not its foreground of that number";
                return std::nullopt;
            }
        }
        for (int code = 255; code >= 0; --code) {
            Mask& mask = font.masks_[static_cast<std::size_t>(code)];
            for (int y = 0; y < kGlyphHeight; ++y) {
                for (int x = 0; x < kGlyphWidth; ++x) {
                    if (picture->At(code % kColumns * kGlyphWidth + x,
                                    code / kColumns * kGlyphHeight + y) == font.colours_[15]) {
                        Light(mask, x, y);
                    }
                }
            }
            font.lowest_code_[mask] = code;
        }
        return font;
    }

    std::array<Rgb, 16> colours_{};
    std::array<Mask, 256> masks_{};
    std::map<Mask, int> lowest_code_;
};

// A cell as the picture shows it, read back with the font: the lowest code
// whose glyph gives its pixels, and its colours' indexes (-1 for a colour the
// cell does not show: the foreground of a blank).
struct ShownCell {
    int code = -1;
    int foreground = -1;
    int background = -1;
    bool operator==(const ShownCell&) const = default;
};

std::string Describe(const ShownCell& cell) {
    if (cell.code < 0) {
        return "no glyph of the font";
    }
    std::ostringstream out;
    out << "code " << cell.code << " '"
        << EncodeUtf8(terminal::kCp437ToUnicode[static_cast<std::size_t>(cell.code)]).view()
        << "' in colour " << cell.foreground << " on " << cell.background;
    return out.str();
}

// A cell read back from its pixels, given by a function of the pixel's place.
template <typename PixelAt>
ShownCell ReadCell(const AnsiloveFont& font, PixelAt&& pixel_at) {
    std::vector<Rgb> colours;
    for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
            const Rgb rgb = pixel_at(x, y);
            if (std::find(colours.begin(), colours.end(), rgb) == colours.end()) {
                colours.push_back(rgb);
            }
        }
    }
    const auto index_of = [&font](Rgb rgb) {
        for (int index = 0; index < 16; ++index) {
            if (font.Colour(index) == rgb) {
                return index;
            }
        }
        return -1;
    };
    if (colours.size() == 1) {
        return ShownCell{' ', -1, index_of(colours[0])};
    }
    if (colours.size() != 2) {
        return ShownCell{};
    }
    // The lowest code that gives these pixels, either colour as the foreground.
    ShownCell best;
    for (std::size_t turn = 0; turn < 2; ++turn) {
        AnsiloveFont::Mask mask{};
        for (int y = 0; y < kGlyphHeight; ++y) {
            for (int x = 0; x < kGlyphWidth; ++x) {
                if (pixel_at(x, y) == colours[turn]) {
                    AnsiloveFont::Light(mask, x, y);
                }
            }
        }
        const int code = font.CodeOf(mask);
        if (code >= 0 && (best.code < 0 || code < best.code)) {
            best = ShownCell{code, index_of(colours[turn]), index_of(colours[1 - turn])};
        }
    }
    return best;
}

// The model's cell as ansilove draws it with iCE colours, read back the same way.
ShownCell ModelCell(const AnsiloveFont& font, const screen::Cell& cell) {
    const Rgb foreground = font.Colour(cell.attribute.foreground + (cell.attribute.bright ? 8 : 0));
    const Rgb background = font.Colour(cell.attribute.background + (cell.attribute.blink ? 8 : 0));
    const AnsiloveFont::Mask& glyph = font.GlyphOf(cell.code);
    return ReadCell(font, [&](int x, int y) {
        return AnsiloveFont::IsLit(glyph, x, y) ? foreground : background;
    });
}

// The lines of a bulletin: every line ends with CR LF.
int LinesOf(std::string_view bulletin) {
    int lines = 0;
    for (std::size_t at = bulletin.find("\r\n"); at != std::string_view::npos;
         at = bulletin.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// The first page row in which the model wrapped a line, or the rows used.
int FirstWrappedRow(std::string_view bulletin) {
    screen::Screen model(screen::Page::Scrolled::kDropped);
    std::size_t at = 0;
    while (at < bulletin.size()) {
        const std::size_t end = std::min(bulletin.find('\n', at), bulletin.size() - 1) + 1;
        const int row = model.page().ScreenTop() + model.state().row();
        model.Feed(bulletin.substr(at, end - at));
        if (model.state().wraps() > 0) {
            return row;
        }
        at = end;
    }
    return model.RowsUsed();
}

// SGR's colour numbers of the VGA's colours.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Bulletin {
    std::string label;
    std::string bytes;
    // Every line fits in 79 columns: the picture has one row per line.
    bool lines_fit = true;
};

// Renders the bulletins with ansilove and checks each against the model and
// libvterm. Skips the test where ansilove cannot run.
class CallerScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        font_ = AnsiloveFont::Get(why_not);
        if (font_ == nullptr) {
            GTEST_SKIP() << why_not;
        }
    }

    void CheckAll(const std::vector<Bulletin>& bulletins) {
        const TempBoard folder;
        std::vector<std::filesystem::path> files;
        for (std::size_t i = 0; i < bulletins.size(); ++i) {
            files.push_back(folder.root() / ("bulletin-" + std::to_string(i) + ".ans"));
            WriteBytes(files.back(), bulletins[i].bytes);
        }
        ASSERT_EQ(RenderAll(AnsiloveProgram(), files, "ans"), "");
        for (std::size_t i = 0; i < bulletins.size(); ++i) {
            SCOPED_TRACE(bulletins[i].label);
            std::string error;
            const std::optional<Picture> picture = ReadPng(files[i].string() + ".png", error);
            ASSERT_TRUE(picture) << error;
            CheckAgainstAnsilove(bulletins[i], *picture);
            CheckAgainstLibvterm(bulletins[i]);
        }
    }

    void CheckAgainstAnsilove(const Bulletin& bulletin, const Picture& picture) {
        screen::Screen model;
        model.Feed(bulletin.bytes);
        ASSERT_EQ(picture.width, kColumns * kGlyphWidth);
        if (bulletin.lines_fit) {
            EXPECT_EQ(picture.rows(), LinesOf(bulletin.bytes)) << "rows of the picture";
            EXPECT_EQ(model.RowsUsed(), LinesOf(bulletin.bytes)) << "rows of the model";
        }
        ASSERT_EQ(picture.rows(), model.RowsUsed()) << "rows of the picture and of the model";
        int wrong = 0;
        for (int row = 0; row < model.RowsUsed(); ++row) {
            const auto cells = model.Row(row);
            for (int column = 0; column < kColumns; ++column) {
                const ShownCell expected =
                    ModelCell(*font_, cells[static_cast<std::size_t>(column)]);
                const ShownCell shown = ReadCell(*font_, [&](int x, int y) {
                    return picture.At(column * kGlyphWidth + x, row * kGlyphHeight + y);
                });
                if (shown != expected && ++wrong <= 5) {
                    ADD_FAILURE() << "row " << row + 1 << ", column " << column + 1
                                  << ": ansilove shows " << Describe(shown) << ", the model "
                                  << Describe(expected);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "cells that ansilove draws otherwise than the model";
    }

    void CheckAgainstLibvterm(const Bulletin& bulletin) {
        screen::Screen model;
        model.Feed(bulletin.bytes);
        const int rows = FirstWrappedRow(bulletin.bytes);
        EmulatedTerminal::Options options;
        options.rows = model.RowsUsed() + 1;
        EmulatedTerminal terminal(options);
        terminal.Feed(AsReceived(bulletin.bytes));
        int wrong = 0;
        for (int row = 0; row < rows; ++row) {
            const auto cells = model.Row(row);
            for (int column = 0; column < kColumns; ++column) {
                const screen::Cell& cell = cells[static_cast<std::size_t>(column)];
                const EmulatedTerminal::Shown shown = terminal.CellAt(column + 1, row + 1);
                const int foreground =
                    shown.foreground_is_default ? 7 : shown.foreground_index.value_or(-1);
                const int background =
                    shown.background_is_default ? 0 : shown.background_index.value_or(-1);
                // A blank shows its background alone: the driver fills a row
                // that scrolls in with the current attribute, libvterm with
                // the default one.
                const char32_t character = screen::UnicodeOf(cell, screen::kCodePage437);
                const bool blank = character == U' ';
                const bool same = shown.character == character &&
                                  background == kAnsiColour[cell.attribute.background] &&
                                  (blank || (foreground == kAnsiColour[cell.attribute.foreground] &&
                                             shown.bold == cell.attribute.bright &&
                                             shown.blink == cell.attribute.blink));
                if (!same && ++wrong <= 5) {
                    ADD_FAILURE() << "row " << row + 1 << ", column " << column + 1
                                  << ": libvterm shows U+" << std::hex
                                  << static_cast<unsigned>(shown.character) << std::dec
                                  << " in colour " << foreground << (shown.bold ? " bold" : "")
                                  << " on " << background << (shown.blink ? " blinking" : "")
                                  << ", the model code " << static_cast<int>(cell.code)
                                  << " in attribute "
                                  << static_cast<int>(screen::AttributeByte(cell.attribute));
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "cells that libvterm shows otherwise than the model";
    }

    const AnsiloveFont* font_ = nullptr;
};

// The example board's templates, in the board's template folder.
void WriteExampleTemplates(const TempBoard& board) {
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(QUELT_SOURCE_DIR) / "examples" / "board")) {
        const std::optional<std::string> bytes = ReadBytes(entry.path());
        ASSERT_TRUE(bytes) << entry.path();
        board.WriteTemplate(entry.path().filename().string(), *bytes);
    }
}

SessionFields Session(std::uint16_t hour, std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                      std::uint16_t point, std::string name, std::string location) {
    SessionFields session = SessionOfToday();
    session.Hour = hour;
    session.Minute = 5;
    session.Zone = zone;
    session.Net = net;
    session.Node = node;
    session.Point = point;
    session.FirstText = std::move(name);
    session.SecondText = std::move(location);
    return session;
}

// Both bulletins of a quiet run on the board.
void AddBulletins(const TempBoard& board, const std::string& label,
                  std::vector<Bulletin>& bulletins, bool lines_fit = true) {
    const BoardRun run = RunOnBoard(board);
    ASSERT_EQ(run.exit_code, 0) << label << ": " << run.standard_output << run.standard_error;
    ASSERT_TRUE(run.ansi && run.ascii) << label;
    bulletins.push_back({label + ", QUELT.ANS", *run.ansi, lines_fit});
    bulletins.push_back({label + ", QUELT.ASC", *run.ascii, lines_fit});
}

ConfigFields ExampleConfig() {
    ConfigFields config;
    config.CreditName = "Harbour Light BBS";
    return config;
}

// A day of one caller and one session each way.
void WriteSmallDay(const TempBoard& board) {
    board.WriteCallers(
        {{"Ruth Abernathy", "Ruth", "Leeds, England", 2400, 1, "09:03", "09:20", 0}});
    const SessionFields first = SessionOfToday();
    board.WriteSessions(
        "INBOUND.HIS", {first, Session(0, 2, 280, 1, 0, "Lighthouse Hub", "Harbour Town, Norway")});
    board.WriteSessions("OUTBOUND.HIS", {first, Session(1, 2, 280, 112, 0, "The Tidewater Exchange",
                                                        "Bremerhaven")});
}

TEST_F(CallerScreens, CreditNamesOfEveryLengthTheFieldHolds) {
    TempBoard board;
    WriteExampleTemplates(board);
    WriteSmallDay(board);
    const std::string letters = "Harbour Light BBS of the Northern Lighthouse Keepers' Guild ";
    std::vector<Bulletin> bulletins;
    for (std::size_t length = 0; length <= 255; ++length) {
        ConfigFields config;
        for (std::size_t i = 0; i < length; ++i) {
            config.CreditName += letters[i % letters.size()];
        }
        board.WriteConfig(config);
        AddBulletins(board, "a credit name of " + std::to_string(length) + " characters",
                     bulletins);
    }
    CheckAll(bulletins);
}

// Addresses of 5 to 23 characters, with a location that fills its column, and
// a three-digit hour before the longest.
TEST_F(CallerScreens, AddressesOfEveryLength) {
    TempBoard board;
    WriteExampleTemplates(board);
    board.WriteConfig(ExampleConfig());
    board.WriteCallers({});
    // The numbers of 1 to 5 digits.
    constexpr std::uint16_t kNumbers[6] = {0, 9, 99, 999, 9999, 65535};
    std::vector<SessionFields> sessions = {SessionOfToday()};
    const std::string location = "Harbour Town, Trondelag, Norway";
    for (std::size_t length = 5; length <= 23; ++length) {
        // zone:net/node has 2 separators, a point a third; 1 to 5 digits each.
        const bool with_point = length > 17;
        std::size_t digits = length - (with_point ? 3 : 2);
        std::array<std::size_t, 4> parts{};
        const std::size_t count = with_point ? 4 : 3;
        for (std::size_t i = 0; i < count; ++i) {
            parts[i] = std::min<std::size_t>(5, digits - (count - 1 - i));
            digits -= parts[i];
        }
        sessions.push_back(Session(static_cast<std::uint16_t>(length % 24), kNumbers[parts[0]],
                                   kNumbers[parts[1]], kNumbers[parts[2]],
                                   with_point ? kNumbers[parts[3]] : 0,
                                   "System " + std::to_string(length), location));
    }
    sessions.push_back(Session(100, 65535, 65535, 65535, 65535, "Three digits", location));
    board.WriteSessions("INBOUND.HIS", sessions);
    board.WriteSessions("OUTBOUND.HIS", sessions);
    std::vector<Bulletin> bulletins;
    AddBulletins(board, "addresses of 5 to 23 characters", bulletins);
    // Every address length is there.
    for (std::size_t length = 5; length <= 23; ++length) {
        EXPECT_NE(bulletins[0].bytes.find("System " + std::to_string(length) + " "),
                  std::string::npos)
            << length;
    }
    CheckAll(bulletins);
}

TEST_F(CallerScreens, AnEmptyDay) {
    TempBoard board;
    WriteExampleTemplates(board);
    board.WriteConfig(ExampleConfig());
    board.WriteCallers({});
    board.WriteSessions("INBOUND.HIS", {SessionOfToday()});
    board.WriteSessions("OUTBOUND.HIS", {SessionOfToday()});
    std::vector<Bulletin> bulletins;
    AddBulletins(board, "an empty day", bulletins);
    CheckAll(bulletins);
}

TEST_F(CallerScreens, TheExampleBoard) {
    TempBoard board;
    WriteExampleTemplates(board);
    ExecWords words({QUELT_BOARD_BINARY, "--ra", board.ra().string(), "--fd", board.fd().string(),
                     "--bulletin-path", board.bulletins().string(), "--date", "1996-05-07"});
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUELT_BOARD_BINARY, nullptr, nullptr, words.get(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<Bulletin> bulletins;
    AddBulletins(board, "the example board", bulletins);
    CheckAll(bulletins);
}

// A header whose lines reach column 80: ansilove and the model agree on the
// empty row after a line of 80 columns and on the wrap of a wider one.
TEST_F(CallerScreens, ATemplateWhoseLinesWrap) {
    TempBoard board;
    WriteExampleTemplates(board);
    const std::string header =
        "\x1b[0;1;33m" + std::string(80, '\xcd') + "\r\n\x1b[0;36m" + std::string(85, 'W') + "\r\n";
    board.WriteTemplate("LASTCALL.ANS", header);
    board.WriteTemplate("LASTCALL.ASC", header);
    board.WriteConfig(ExampleConfig());
    WriteSmallDay(board);
    std::vector<Bulletin> bulletins;
    AddBulletins(board, "a header of 80 and 85 columns", bulletins, false);
    for (const Bulletin& bulletin : bulletins) {
        screen::Screen model;
        model.Feed(bulletin.bytes);
        EXPECT_EQ(model.RowsUsed(), LinesOf(bulletin.bytes) + 2) << bulletin.label;
    }
    CheckAll(bulletins);
}

}  // namespace
}  // namespace quelt::testing
