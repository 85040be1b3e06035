#pragma once
// The expected bulletin bytes of tests/bulletin/expected, a readable form of
// bulletin bytes for failed comparisons, and the lines of a section read back
// from a bulletin. The runs come from the whole-run harness.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/records.h"
#include "support/whole_run.h"

namespace quelt::testing {

// An expected file of tests/bulletin/expected.
inline std::string Expected(std::string_view name) {
    const std::filesystem::path path = std::filesystem::path(QUELT_BULLETIN_EXPECTED_DIR) / name;
    std::optional<std::string> bytes = ReadBytes(path);
    if (!bytes) {
        ADD_FAILURE() << "missing expected file " << path;
        return std::string();
    }
    return *bytes;
}

// Shows control bytes so that a failed comparison of bulletin bytes is readable.
inline std::string Visible(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n\n";
        } else if (byte < 32 || byte >= 127) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

// Where the lines after a section's header template begin in the given
// bulletin; npos, with a failure, where it has no such header.
inline std::size_t LinesAfterHeader(const std::string& bulletin, const std::string& header) {
    const std::string start = TemplateBytes(header);
    const std::size_t begin = bulletin.find(start);
    if (begin == std::string::npos) {
        ADD_FAILURE() << "no " << header << " in the bulletin";
        return std::string::npos;
    }
    return begin + start.size();
}

// The lines that a section writer put between its header template and the
// line end before the separator, in the given bulletin.
inline std::string SectionLines(const std::string& bulletin, const std::string& header,
                                const std::string& separator) {
    const std::size_t lines_begin = LinesAfterHeader(bulletin, header);
    if (lines_begin == std::string::npos) {
        return std::string();
    }
    const std::size_t end = bulletin.find("\r\n" + TemplateBytes(separator), lines_begin);
    if (end == std::string::npos) {
        ADD_FAILURE() << "no separator after " << header;
        return std::string();
    }
    return bulletin.substr(lines_begin, end - lines_begin);
}

// Compares section lines; a long section that differs is shown from its first
// difference on, not whole.
inline void ExpectSameLines(const std::string& actual, const std::string& expected,
                            const char* what) {
    constexpr std::size_t kShownWhole = 64 * 1024;
    if (actual.size() <= kShownWhole && expected.size() <= kShownWhole) {
        EXPECT_EQ(Visible(actual), Visible(expected)) << what;
        return;
    }
    if (actual == expected) {
        return;
    }
    const std::size_t first =
        std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                      expected.begin())
            .first -
        actual.begin();
    ADD_FAILURE() << what << ": " << actual.size() << " bytes where " << expected.size()
                  << " were expected, the first difference at byte " << first << ":\n  got      "
                  << Visible(actual.substr(first, 80)) << "\n  expected "
                  << Visible(expected.substr(first, 80));
}

// The lines of the last section, between its header template and the line
// end before the credit line.
inline std::string LastSectionLines(const std::string& bulletin, const std::string& header) {
    const std::size_t lines_begin = LinesAfterHeader(bulletin, header);
    if (lines_begin == std::string::npos) {
        return std::string();
    }
    const std::size_t credit = bulletin.find("< This bulletin was generated", lines_begin);
    const std::size_t credit_line = bulletin.rfind("\r\n", credit);
    if (credit == std::string::npos || credit_line == std::string::npos ||
        credit_line < lines_begin) {
        ADD_FAILURE() << "no credit line after " << header;
        return std::string();
    }
    return bulletin.substr(lines_begin, credit_line - lines_begin);
}

// Both flavours must hold the same lines under their headers.
inline void ExpectSectionInBothFlavours(const BoardRun& run, const std::string& section,
                                        const std::string& expected) {
    ASSERT_EQ(run.exit_code, 0) << run.standard_output;
    ASSERT_TRUE(run.ansi && run.ascii);
    const std::string ansi = SectionLines(*run.ansi, section + ".ANS", "ENTER.ANS");
    const std::string ascii = SectionLines(*run.ascii, section + ".ASC", "ENTER.ASC");
    ExpectSameLines(ansi, expected, "ANSI flavour");
    ExpectSameLines(ascii, expected, "plain flavour");
}

}  // namespace quelt::testing
