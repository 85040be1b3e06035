#!/usr/bin/env python3
"""Writes the tables of letters of the code pages that the program knows.

    tools/make-code-pages.py              rewrite the tables in the source tree
    tools/make-code-pages.py --check      fail when the tree's tables differ
                                          from what it writes (exit 77, skipped,
                                          without iconv)

Two files come out of it:

  src/base/code_page_tables.h     for each character set, the Unicode
                                  character of each code from 0x80 to 0xFF
  src/bulletin/letter_costs.h     how unlikely each Cyrillic letter is in a
                                  name, from its frequency in Russian and
                                  Ukrainian text, for telling apart the
                                  character sets of a remote's text

The letters come from Python's codecs, which are built from the vendors'
mapping tables that the Unicode Consortium publishes. Where glibc's iconv is
installed, every code of every set is converted by it too, and any code on
which the two differ stops the tool: a table is only written when two sources
agree on all of it. Each set must be ASCII below 0x80; a board's code page must
have a character for every code above, no character twice and no control
character.
"""

import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLES = os.path.join(ROOT, "src", "base", "code_page_tables.h")
COSTS = os.path.join(ROOT, "src", "bulletin", "letter_costs.h")

# The code pages that a board may keep its texts in: (number, Python's codec,
# iconv's name, what it is). DOS code pages only, whose codes 0x80 to 0x9F
# are letters and signs: no terminal takes them as controls. Left out: the
# pages with codes that have no character (857, 864, 869); Hebrew's 862,
# whose letters DOS boards keep in the order in which they are shown; and
# 855, whose Cyrillic letters, in pairs of small and capital, read short
# names of the other Cyrillic sets as often as those sets do.
BOARD_PAGES = [
    (437, "cp437", "CP437", "the PC's first: English, Western accents, box drawing"),
    (737, "cp737", "CP737", "Greek"),
    (775, "cp775", "CP775", "Baltic"),
    (850, "cp850", "CP850", "Western European"),
    (852, "cp852", "CP852", "Central European"),
    (858, "cp858", "CP858", "Western European with the euro sign"),
    (860, "cp860", "CP860", "Portuguese"),
    (861, "cp861", "CP861", "Icelandic"),
    (863, "cp863", "CP863", "Canadian French"),
    (865, "cp865", "CP865", "Nordic"),
    (866, "cp866", "CP866", "Cyrillic, the Russian DOS one"),
    (1125, "cp1125", "CP1125", "Ukrainian"),
]

# The character sets in which remote systems of a region send names that are
# no UTF-8: (name in the program, Python's codec, iconv's name, what it is).
SENDER_SETS = [
    ("Latin1", "latin_1", "ISO-8859-1", "Latin-1, Western European"),
    ("Cp1250", "cp1250", "CP1250", "Windows' Central European"),
    ("Cp1251", "cp1251", "CP1251", "Windows' Cyrillic"),
    ("Cp1253", "cp1253", "CP1253", "Windows' Greek"),
    ("Cp1257", "cp1257", "CP1257", "Windows' Baltic"),
    ("Koi8U", "koi8_u", "KOI8-U", "KOI8-R, the Cyrillic of Unix systems, with Ukrainian's letters"),
]

# Letter frequencies, in per cent of the letters of running text. Russian's
# (the Russian National Corpus's counts, as commonly published) stand for the
# letters that Russian and Ukrainian share; the four that only Ukrainian has
# are counted at about half their Ukrainian frequency, for a mixed net.
FREQUENCIES = {
    "о": 10.97, "е": 8.45, "а": 8.01, "и": 7.35, "н": 6.70, "т": 6.26, "с": 5.47,
    "р": 4.73, "в": 4.54, "л": 4.40, "к": 3.49, "м": 3.21, "д": 2.98, "п": 2.81,
    "у": 2.62, "я": 2.01, "ы": 1.90, "ь": 1.74, "г": 1.70, "з": 1.65, "б": 1.59,
    "ч": 1.44, "й": 1.21, "х": 0.97, "ж": 0.94, "ш": 0.73, "ю": 0.64, "ц": 0.48,
    "щ": 0.36, "э": 0.32, "ф": 0.26, "ъ": 0.04, "ё": 0.04,
    "і": 3.00, "ї": 0.45, "є": 0.35, "ґ": 0.01,
}
# Every other Cyrillic letter (Belarusian's, Serbian's, Macedonian's).
OTHER_FREQUENCY = 0.03


def fail(message):
    print(f"make-code-pages: {message}", file=sys.stderr)
    sys.exit(1)


def upper_half(codec):
    """The character of each code from 0x80 to 0xFF, 0 where the set has none."""
    half = []
    for code in range(0x80, 0x100):
        try:
            half.append(ord(bytes([code]).decode(codec)))
        except UnicodeDecodeError:
            half.append(0)
    for code in range(0x80):
        if bytes([code]).decode(codec) != chr(code):
            fail(f"{codec} is not ASCII at 0x{code:02X}")
    return half


def iconv_half(name):
    """The same table as glibc's iconv converts it, or None without iconv."""
    if shutil.which("iconv") is None:
        return None
    half = []
    for code in range(0x80, 0x100):
        run = subprocess.run(["iconv", "-f", name, "-t", "UTF-32BE"], input=bytes([code]),
                             capture_output=True)
        half.append(int.from_bytes(run.stdout, "big") if run.returncode == 0 and run.stdout
                    else 0)
    return half


def checked_half(codec, iconv_name, board):
    half = upper_half(codec)
    other = iconv_half(iconv_name)
    if other is not None and other != half:
        wrong = [f"0x{0x80 + i:02X}" for i in range(128) if other[i] != half[i]]
        fail(f"Python's {codec} and iconv's {iconv_name} differ at {', '.join(wrong)}")
    if board:
        if 0 in half:
            fail(f"{codec} has codes without a character")
        if len(set(half)) != len(half):
            fail(f"{codec} has a character twice")
        if any(c < 0x20 or 0x7F <= c < 0xA0 for c in half):
            fail(f"{codec} has a control character")
    return half, other is not None


def table_lines(name, half):
    lines = [f"inline constexpr std::array<char32_t, 128> {name} = {{"]
    for row in range(8):
        values = ", ".join(f"0x{c:04X}" for c in half[row * 16:row * 16 + 16])
        lines.append(f"    {values},  // 0x{0x80 + row * 16:02X}")
    lines.append("};")
    return lines


def tables_text():
    checked = True
    body = []
    for number, codec, iconv_name, what in BOARD_PAGES:
        half, by_iconv = checked_half(codec, iconv_name, True)
        checked = checked and by_iconv
        body.append(f"// Code page {number}: {what}.")
        body += table_lines(f"kLetters{number}", half)
        body.append("")
    for name, codec, iconv_name, what in SENDER_SETS:
        half, by_iconv = checked_half(codec, iconv_name, False)
        checked = checked and by_iconv
        body.append(f"// {iconv_name}: {what}.")
        body += table_lines(f"kLetters{name}", half)
        body.append("")
    if not checked:
        if CHECK_ONLY:
            # The test of the tree's tables: without iconv it cannot tell.
            print("SKIPPED: iconv is not installed (Debian: libc-bin), which the tables are "
                  "checked against")
            sys.exit(77)
        fail("iconv is not installed: the tables are checked against it before they are written")
    head = [
        "#pragma once",
        "// Written by tools/make-code-pages.py from Python's codecs and checked against",
        "// glibc's iconv, code by code; change the tool, not this file.",
        "//",
        "// The single-byte character sets that the program knows, each ASCII below",
        "// 0x80: the Unicode character of each code from 0x80 to 0xFF, 0 where the",
        "// set has none. First the code pages that a board may keep its texts in,",
        "// then the sets in which remote systems send their names.",
        "",
        "#include <array>",
        "",
        "namespace quelt {",
        "",
        "// clang-format off",
    ]
    return "\n".join(head + body[:-1] + ["// clang-format on", "", "}  // namespace quelt", ""])


def costs_text():
    def cost(percent):
        return round(10 * math.log(100 / percent))

    lines = [
        "#pragma once",
        "// Written by tools/make-code-pages.py; change the tool, not this file.",
        "//",
        "// How unlikely each lower-case Cyrillic letter (U+0430 to U+045F) is in a",
        "// name: ten times the natural logarithm of one over its share of the letters",
        "// of Russian and Ukrainian text (the letter o, 10.97 per cent of them, costs",
        "// 22; a letter of 0.03 per cent costs 81). A text read in the set that it",
        "// was written in adds up to less than one read in another.",
        "",
        "#include <array>",
        "#include <cstdint>",
        "",
        "namespace quelt::bulletin {",
        "",
        "inline constexpr char32_t kFirstCostedLetter = 0x0430;",
        "",
        "// clang-format off",
    ]
    lines.append("inline constexpr std::array<std::uint8_t, 48> kLetterCosts = {")
    for row in range(3):
        values = []
        for i in range(16):
            letter = chr(0x0430 + row * 16 + i)
            values.append(f"{cost(FREQUENCIES.get(letter, OTHER_FREQUENCY)):3d}")
        lines.append(f"    {', '.join(values)},  // U+{0x0430 + row * 16:04X}")
    lines += [
        "};",
        "// clang-format on",
        "",
        "// The letter ghe with upturn (U+0491), which lies beyond the table.",
        f"inline constexpr std::uint8_t kCostOfGheWithUpturn = {cost(FREQUENCIES['ґ'])};",
        "// Any other Cyrillic letter.",
        f"inline constexpr std::uint8_t kCostOfOtherLetter = {cost(OTHER_FREQUENCY)};",
        "",
        "}  // namespace quelt::bulletin",
        "",
    ]
    return "\n".join(lines)


CHECK_ONLY = sys.argv[1:] == ["--check"]


def main():
    check = CHECK_ONLY
    if sys.argv[1:] and not check:
        fail("usage: make-code-pages.py [--check]")
    wrong = []
    for path, text in ((TABLES, tables_text()), (COSTS, costs_text())):
        if check:
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    wrong.append(os.path.relpath(path, ROOT))
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if wrong:
        fail(f"{', '.join(wrong)} differ from what the tool writes: run tools/make-code-pages.py")


if __name__ == "__main__":
    main()
