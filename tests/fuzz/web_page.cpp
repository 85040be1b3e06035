// Fuzz target: the web page of a bulletin. The first byte names the board's
// code page (counted round the code pages that QUELT_CODEPAGE may name), the
// second where the rest is cut in two; the rest, fed in the two pieces, is
// the bulletin, played onto a screen that hands its rows on to the page's
// writer, and the board's name is its first 40 bytes. Whatever the bytes:
// the page is valid UTF-8 without a control character but the line break;
// every "<" of it begins one of the page's own elements, and "&" one of its
// two references; the text that it shows is the title's board name and
// date, and, row by row, the letters of the rows that the model hands on and
// holds at the end, each row without its blanks on black at its end, no row
// after the last one that shows something; every element of the rows is a
// span of the page's classes, and no two spans one after the other, over
// nothing but a line break, look alike.

#include "bulletin/web_page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_pages.h"
#include "base/utf8.h"
#include "harness.h"
#include "screen/screen.h"
#include "screen/unicode.h"

namespace {

namespace screen = quelt::screen;

struct Rows final : screen::RowSink {
    explicit Rows(screen::RowSink& writer) : writer(writer) {}
    void TakeRow(std::span<const screen::Cell, screen::kColumns> row) override {
        rows.emplace_back();
        std::copy(row.begin(), row.end(), rows.back().begin());
        writer.TakeRow(row);
    }
    // A line of text goes on as a line of text, and is kept as its cells.
    void TakeTextRow(std::string_view codes, screen::Attribute text,
                     screen::Attribute fill) override {
        rows.emplace_back();
        for (std::size_t column = 0; column < screen::kColumns; ++column) {
            rows.back()[column] = column < codes.size()
                                      ? screen::Cell{static_cast<std::uint8_t>(codes[column]), text}
                                      : screen::Cell{' ', fill};
        }
        writer.TakeTextRow(codes, text, fill);
    }
    screen::RowSink& writer;
    std::vector<screen::Row> rows;
};

void Utf8(std::string& out, char32_t c) {
    out += quelt::EncodeUtf8(c).view();
}

// Valid UTF-8, and no control character but the line break.
bool CleanUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if ((byte >= 0x80 && byte < 0xC2) || byte > 0xF4 || i + length > text.size()) {
            return false;
        }
        char32_t c = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (next & 0x3F);
        }
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The text of markup that holds only the page's spans and references: false
// for any other element or reference.
bool TextOfRows(std::string_view markup, std::string& text) {
    std::string previous_span;
    bool only_break_since_span = false;
    for (std::size_t i = 0; i < markup.size();) {
        if (markup[i] == '<') {
            const std::size_t end = markup.find('>', i);
            if (end == std::string_view::npos) {
                return false;
            }
            const std::string_view tag = markup.substr(i, end + 1 - i);
            if (tag.starts_with("<span class=\"")) {
                const std::string_view classes = tag.substr(13, tag.size() - 15);
                for (const char c : classes) {
                    if (!(c == ' ' || c == 'f' || c == 'b' || c == 'k' || (c >= '0' && c <= '9') ||
                          (c >= 'A' && c <= 'F'))) {
                        return false;
                    }
                }
                if (only_break_since_span && std::string(classes) == previous_span) {
                    return false;  // two elements of one look
                }
                previous_span = std::string(classes);
                only_break_since_span = false;
            } else if (tag == "</span>") {
                only_break_since_span = true;
            } else {
                return false;
            }
            i = end + 1;
        } else if (markup[i] == '&') {
            if (markup.substr(i, 5) == "&amp;") {
                text += '&';
                i += 5;
            } else if (markup.substr(i, 4) == "&lt;") {
                text += '<';
                i += 4;
            } else {
                return false;
            }
            only_break_since_span = false;
        } else {
            only_break_since_span = only_break_since_span && markup[i] == '\n';
            text += markup[i++];
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quelt::fuzz::Expect;
    quelt::fuzz::InputBytes input(data, size);
    const auto page_number = static_cast<std::size_t>(input.Byte() % quelt::kBoardCodePages.size());
    const quelt::BoardCodePage board_page = quelt::kBoardCodePages[page_number].page;
    const screen::CodePage& code_page = screen::CodePageOf(board_page);
    const std::uint8_t cut_byte = input.Byte();
    const std::string_view bytes = input.Rest();
    const std::size_t cut = bytes.empty() ? 0 : cut_byte % (bytes.size() + 1);
    const std::string name(bytes.substr(0, 40));

    std::string page;
    quelt::bulletin::PageWriter writer(code_page, {name, {1996, 5, 7}},
                                       [&page](std::string_view piece) { page += piece; });
    Rows rows(writer);
    screen::Screen model(rows);
    model.Feed(bytes.substr(0, cut));
    model.Feed(bytes.substr(cut));
    for (int row = model.page().ScreenTop(); row < model.RowsUsed(); ++row) {
        rows.TakeRow(model.Row(row));
    }
    writer.Finish();

    Expect(CleanUtf8(page), "the page is not clean UTF-8");
    const std::size_t pre = page.find("<pre>\n");
    const std::size_t pre_end = page.rfind("</pre>");
    Expect(pre != std::string::npos && pre_end != std::string::npos && pre < pre_end,
           "the page has no rows' element");
    if (pre == std::string::npos || pre_end == std::string::npos || pre >= pre_end) {
        return 0;
    }
    std::string shown;
    Expect(TextOfRows(std::string_view(page).substr(pre + 6, pre_end - pre - 6), shown),
           "the rows hold an element or reference that is not the page's");

    // The letters of the rows, as the page must show them.
    const quelt::bulletin::PageLetters letters(code_page);
    std::string expected;
    std::string pending_lines;
    bool first = true;
    for (const screen::Row& row : rows.rows) {
        std::size_t end = row.size();
        while (end > 0 && letters.IsBlank(row[end - 1].code) &&
               row[end - 1].attribute.background == screen::kBlack) {
            --end;
        }
        if (end == 0) {
            pending_lines += '\n';
            continue;
        }
        expected += (first ? "" : "\n") + pending_lines;
        pending_lines.clear();
        first = false;
        for (std::size_t column = 0; column < end; ++column) {
            Utf8(expected, screen::UnicodeOf(row[column], code_page));
        }
    }
    Expect(shown == expected, "the rows' text is not the model's letters");

    // The title: the board's name in its letters, trimmed of blanks, and the date.
    const std::size_t title = page.find("<title>");
    const std::size_t title_end = page.find("</title>");
    std::string title_text;
    Expect(
        title != std::string::npos && title_end != std::string::npos &&
            TextOfRows(std::string_view(page).substr(title + 7, title_end - title - 7), title_text),
        "the title holds markup");
    std::string trimmed = name;
    trimmed.erase(0, trimmed.find_first_not_of(' ') == std::string::npos
                         ? trimmed.size()
                         : trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    std::string expected_title;
    for (const char c : trimmed) {
        Utf8(expected_title, code_page[static_cast<std::uint8_t>(c)]);
    }
    expected_title +=
        trimmed.empty() ? "The bulletin of 1996-05-07" : ": the bulletin of 1996-05-07";
    Expect(title_text == expected_title, "the title is not the board's name and the date");
    return 0;
}
