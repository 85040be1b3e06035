#pragma once
// Looking up a variable in an environment of "NAME=value" entries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The value of the first entry of exactly this name (an empty value counts);
// nothing when no entry has the name.
std::optional<std::string_view> EnvironmentValue(const std::vector<std::string>& environment,
                                                 std::string_view name);

}  // namespace quelt
