#include "emulated_terminal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "terminal/cp437.h"

namespace quelt::testing {

namespace {

// "rgb:r/g/b" with 1 to 4 hexadecimal digits a component.
std::optional<terminal::Rgb> ParseRgb(std::string_view text) {
    if (text.substr(0, 4) != "rgb:") {
        return std::nullopt;
    }
    text.remove_prefix(4);
    std::uint8_t levels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::size_t slash = text.find('/');
        const std::string_view digits = i < 2 ? text.substr(0, slash) : text;
        if (digits.empty() || digits.size() > 4 || (i < 2 && slash == std::string_view::npos)) {
            return std::nullopt;
        }
        long value = 0;
        const char* const end = digits.data() + digits.size();
        const std::from_chars_result parsed = std::from_chars(digits.data(), end, value, 16);
        if (parsed.ec != std::errc() || parsed.ptr != end || digits.front() == '-') {
            return std::nullopt;
        }
        const long maximum = (1L << (4 * digits.size())) - 1;
        levels[i] = static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
        if (i < 2) {
            text.remove_prefix(slash + 1);
        }
    }
    return terminal::Rgb{levels[0], levels[1], levels[2]};
}

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t semicolon = text.find(';');
        parts.push_back(text.substr(0, semicolon));
        if (semicolon == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(semicolon + 1);
    }
}

int Number(std::string_view text) {
    if (text.empty() || text.size() > 3) {
        return -1;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

}  // namespace

EmulatedTerminal::EmulatedTerminal() : EmulatedTerminal(Options{}) {}

EmulatedTerminal::EmulatedTerminal(Options options) : options_(options) {
    vterm_ = vterm_new(options_.rows, options_.columns);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, &EmulatedTerminal::OnOutput, this);
    screen_ = vterm_obtain_screen(vterm_);
    state_ = vterm_obtain_state(vterm_);
    callbacks_.settermprop = &EmulatedTerminal::OnSetTermProp;
    callbacks_.bell = &EmulatedTerminal::OnBell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    fallbacks_.osc = &EmulatedTerminal::OnOsc;
    fallbacks_.dcs = &EmulatedTerminal::OnDcs;
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    for (int index = 0; index < 16; ++index) {
        VTermColor colour;
        vterm_state_get_palette_color(state_, index, &colour);
        vterm_screen_convert_color_to_rgb(screen_, &colour);
        palette_[static_cast<std::size_t>(index)] =
            terminal::Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
    }
    constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
    for (int index = 16; index < 232; ++index) {
        const int cube = index - 16;
        palette_[static_cast<std::size_t>(index)] = terminal::Rgb{
            kCubeLevels[cube / 36], kCubeLevels[(cube / 6) % 6], kCubeLevels[cube % 6]};
    }
    for (int index = 232; index < 256; ++index) {
        const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        palette_[static_cast<std::size_t>(index)] = terminal::Rgb{grey, grey, grey};
    }
    start_palette_ = palette_;
    VTermColor foreground;
    VTermColor background;
    vterm_state_get_default_colors(state_, &foreground, &background);
    vterm_screen_convert_color_to_rgb(screen_, &foreground);
    vterm_screen_convert_color_to_rgb(screen_, &background);
    default_colours_ = {
        terminal::Rgb{foreground.rgb.red, foreground.rgb.green, foreground.rgb.blue},
        terminal::Rgb{background.rgb.red, background.rgb.green, background.rgb.blue}};
    start_default_colours_ = default_colours_;
}

EmulatedTerminal::~EmulatedTerminal() {
    vterm_free(vterm_);
}

std::string EmulatedTerminal::Mark(int number) {
    return "\x1b]9999;" + std::to_string(number) + "\x07";
}

void EmulatedTerminal::Feed(std::string_view bytes) {
    bytes_fed_ += bytes.size();
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

std::string EmulatedTerminal::TakeAnswers() {
    std::string answers;
    answers.swap(answers_);
    return answers;
}

int EmulatedTerminal::OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<EmulatedTerminal*>(user);
    switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            self->cursor_visible_ = value->boolean != 0;
            break;
        case VTERM_PROP_ALTSCREEN:
            self->alternate_screen_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORBLINK:
            self->cursor_blink_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            self->cursor_shape_ = value->number;
            break;
        case VTERM_PROP_REVERSE:
            self->reverse_video_ = value->boolean != 0;
            break;
        case VTERM_PROP_MOUSE:
            self->mouse_ = value->number;
            break;
        case VTERM_PROP_TITLE:
        case VTERM_PROP_ICONNAME: {
            std::string& text = prop == VTERM_PROP_TITLE ? self->title_ : self->icon_name_;
#if VTERM_VERSION_MAJOR == 0 && VTERM_VERSION_MINOR < 2
            text = value->string != nullptr ? value->string : "";
#else
            // Later libvterm hands the string over in fragments.
            if (value->string.initial) {
                text.clear();
            }
            text.append(value->string.str, value->string.len);
#endif
            break;
        }
        default:
            break;
    }
    return 1;
}

int EmulatedTerminal::OnBell(void* user) {
    ++static_cast<EmulatedTerminal*>(user)->bells_;
    return 1;
}

int EmulatedTerminal::OnDcs(const char* command, std::size_t length, void* user) {
    static_cast<EmulatedTerminal*>(user)->control_strings_.push_back("DCS " +
                                                                     std::string(command, length));
    return 1;
}

std::string EmulatedTerminal::KeyBytes(VTermKey key) {
    std::string kept;
    kept.swap(answers_);
    vterm_keyboard_key(vterm_, key, VTERM_MOD_NONE);
    std::string sent;
    sent.swap(answers_);
    answers_.swap(kept);
    return sent;
}

EmulatedTerminal::Modes EmulatedTerminal::CurrentModes() {
    Modes modes;
    modes.cursor_visible = cursor_visible_;
    modes.cursor_blink = cursor_blink_;
    modes.cursor_shape = cursor_shape_;
    modes.alternate_screen = alternate_screen_;
    modes.reverse_video = reverse_video_;
    modes.mouse = mouse_;
    modes.up_key = KeyBytes(VTERM_KEY_UP);
    modes.keypad_five = KeyBytes(VTERM_KEY_KP_5);
    modes.enter_key = KeyBytes(VTERM_KEY_ENTER);
    modes.function_ten = KeyBytes(static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)));
    std::string kept;
    kept.swap(answers_);
    vterm_keyboard_start_paste(vterm_);
    modes.paste_start.swap(answers_);
    vterm_keyboard_end_paste(vterm_);
    answers_ = std::move(kept);
    return modes;
}

void EmulatedTerminal::OnOutput(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<EmulatedTerminal*>(user);
    const std::string_view answer(bytes, length);
    if (self->options_.terminal_type >= 0 && answer.substr(0, 3) == "\x1b[>" &&
        answer.back() == 'c') {
        self->answers_ += "\x1b[>" + std::to_string(self->options_.terminal_type) + ";40900;0c";
        return;
    }
    self->answers_.append(bytes, length);
}

// Palette setting (4), palette query (4 with "?") and palette reset (104).
int EmulatedTerminal::OnOsc(const char* command, std::size_t length, void* user) {
    auto* self = static_cast<EmulatedTerminal*>(user);
    const std::vector<std::string_view> parts = Split(std::string_view(command, length));
    if (parts.size() == 2 && parts[0] == "9999") {
        self->last_mark_ = std::atoi(std::string(parts[1]).c_str());
        return 1;
    }
    self->control_strings_.push_back("OSC " + std::string(command, length));
    if (!self->options_.answers_palette_queries || parts.empty()) {
        return 0;
    }
    if (parts[0] == "104") {
        auto reset = [self](int index) {
            self->palette_[static_cast<std::size_t>(index)] =
                self->start_palette_[static_cast<std::size_t>(index)];
        };
        for (int index = 0; parts.size() == 1 && index < 256; ++index) {
            reset(index);
        }
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (const int index = Number(parts[i]); index >= 0) {
                reset(index);
            }
        }
        return 1;
    }
    if ((parts[0] == "10" || parts[0] == "11") && parts.size() == 2) {
        if (!self->options_.answers_default_colours) {
            return 0;
        }
        terminal::Rgb& colour = self->default_colours_[parts[0] == "10" ? 0 : 1];
        if (parts[1] == "?") {
            char answer[64];
            std::snprintf(answer, sizeof answer, "\x1b]%s;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\",
                          parts[0] == "10" ? "10" : "11", colour.red, colour.red, colour.green,
                          colour.green, colour.blue, colour.blue);
            self->answers_ += answer;
        } else if (const std::optional<terminal::Rgb> rgb = ParseRgb(parts[1])) {
            colour = *rgb;
        }
        return 1;
    }
    if (parts[0] != "4") {
        return 0;
    }
    const std::size_t end = self->options_.first_palette_entry_only
                                ? std::min<std::size_t>(parts.size(), 3)
                                : parts.size();
    for (std::size_t i = 1; i + 1 < end; i += 2) {
        const int index = Number(parts[i]);
        if (index < 0) {
            continue;
        }
        if (parts[i + 1] == "?") {
            if (index > self->options_.last_answered_entry) {
                continue;
            }
            const terminal::Rgb rgb = self->PaletteEntry(index);
            char answer[64];
            std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\",
                          index, rgb.red, rgb.red, rgb.green, rgb.green, rgb.blue, rgb.blue);
            self->answers_ += answer;
            continue;
        }
        if (const std::optional<terminal::Rgb> rgb = ParseRgb(parts[i + 1])) {
            self->palette_[static_cast<std::size_t>(index)] = *rgb;
        }
    }
    return 1;
}

terminal::Rgb EmulatedTerminal::Resolve(VTermColor colour) const {
    if (VTERM_COLOR_IS_INDEXED(&colour) && !VTERM_COLOR_IS_DEFAULT_FG(&colour) &&
        !VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return palette_[colour.indexed.idx];
    }
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return terminal::Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

EmulatedTerminal::Shown EmulatedTerminal::CellAt(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    Shown shown;
    shown.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    shown.foreground_is_default = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
    shown.background_is_default = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    if (VTERM_COLOR_IS_INDEXED(&cell.fg)) {
        shown.foreground_index = cell.fg.indexed.idx;
    }
    if (VTERM_COLOR_IS_INDEXED(&cell.bg)) {
        shown.background_index = cell.bg.indexed.idx;
    }
    shown.foreground = Resolve(cell.fg);
    shown.background = Resolve(cell.bg);
    shown.blink = cell.attrs.blink != 0;
    shown.bold = cell.attrs.bold != 0;
    shown.underline = static_cast<int>(cell.attrs.underline);
    shown.italic = cell.attrs.italic != 0;
    shown.reverse = cell.attrs.reverse != 0;
    shown.strike = cell.attrs.strike != 0;
    shown.font = static_cast<int>(cell.attrs.font);
    return shown;
}

int EmulatedTerminal::Cp437At(int column, int row) const {
    std::uint8_t code = 0;
    if (!terminal::Cp437FromUnicode(CellAt(column, row).character, code)) {
        return -1;
    }
    return code;
}

std::string EmulatedTerminal::RowText(int row) const {
    std::string text;
    for (int column = 1; column <= options_.columns; ++column) {
        const int code = Cp437At(column, row);
        text += code < 0 ? '?' : static_cast<char>(code);
    }
    return text;
}

int EmulatedTerminal::cursor_column() const {
    VTermPos position{};
    vterm_state_get_cursorpos(state_, &position);
    return position.col + 1;
}

int EmulatedTerminal::cursor_row() const {
    VTermPos position{};
    vterm_state_get_cursorpos(state_, &position);
    return position.row + 1;
}

terminal::Rgb EmulatedTerminal::PaletteEntry(int index) const {
    return palette_[static_cast<std::size_t>(index)];
}

bool EmulatedTerminal::PaletteEntryAsStarted(int index) const {
    return PaletteEntry(index) == start_palette_[static_cast<std::size_t>(index)];
}

void PrintTo(const EmulatedTerminal::Modes& modes, std::ostream* os) {
    auto bytes = [](const std::string& text) {
        std::string shown;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 32 || byte == 127) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                shown += escaped;
            } else {
                shown += c;
            }
        }
        return shown;
    };
    *os << "cursor visible " << modes.cursor_visible << ", blink " << modes.cursor_blink
        << ", shape " << modes.cursor_shape << "; alternate screen " << modes.alternate_screen
        << "; reverse video " << modes.reverse_video << "; mouse " << modes.mouse << "; up key "
        << bytes(modes.up_key) << ", keypad 5 " << bytes(modes.keypad_five) << ", Enter "
        << bytes(modes.enter_key) << ", F10 " << bytes(modes.function_ten) << ", paste "
        << bytes(modes.paste_start);
}

std::string AsReceived(std::string_view bulletin) {
    std::string received;
    for (const char c : bulletin) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            received += c;
        } else {
            received += EncodeUtf8(terminal::kCp437ToUnicode[byte]).view();
        }
    }
    return received;
}

}  // namespace quelt::testing
