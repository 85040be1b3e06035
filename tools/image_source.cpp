#include "image_source.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <sstream>
#include <string_view>
#include <system_error>

#include "terminal/cp437.h"

namespace quelt::image_tool {
namespace {

// The glyph that stands for each code in a source: the console's own code page
// 437 glyphs, except that 0 and 255, which show as blanks, get visible
// stand-ins so that no cell of a source is an invisible or ambiguous character.
constexpr std::array<char32_t, 256> kGlyphs = [] {
    std::array<char32_t, 256> glyphs = terminal::kCp437ToUnicode;
    glyphs[0x00] = U'\u2400';  // SYMBOL FOR NULL
    glyphs[0xFF] = U'\u237D';  // SHOULDERED OPEN BOX
    return glyphs;
}();

// The no-break space is what most tables give for code 255; it is accepted too,
// although sources use the visible stand-in.
constexpr char32_t kNoBreakSpace = U'\u00A0';

std::string EncodeUtf8(char32_t c) {
    return std::string(quelt::EncodeUtf8(c).view());
}

// Decodes a whole line; none when it is not well-formed UTF-8.
std::optional<std::u32string> DecodeUtf8(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) {
            return std::nullopt;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (next & 0x3F);
        }
        out += c;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string Describe(char32_t c) {
    std::ostringstream out;
    out << "U+" << std::hex << std::uppercase << static_cast<unsigned long>(c);
    if (c >= 0x20 && c != 0x7F) {
        out << " '" << EncodeUtf8(c) << "'";
    }
    return out.str();
}

// The attribute that two hexadecimal digits at the start of the text spell, or -1.
int HexAttribute(std::string_view text) {
    unsigned value = 0;
    const char* const end = text.data() + std::min<std::size_t>(text.size(), 2);
    const std::from_chars_result result = std::from_chars(text.data(), end, value, 16);
    return text.size() >= 2 && result.ec == std::errc() && result.ptr == end
               ? static_cast<int>(value)
               : -1;
}

enum class Section { kNone, kLegend, kCharacters, kColours };

struct Parser {
    ParsedPicture result;
    std::array<int, 128> attribute_of_key{};  // -1: not a key
    bool has_legend = false;
    bool has_characters = false;
    bool has_colours = false;

    Parser() { attribute_of_key.fill(-1); }

    bool Fail(int line, std::string message) {
        result.ok = false;
        result.error_line = line;
        result.error = std::move(message);
        return false;
    }

    bool LegendEntry(int line, std::string_view text) {
        const auto key = static_cast<unsigned char>(text[0]);
        if (key <= ' ' || key >= 0x7F || key == '|') {
            return Fail(line, "a colour key is one printable ASCII character other than '|'");
        }
        std::size_t i = 1;
        const std::size_t blanks_from = i;
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        const int attribute = i < text.size() ? HexAttribute(text.substr(i)) : -1;
        if (i == blanks_from || attribute < 0 || (i + 2 < text.size() && text[i + 2] != ' ')) {
            return Fail(line,
                        "a legend entry is a key, blanks and two hex digits of the attribute");
        }
        if (attribute_of_key[key] >= 0) {
            return Fail(
                line, std::string("colour key '") + static_cast<char>(key) + "' is defined twice");
        }
        attribute_of_key[key] = attribute;
        return true;
    }

    // One grid row: "|", exactly 80 cells, "|".
    std::optional<std::u32string> GridRow(int line, std::string_view text) {
        const auto decoded = DecodeUtf8(text);
        if (!decoded) {
            Fail(line, "not valid UTF-8");
            return std::nullopt;
        }
        const std::u32string& row = *decoded;
        if (row.size() < 2 || row.front() != U'|' || row.back() != U'|') {
            Fail(line, "a grid row starts and ends with '|'");
            return std::nullopt;
        }
        if (row.size() - 2 != kColumns) {
            Fail(line, "the row holds " + std::to_string(row.size() - 2) + " cells, not 80");
            return std::nullopt;
        }
        return row.substr(1, kColumns);
    }

    bool CharactersRow(int line, int row, std::string_view text) {
        const auto cells = GridRow(line, text);
        if (!cells) {
            return false;
        }
        for (int column = 0; column < kColumns; ++column) {
            const char32_t glyph = (*cells)[static_cast<std::size_t>(column)];
            const auto code = CodeOfGlyph(glyph);
            if (!code) {
                return Fail(line, "column " + std::to_string(column + 1) + ": " + Describe(glyph) +
                                      " is not a code page 437 glyph");
            }
            result.cells[static_cast<std::size_t>((row * kColumns + column) * 2)] = *code;
        }
        return true;
    }

    bool ColoursRow(int line, int row, std::string_view text) {
        const auto cells = GridRow(line, text);
        if (!cells) {
            return false;
        }
        for (int column = 0; column < kColumns; ++column) {
            const char32_t key = (*cells)[static_cast<std::size_t>(column)];
            if (key >= 128 || attribute_of_key[key] < 0) {
                return Fail(line, "column " + std::to_string(column + 1) + ": " + Describe(key) +
                                      " is not a key of the legend");
            }
            result.cells[static_cast<std::size_t>((row * kColumns + column) * 2 + 1)] =
                static_cast<std::uint8_t>(attribute_of_key[key]);
        }
        return true;
    }

    bool Run(std::string_view source) {
        Section section = Section::kNone;
        int grid_row = 0;
        int line = 0;
        std::size_t start = 0;
        while (start < source.size()) {
            std::size_t end = source.find('\n', start);
            if (end == std::string_view::npos) {
                end = source.size();
            }
            std::string_view text = source.substr(start, end - start);
            start = end + 1;
            ++line;
            if (!text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
            }
            const bool in_grid =
                (section == Section::kCharacters || section == Section::kColours) &&
                grid_row < kRows;
            if (in_grid) {
                const bool ok = section == Section::kCharacters
                                    ? CharactersRow(line, grid_row, text)
                                    : ColoursRow(line, grid_row, text);
                if (!ok) {
                    return false;
                }
                ++grid_row;
                continue;
            }
            if (text.empty() || text.front() == '#') {
                continue;
            }
            if (text == "[legend]" || text == "[characters]" || text == "[colours]") {
                bool& seen = text == "[legend]"       ? has_legend
                             : text == "[characters]" ? has_characters
                                                      : has_colours;
                if (seen) {
                    return Fail(line, std::string(text) + " appears twice");
                }
                seen = true;
                section = text == "[legend]"       ? Section::kLegend
                          : text == "[characters]" ? Section::kCharacters
                                                   : Section::kColours;
                if (section == Section::kColours && !has_legend) {
                    return Fail(line, "[colours] needs the [legend] before it");
                }
                grid_row = 0;
                continue;
            }
            if (section == Section::kLegend) {
                if (!LegendEntry(line, text)) {
                    return false;
                }
                continue;
            }
            return Fail(line, "unexpected line outside the grids (more than 25 rows?)");
        }
        if ((section == Section::kCharacters || section == Section::kColours) && grid_row < kRows) {
            return Fail(line, "the grid ends after " + std::to_string(grid_row) + " rows, not 25");
        }
        if (!has_characters || !has_colours) {
            return Fail(0, "a picture needs both a [characters] and a [colours] grid");
        }
        result.ok = true;
        return true;
    }
};

}  // namespace

ParsedPicture ParsePicture(std::string_view source) {
    Parser parser;
    parser.Run(source);
    return parser.result;
}

std::string GlyphOfCode(std::uint8_t code) {
    return EncodeUtf8(kGlyphs[code]);
}

std::optional<std::uint8_t> CodeOfGlyph(char32_t glyph) {
    if (glyph == kNoBreakSpace) {
        return 255;
    }
    for (std::size_t code = 0; code < kGlyphs.size(); ++code) {
        if (kGlyphs[code] == glyph) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return std::nullopt;
}

std::string GenerateImagesSource(const std::vector<std::pair<std::string, Cells>>& pictures) {
    std::ostringstream out;
    out << "// Generated from the picture sources in src/images by quelt-image-compiler.\n"
           "// Edit the sources, not this file.\n"
           "#include \"images/images.h\"\n\n"
           "namespace quelt::images {\n"
           "namespace {\n\n"
           "using Rows = std::array<std::uint8_t, 80 * 25 * 2>;\n\n"
           "// The header, the 25 drawn rows, then rows 26 to 100 as blanks (code 32,\n"
           "// attribute 0x07).\n"
           "constexpr ScreenImage MakeImage(const Rows& rows) {\n"
           "    ScreenImage image{};\n"
           "    image[0] = 80;\n"
           "    image[2] = 100;\n"
           "    image[4] = 16000 & 0xFF;\n"
           "    image[5] = 16000 >> 8;\n"
           "    for (std::size_t i = 0; i < rows.size(); ++i) {\n"
           "        image[6 + i] = rows[i];\n"
           "    }\n"
           "    for (std::size_t i = 6 + rows.size(); i < image.size(); i += 2) {\n"
           "        image[i] = 0x20;\n"
           "        image[i + 1] = 0x07;\n"
           "    }\n"
           "    return image;\n"
           "}\n\n";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const auto& [name, cells] : pictures) {
        out << "constexpr Rows k" << name << "Rows = {\n";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i % 16 == 0) {
                out << "   ";
            }
            out << " 0x" << kHex[cells[i] >> 4] << kHex[cells[i] & 0xF] << ',';
            if (i % 16 == 15) {
                out << '\n';
            }
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n";
    for (const auto& [name, cells] : pictures) {
        out << "const ScreenImage " << name << " = MakeImage(k" << name << "Rows);\n";
    }
    out << "\n}  // namespace quelt::images\n";
    return out.str();
}

}  // namespace quelt::image_tool
