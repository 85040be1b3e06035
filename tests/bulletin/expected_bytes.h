#pragma once
// The expected bulletin bytes of tests/bulletin/expected, and a readable form of
// bulletin bytes for failed comparisons. The runs come from the whole-run harness.

#include <gtest/gtest.h>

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

}  // namespace quelt::testing
