// Writes the web pages of a table of boards for the browser test
// (browser_test.py), each with the screen model's cells that it must show.
//
//   quelt-page-boards OUT_DIR
//
// For each board a whole quiet run, in-process, makes OUT_DIR/www/NAME.html
// (QUELT_HTML); its source bulletin is played onto the screen model as the
// page is made from it, a screen that hands on its rows, and every row is
// written to OUT_DIR/NAME.cells: a line of the row's 80 letters in UTF-8, a
// tab, and its 80 attribute bytes in hexadecimal; OUT_DIR/NAME.title holds
// the page's title as it must read, the board's name in its letters.
// OUT_DIR/boards lists the boards, one name a line. The boards: the example board, callers and a
// board named with each kind of markup, credit names of every length that
// the field holds, a template of cursor moves, saves, blinking and
// backgrounds with a clear of the screen after the callers, and a board of
// plain templates alone.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "screen/screen.h"
#include "screen/unicode.h"
#include "support/exec_words.h"
#include "support/records.h"
#include "support/whole_run.h"

extern char** environ;

namespace quelt::testing {
namespace {

namespace fs = std::filesystem;

struct Rows final : screen::RowSink {
    void TakeRow(std::span<const screen::Cell, screen::kColumns> row) override {
        rows.emplace_back();
        std::copy(row.begin(), row.end(), rows.back().begin());
    }
    std::vector<screen::Row> rows;
};

std::string Utf8(char32_t c) {
    return std::string(EncodeUtf8(c).view());
}

// Every row of the bulletin as the page's screen hands them on, and the
// rows still on the screen after its last byte.
bool WriteCells(const std::string& bulletin, const fs::path& file) {
    Rows rows;
    screen::Screen screen(rows);
    screen.Feed(bulletin);
    for (int row = screen.page().ScreenTop(); row < screen.RowsUsed(); ++row) {
        rows.TakeRow(screen.Row(row));
    }
    std::ofstream out(file, std::ios::binary);
    for (const screen::Row& row : rows.rows) {
        std::string letters;
        std::string attributes;
        for (const screen::Cell& cell : row) {
            letters += Utf8(screen::UnicodeOf(cell, screen::kCodePage437));
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", screen::AttributeByte(cell.attribute));
            attributes += hex;
        }
        out << letters << '\t' << attributes << '\n';
    }
    return static_cast<bool>(out);
}

void WriteExampleTemplates(const TempBoard& board) {
    for (const auto& entry :
         fs::directory_iterator(fs::path(QUELT_SOURCE_DIR) / "examples" / "board")) {
        board.WriteTemplate(entry.path().filename().string(), ReadBytes(entry.path()).value_or(""));
    }
}

void WriteSmallDay(const TempBoard& board, std::vector<CallerFields> callers = {}) {
    if (callers.empty()) {
        callers = {{"Ruth Abernathy", "Ruth", "Leeds, England", 2400, 1, "09:03", "09:20", 0}};
    }
    board.WriteCallers(callers);
    SessionFields session = SessionOfToday();
    session.Hour = 1;
    session.Zone = 2;
    session.Net = 280;
    session.Node = 1;
    session.FirstText = "Lighthouse Hub";
    session.SecondText = "Harbour Town, Norway";
    board.WriteSessions("INBOUND.HIS", {SessionOfToday(), session});
    board.WriteSessions("OUTBOUND.HIS", {SessionOfToday(), session});
}

class Boards {
  public:
    explicit Boards(fs::path out) : out_(std::move(out)) {
        fs::create_directories(out_ / "www");
        list_.open(out_ / "boards");
    }

    // A whole run on the board, its page, its cells and its title; false
    // when it failed.
    bool Add(const std::string& name, const std::function<void(const TempBoard&)>& arrange) {
        TempBoard board;
        arrange(board);
        // The board's name as the run reads it: the length-prefixed text at
        // byte 1258 of CONFIG.RA, used whole (a long one runs into the
        // fields after it, as the BBS's own does).
        const std::string config = ReadBytes(board.ra() / "CONFIG.RA").value_or("");
        std::string board_name;
        if (config.size() > 1258) {
            board_name = config.substr(1259, static_cast<std::uint8_t>(config[1258]));
        }
        std::string title;
        const std::size_t first = board_name.find_first_not_of(' ');
        if (first != std::string::npos) {
            const std::size_t last = board_name.find_last_not_of(' ');
            for (const char c : board_name.substr(first, last - first + 1)) {
                title += Utf8(screen::UnicodeOf(screen::Cell{static_cast<std::uint8_t>(c), {}},
                                                screen::kCodePage437));
            }
            title += ": the bulletin of 1996-05-07";
        } else {
            title = "The bulletin of 1996-05-07";
        }
        std::ofstream(out_ / (name + ".title"), std::ios::binary) << title;
        run::Invocation invocation = BoardInvocation(board);
        invocation.arguments = {"/Q"};
        invocation.files.environment.push_back("QUELT_HTML=" +
                                               (out_ / "www" / (name + ".html")).string());
        const BoardRun run = RunOnBoard(board, invocation);
        if (run.exit_code != 0) {
            std::fprintf(stderr, "%s: the run ended with code %d: %s%s\n", name.c_str(),
                         run.exit_code, run.standard_output.c_str(), run.standard_error.c_str());
            return false;
        }
        const std::optional<std::string>& source = run.ansi ? run.ansi : run.ascii;
        if (!source || !WriteCells(*source, out_ / (name + ".cells"))) {
            std::fprintf(stderr, "%s: no bulletin to read the cells of\n", name.c_str());
            return false;
        }
        list_ << name << '\n';
        return static_cast<bool>(list_);
    }

  private:
    fs::path out_;
    std::ofstream list_;
};

ConfigFields Named(std::string name) {
    ConfigFields config;
    config.CreditName = std::move(name);
    return config;
}

int WriteBoards(const fs::path& out) {
    Boards boards(out);
    bool good = true;

    good = good && boards.Add("example", [](const TempBoard& board) {
        WriteExampleTemplates(board);
        ExecWords words({QUELT_BOARD_BINARY, "--ra", board.ra().string(), "--fd",
                         board.fd().string(), "--bulletin-path", board.bulletins().string(),
                         "--date", "1996-05-07"});
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, QUELT_BOARD_BINARY, nullptr, nullptr, words.get(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "quelt-board failed\n");
        }
    });

    // Each kind of markup, as a caller's name, handle and city and as the board's name.
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"end-of-pre-and-script", "</pre><script>alert(1)</script>"},
        {"references", "&amp; &lt; &#60; &#x3c; &nbsp"},
        {"comment", "<!-- x --> <![CDATA[ ]]>"},
        {"event-attribute", "<img src=x onerror=alert(1)>"},
        {"quotes", "\"double\" 'single' `back`"},
        {"end-of-title-and-style", "</title></style><style>*{}"},
        {"control-bytes", "Mallory \x1b[2J\x1b[5;31m\x07\x0e"},
    };
    for (const auto& [kind, text] : hostile) {
        good = good && boards.Add("hostile-" + kind, [&text](const TempBoard& board) {
            WriteExampleTemplates(board);
            board.WriteConfig(Named(text));
            WriteSmallDay(board, {{text, text, text, 2400, 1, "09:03", "09:20", 0}});
        });
    }

    const std::string letters = "Harbour Light BBS of the Northern Lighthouse Keepers' Guild ";
    for (std::size_t length = 0; length <= 255; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) {
            name += letters[i % letters.size()];
        }
        good =
            good && boards.Add("credit-" + std::to_string(length), [&name](const TempBoard& board) {
                WriteExampleTemplates(board);
                board.WriteConfig(Named(name));
                WriteSmallDay(board);
            });
    }

    // Art drawn with cursor moves: a gap moved over, a save and a restore, a
    // move up to write over a row, blinking on a background and the bright
    // colours; the separator clears the screen after the callers, whose rows
    // stay above it on the page as a scrollback keeps them.
    good = good && boards.Add("cursor-moves", [](const TempBoard& board) {
        WriteExampleTemplates(board);
        board.WriteTemplate(
            "LASTCALL.ANS",
            "\x1b[0;1;33;44m\xc9\xcd\xcd\xbb\x1b[10C\xc9\xcd\xcd\xbb\x1b[0m\r\n"
            "\x1b[1;33;44m\xc8\xcd\xcd\xbc\x1b[s\x1b[10C\xc8\xcd\xcd\xbc\x1b[u"
            "\x1b[5;31;47mBLINK\x1b[0m\r\n"
            "\x1b[A\x1b[20C\x1b[1;32mover\x1b[0;36m\r\n\r\n"
            "\xdb\xdb\xb2\xb2\xb1\xb1\xb0\xb0 \x1b[1;35m\xdf\xdc\xdf\xdc\x1b[0m\r\n");
        board.WriteTemplate("INBOUND.ANS", "\x1b[2J\x1b[H\x1b[0;30;46m  Inbound  \x1b[0m\r\n");
        board.WriteConfig(Named("Harbour Light BBS"));
        WriteSmallDay(board);
    });

    good = good && boards.Add("plain-templates-alone", [](const TempBoard& board) {
        WriteExampleTemplates(board);
        for (const char* name : {"LASTCALL.ANS", "INBOUND.ANS", "OUTBOUND.ANS", "ENTER.ANS"}) {
            fs::remove(board.board() / name);
        }
        board.WriteConfig(Named("Harbour Light BBS"));
        WriteSmallDay(board);
    });
    return good ? 0 : 1;
}

}  // namespace
}  // namespace quelt::testing

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quelt-page-boards OUT_DIR\n");
        return 2;
    }
    return quelt::testing::WriteBoards(argv[1]);
}
