// The bulletin as a web page, from the rows of the screen model.

#include "bulletin/web_page.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace quelt::bulletin {

namespace {

// The markup is handed on in pieces of about this size.
constexpr std::size_t kPieceBytes = 256 * 1024;
// The most that one row adds: a look changed at every cell, each with its
// element's end and start and its letter, and the row's line break.
constexpr std::size_t kRowRoomBytes =
    screen::kColumns * (sizeof "</span><span class=\"fF b7 k\">" + PageLetters::kMaxBytes) + 16;

// The VGA's blink: a cell's glyph shows for 16 frames of the 70 a second and
// is hidden for the next 16. A reader who asks for less motion gets it still.
// Block and box glyphs join where the line is exactly as high as the font's
// glyphs reach (line-height normal) and no ligature or kerning moves them.
constexpr char kStyle[] =
    "html{background:#000}"
    "body{margin:0}"
    "pre{margin:0;padding:8px;background:#000;color:#aaa;"
    "font:16px/normal \"DejaVu Sans Mono\",\"Liberation Mono\",\"Noto Sans Mono\",Menlo,"
    "Consolas,\"Lucida Console\",monospace;"
    "font-variant-ligatures:none;font-kerning:none;-webkit-text-size-adjust:100%;"
    "text-size-adjust:100%;white-space:pre;overflow-x:auto}"
    ".f0{color:#000}.f1{color:#00a}.f2{color:#0a0}.f3{color:#0aa}"
    ".f4{color:#a00}.f5{color:#a0a}.f6{color:#a50}"
    ".f8{color:#555}.f9{color:#55f}.fA{color:#5f5}.fB{color:#5ff}"
    ".fC{color:#f55}.fD{color:#f5f}.fE{color:#ff5}.fF{color:#fff}"
    ".b1{background:#00a}.b2{background:#0a0}.b3{background:#0aa}"
    ".b4{background:#a00}.b5{background:#a0a}.b6{background:#a50}.b7{background:#aaa}"
    ".k{animation:k .457s step-end infinite}"
    "@keyframes k{50%{color:transparent}}"
    "@media (prefers-reduced-motion:reduce){.k{animation:none}}";

constexpr std::string_view kHeadBeforeTitle =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n";

constexpr std::string_view kBodyStart = "<body>\n<pre>\n";
constexpr std::string_view kDocumentEnd = "</pre>\n</body>\n</html>\n";
constexpr std::string_view kElementEnd = "</span>";

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives a letter the UTF-8 bytes of a character.
void SetUtf8(char32_t character, char* bytes, std::uint8_t& length) {
    const Utf8Char utf8 = EncodeUtf8(character);
    std::copy_n(utf8.bytes.data(), utf8.size, bytes);
    length = utf8.size;
}

// A character that the page may not hold as it is: a control (C0, DEL, C1),
// which no code page's glyph should be, or a surrogate or non-character.
bool Unwritable(char32_t character) {
    return character < 0x20 || (character >= 0x7F && character < 0xA0) ||
           (character >= 0xD800 && character < 0xE000) || character > 0x10FFFF ||
           (character & 0xFFFE) == 0xFFFE;
}

bool SameLook(const screen::Attribute& a, const screen::Attribute& b) {
    return a == b;
}

std::string TwoDigits(int value) {
    char digits[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10),
                      0};
    return digits;
}

}  // namespace

const std::string_view kPageStyle = kStyle;
// The SHA-256 of kStyle in base64, which the policy names; a test recomputes it.
const std::string_view kPageStyleHash = "sha256-3rgXpxNxKDsTE3yF7l0PCrz4NBjxU7sMQWL5EzKLEPk=";

PageLetters::PageLetters(const screen::CodePage& code_page) {
    for (std::size_t code = 0; code < letters_.size(); ++code) {
        const char32_t character =
            screen::UnicodeOf(screen::Cell{static_cast<std::uint8_t>(code), {}}, code_page);
        Letter& letter = letters_[code];
        std::string_view reference;
        switch (character) {
            case U'&':
                reference = "&amp;";
                break;
            case U'<':
                reference = "&lt;";
                break;
            default:
                break;
        }
        if (!reference.empty()) {
            std::memcpy(letter.bytes, reference.data(), reference.size());
            letter.length = static_cast<std::uint8_t>(reference.size());
        } else if (Unwritable(character)) {
            // Shown as the replacement character: never a control in the page.
            SetUtf8(U'\uFFFD', letter.bytes, letter.length);
        } else {
            SetUtf8(character, letter.bytes, letter.length);
        }
        plain_[code] = letter.length == 1 && static_cast<std::uint8_t>(letter.bytes[0]) == code;
        blank_[code] = character == U' ' || character == U'\u00A0';
    }
    ascii_plain_ = true;
    for (std::size_t code = 0; code < plain_.size(); ++code) {
        const bool ascii = code >= 0x20 && code < 0x7F && code != '&' && code != '<';
        ascii_plain_ = ascii_plain_ && plain_[code] == ascii;
    }
}

const std::uint8_t* PageLetters::PlainEnd(const std::uint8_t* codes,
                                          const std::uint8_t* end) const {
    if (ascii_plain_) {
        // Eight codes at a step: none below 32 nor above 126, neither "&" nor "<".
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighBits = 0x8080808080808080u;
        const auto any_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; };
        while (end - codes >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, codes, sizeof word);
            const std::uint64_t other = ((word - kOnes * 0x20) & ~word) | (word | (word + kOnes));
            if (((other & kHighBits) | any_zero(word ^ (kOnes * '&')) |
                 any_zero(word ^ (kOnes * '<'))) != 0) {
                break;
            }
            codes += 8;
        }
    }
    while (codes < end && plain_[*codes]) {
        ++codes;
    }
    return codes;
}

char* PageLetters::Append(char* out, const std::uint8_t* codes, std::size_t count) const {
    const std::uint8_t* const end = codes + count;
    while (codes < end) {
        // Most of a bulletin is letters that are their own markup: a stretch
        // of them is copied at once.
        const std::uint8_t* plain_end = PlainEnd(codes, end);
        const auto stretch = static_cast<std::size_t>(plain_end - codes);
        std::memcpy(out, codes, stretch);
        out += stretch;
        for (codes = plain_end; codes < end && !plain_[*codes]; ++codes) {
            const Letter& letter = letters_[*codes];
            std::memcpy(out, letter.bytes, sizeof letter.bytes);
            out += letter.length;
        }
    }
    return out;
}

void PageLetters::Append(std::string& out, std::string_view codes) const {
    const std::size_t at = out.size();
    out.resize(at + codes.size() * kMaxBytes);
    char* end =
        Append(out.data() + at, reinterpret_cast<const std::uint8_t*>(codes.data()), codes.size());
    out.resize(static_cast<std::size_t>(end - out.data()));
}

PageWriter::PageWriter(const screen::CodePage& code_page, const PageHeading& heading, Output out)
    : letters_(code_page), out_(std::move(out)) {
    buffer_.resize(kPieceBytes + kRowRoomBytes);
    handed_.resize(buffer_.size());

    std::string head(kHeadBeforeTitle);
    head +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '";
    head += kPageStyleHash;
    head += "'; base-uri 'none'; form-action 'none'\">\n";
    head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    head += "<title>";
    // The board's name as the credit line has it, without its blanks at the ends.
    std::string_view name = heading.board_name;
    while (!name.empty() && name.front() == ' ') {
        name.remove_prefix(1);
    }
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    const std::string date = std::to_string(heading.date.year) + "-" +
                             TwoDigits(heading.date.month) + "-" + TwoDigits(heading.date.day);
    if (!name.empty()) {
        letters_.Append(head, name);
        letters_.Append(head, ": the bulletin of ");
    } else {
        letters_.Append(head, "The bulletin of ");
    }
    letters_.Append(head, date);
    head += "</title>\n<style>";
    head += kPageStyle;
    head += "</style>\n</head>\n";
    head += kBodyStart;
    Append(head);
}

void PageWriter::Flush() {
    if (used_ > 0) {
        out_(std::string_view(buffer_.data(), used_));
        // The next piece is made in the other buffer, while this one may
        // still be written.
        buffer_.swap(handed_);
        used_ = 0;
    }
}

void PageWriter::Room(std::size_t bytes) {
    if (used_ + bytes > buffer_.size()) {
        Flush();
    }
}

void PageWriter::Append(std::string_view markup) {
    while (!markup.empty()) {
        Room(std::min(markup.size(), kPieceBytes));
        const std::size_t part = std::min(markup.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, markup.data(), part);
        used_ += part;
        markup.remove_prefix(part);
    }
}

void PageWriter::LineBreaks(std::uint64_t count) {
    while (count > 0) {
        Room(1);
        const auto part =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - used_));
        std::memset(buffer_.data() + used_, '\n', part);
        used_ += part;
        count -= part;
    }
}

void PageWriter::SwitchTo(const Look& look) {
    if (!SameLook(run_, screen::kDefaultAttribute)) {
        std::memcpy(buffer_.data() + used_, kElementEnd.data(), kElementEnd.size());
        used_ += kElementEnd.size();
    }
    run_ = look;
    if (SameLook(look, screen::kDefaultAttribute)) {
        return;
    }
    // The classes of the colours that differ from the page's own grey on black.
    char classes[16];
    std::size_t length = 0;
    const int foreground = look.foreground + (look.bright ? 8 : 0);
    if (foreground != screen::kGrey) {
        classes[length++] = 'f';
        classes[length++] = kHexDigits[foreground];
    }
    if (look.background != screen::kBlack) {
        if (length > 0) {
            classes[length++] = ' ';
        }
        classes[length++] = 'b';
        classes[length++] = kHexDigits[look.background];
    }
    if (look.blink) {
        if (length > 0) {
            classes[length++] = ' ';
        }
        classes[length++] = 'k';
    }
    constexpr std::string_view kStart = "<span class=\"";
    std::memcpy(buffer_.data() + used_, kStart.data(), kStart.size());
    used_ += kStart.size();
    std::memcpy(buffer_.data() + used_, classes, length);
    used_ += length;
    std::memcpy(buffer_.data() + used_, "\">", 2);
    used_ += 2;
}

PageWriter::Look PageWriter::LookFrom(const screen::Cell* cell, const screen::Cell* end) const {
    if (!letters_.IsBlank(cell->code)) {
        return cell->attribute;
    }
    for (const screen::Cell* next = cell + 1; next < end; ++next) {
        if (next->attribute.background != cell->attribute.background) {
            break;
        }
        if (!letters_.IsBlank(next->code)) {
            return next->attribute;
        }
    }
    // Blanks alone: only their background shows.
    Look look = cell->attribute;
    if (!SameLook(run_, look) && run_.background == look.background) {
        return run_;
    }
    look.foreground = screen::kGrey;
    look.bright = false;
    look.blink = false;
    return look;
}

void PageWriter::BeginRow() {
    // One line a row: the rows before it that show nothing are empty lines.
    LineBreaks(blank_rows_ + (begun_ ? 1 : 0));
    blank_rows_ = 0;
    begun_ = true;
    Room(kRowRoomBytes);
}

void PageWriter::TakeRow(std::span<const screen::Cell, screen::kColumns> row) {
    const screen::Cell* const first = row.data();
    // The row's end is after its last cell that shows something: a glyph, or
    // a colour other than the page's black.
    const screen::Cell* end = first + row.size();
    while (end > first && letters_.IsBlank(end[-1].code) &&
           end[-1].attribute.background == screen::kBlack) {
        --end;
    }
    if (end == first) {
        ++blank_rows_;
        return;
    }
    BeginRow();
    char* out = buffer_.data() + used_;
    for (const screen::Cell* cell = first; cell < end; ++cell) {
        const bool alike =
            SameLook(cell->attribute, run_) ||
            (letters_.IsBlank(cell->code) && cell->attribute.background == run_.background);
        if (!alike) {
            used_ = static_cast<std::size_t>(out - buffer_.data());
            SwitchTo(LookFrom(cell, end));
            out = buffer_.data() + used_;
        }
        out = letters_.Append(out, &cell->code, 1);
    }
    used_ = static_cast<std::size_t>(out - buffer_.data());
}

void PageWriter::TakeTextRow(std::string_view codes, screen::Attribute text,
                             screen::Attribute fill) {
    if (fill.background != screen::kBlack) {
        // The blanks after the text show their colour: cell by cell.
        RowSink::TakeTextRow(codes, text, fill);
        return;
    }
    const auto* const first = reinterpret_cast<const std::uint8_t*>(codes.data());
    std::size_t count = codes.size();
    if (text.background == screen::kBlack) {
        while (count > 0 && letters_.IsBlank(first[count - 1])) {
            --count;
        }
    }
    if (count == 0) {
        ++blank_rows_;
        return;
    }
    BeginRow();
    if (!SameLook(text, run_)) {
        bool blanks_only = true;
        for (std::size_t i = 0; i < count && blanks_only; ++i) {
            blanks_only = letters_.IsBlank(first[i]);
        }
        if (!blanks_only || run_.background != text.background) {
            Look look = text;
            if (blanks_only) {
                // Only the background shows.
                look.foreground = screen::kGrey;
                look.bright = false;
                look.blink = false;
            }
            SwitchTo(look);
        }
    }
    used_ = static_cast<std::size_t>(letters_.Append(buffer_.data() + used_, first, count) -
                                     buffer_.data());
}

void PageWriter::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    Room(kRowRoomBytes);
    SwitchTo(screen::kDefaultAttribute);
    Append(kDocumentEnd);
    Flush();
}

}  // namespace quelt::bulletin
