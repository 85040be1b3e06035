#pragma once
// The error picture with one message. Each operation ends the run: ReportError
// with exit code 1, ReportMissingEnvironment with exit code 100.

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "console/console.h"

namespace quelt::failure {

struct FailureState {
    Text ErrorMessage;  // shown for error code 250
};

inline constexpr std::uint8_t kCodeOwnMessage = 250;

[[noreturn]] void ReportError(console::Console& console, const FailureState& failure,
                              std::uint8_t code);
[[noreturn]] void ReportFileNotFound(console::Console& console, FailureState& failure,
                                     const Text& file_name);
[[noreturn]] void ReportMissingEnvironment(console::Console& console, const Text& variable_name);

}  // namespace quelt::failure
