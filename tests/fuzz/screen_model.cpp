// Fuzz target: the model of a caller's screen. The first byte gives where the
// rest of the input is cut in two; the rest is played onto a screen that keeps
// the rows scrolled off its top, fed whole, and onto one that drops them, fed
// in the two pieces. Whatever the bytes: the cursor stays on the screen, the
// rows used are no more than the rows drawn on, the two screens agree on the
// cursor, the pen, the wraps, the rows used and every cell of the screen, and
// the template check (fed the same pieces) notes at most one wrapped line per
// line of the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

    const auto lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    Expect(fit.lines_wrapped >= 0 && fit.lines_wrapped <= lines &&
               (fit.lines_wrapped == 0) == (fit.first_line == 0) && fit.first_line <= lines,
           "the template check noted lines that the bytes do not have");
    Expect(fit.lines_wrapped <= state.wraps(), "the template check noted more lines than wrapped");
    return 0;
}
