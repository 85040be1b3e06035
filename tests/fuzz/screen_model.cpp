// Fuzz target: the model of a caller's screen. The first byte gives where the
// rest of the input is cut in two; the rest is played onto a screen that keeps
// the rows scrolled off its top, fed whole, onto one that drops them and onto
// one that hands them on, fed in the two pieces. Whatever the bytes: the
// cursor stays on the screen, the rows used are no more than the rows drawn
// on, the screens agree on the cursor, the pen, the wraps, the rows used and
// every cell of the screen, the rows handed on are those that the first one
// keeps (where no clear of the screen came), and the template check (fed the
// same pieces) notes at most one wrapped line per line of the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bulletin/template_check.h"
#include "harness.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    namespace screen = quelt::screen;
    quelt::fuzz::InputBytes input(data, size);
    const std::uint8_t cut_byte = input.Byte();
    const std::string_view bytes = input.Rest();
    const std::size_t cut = bytes.empty() ? 0 : cut_byte % (bytes.size() + 1);

    screen::Screen whole;
    whole.Feed(bytes);
    screen::Screen pieces(screen::Page::Scrolled::kDropped);
    pieces.Feed(bytes.substr(0, cut));
    pieces.Feed(bytes.substr(cut));
    // A third that hands its rows on, fed in the same pieces.
    struct Rows final : screen::RowSink {
        void TakeRow(std::span<const screen::Cell, screen::kColumns> row) override {
            rows.emplace_back();
            std::ranges::copy(row, rows.back().begin());
        }
        std::vector<screen::Row> rows;
    } handed_rows;
    screen::Screen handed(handed_rows);
    handed.Feed(bytes.substr(0, cut));
    handed.Feed(bytes.substr(cut));
    quelt::bulletin::TemplateCheck check;
    check.Feed(bytes.substr(0, cut));
    check.Feed(bytes.substr(cut));
    const quelt::bulletin::TemplateFit fit = check.Finish();

    const screen::State& state = whole.state();
    Expect(state.row() >= 0 && state.row() < screen::kRows && state.column() >= 0 &&
               state.column() < screen::kColumns,
           "the cursor left the screen");
    const int top = whole.page().ScreenTop();
    Expect(whole.RowsUsed() <= top + screen::kRows, "more rows used than drawn on");
    Expect(pieces.state().row() == state.row() && pieces.state().column() == state.column() &&
               pieces.state().attribute() == state.attribute() &&
               pieces.state().wraps() == state.wraps() &&
               pieces.state().just_wrapped() == state.just_wrapped() &&
               pieces.state().wrap() == state.wrap(),
           "the cursor, pen or wraps depend on how the bytes are cut or on the rows kept");
    Expect(pieces.page().ScreenTop() == top && pieces.RowsUsed() == whole.RowsUsed(),
           "the scrolling or the rows used depend on how the bytes are cut or on the rows kept");
    bool same_cells = true;
    for (int row = top; row < top + screen::kRows; ++row) {
        same_cells = same_cells && std::ranges::equal(pieces.Row(row), whole.Row(row));
    }
    Expect(same_cells, "the screen's cells depend on how the bytes are cut or on the rows kept");

    // The screen that hands its rows on shows the same, and unless a clear of
    // the whole screen has handed on rows in use (which the first one wipes)
    // it has handed on exactly the rows that the first one keeps.
    const screen::State& handed_state = handed.state();
    const int handed_top = handed.page().ScreenTop();
    bool same_screen =
        handed_state.row() == state.row() && handed_state.column() == state.column() &&
        handed_state.attribute() == state.attribute() && handed_state.wraps() == state.wraps();
    for (int row = 0; row < screen::kRows; ++row) {
        same_screen =
            same_screen && std::ranges::equal(handed.Row(handed_top + row), whole.Row(top + row));
    }
    Expect(same_screen, "a screen that hands its rows on shows another screen");
    Expect(handed_rows.rows.size() == static_cast<std::size_t>(handed_top),
           "rows left the screen without being handed on");
    // Where no clear has handed on rows in use, as many have left each screen.
    Expect(handed_top >= top, "a screen that hands its rows on lost some");
    if (handed_top == top) {
        bool same_rows = handed.RowsUsed() == whole.RowsUsed();
        for (int row = 0; same_rows && row < top; ++row) {
            same_rows =
                std::ranges::equal(handed_rows.rows[static_cast<std::size_t>(row)], whole.Row(row));
        }
        Expect(same_rows, "the rows handed on are not those that scrolled off");
    }

    const auto lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    Expect(fit.lines_wrapped >= 0 && fit.lines_wrapped <= lines &&
               (fit.lines_wrapped == 0) == (fit.first_line == 0) && fit.first_line <= lines,
           "the template check noted lines that the bytes do not have");
    Expect(fit.lines_wrapped <= state.wraps(), "the template check noted more lines than wrapped");
    return 0;
}
